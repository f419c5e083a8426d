#pragma once

#include "Design/SuiteWidgets/VexaSuiteWidgetServices.h"
#include "Localization/VexaLanguage.h"
#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaSuiteCommandKind.h"
#include "Suite/VexaSuiteLiveStatus.h"
#include "Suite/VexaVirtualMemorySummary.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// One capsule button of the strip.
struct VexaSuiteActionChip {
    Q_GADGET
    Q_PROPERTY(int number MEMBER number CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString helpText MEMBER helpText CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(QColor tint MEMBER tint CONSTANT)
    Q_PROPERTY(bool emphasized MEMBER emphasized CONSTANT)
    Q_PROPERTY(QColor fillColor MEMBER fillColor CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor CONSTANT)
    Q_PROPERTY(QColor foregroundColor MEMBER foregroundColor CONSTANT)
    Q_PROPERTY(bool background MEMBER background CONSTANT)
public:
    int number = 0; // 1 ... 9, the chip's place in the full strip; activate() takes it
    QString title;
    QString helpText;
    QString symbol;
    QColor tint;
    bool emphasized = false;
    QColor fillColor;
    QColor borderColor;
    QColor foregroundColor;
    // True for a command that runs in the background and reports when it ends; false for one
    // that opens a window of the sibling and reports at once.
    bool background = false;
    VexaSuiteApp target = VexaSuiteApp::vexaRAM;
    VexaSuiteCommandKind kind = VexaSuiteCommandKind::ramSmartOffload;
};

// Sizes of the strip in points, by arrangement (compact row or studio bar).
struct VexaQuickActionsMetrics {
    Q_GADGET
    Q_PROPERTY(double rowSpacing MEMBER rowSpacing CONSTANT)
    Q_PROPERTY(double paddingH MEMBER paddingH CONSTANT)
    Q_PROPERTY(double paddingV MEMBER paddingV CONSTANT)
    Q_PROPERTY(double headerSpacing MEMBER headerSpacing CONSTANT)
    Q_PROPERTY(double headerSymbolFont MEMBER headerSymbolFont CONSTANT)
    Q_PROPERTY(double headerTitleFont MEMBER headerTitleFont CONSTANT)
    Q_PROPERTY(double headerTrailing MEMBER headerTrailing CONSTANT)
    Q_PROPERTY(double chipSpacing MEMBER chipSpacing CONSTANT)
    Q_PROPERTY(double chipSymbolFont MEMBER chipSymbolFont CONSTANT)
    Q_PROPERTY(double chipTitleFont MEMBER chipTitleFont CONSTANT)
    Q_PROPERTY(double chipPaddingH MEMBER chipPaddingH CONSTANT)
    Q_PROPERTY(double chipPaddingV MEMBER chipPaddingV CONSTANT)
    Q_PROPERTY(double borderWidth MEMBER borderWidth CONSTANT)
public:
    double rowSpacing = 8;
    double paddingH = 14;
    double paddingV = 7;
    double headerSpacing = 5;
    double headerSymbolFont = 10;
    double headerTitleFont = 10.5;
    double headerTrailing = 2;
    double chipSpacing = 5;
    double chipSymbolFont = 10.5;
    double chipTitleFont = 11;
    double chipPaddingH = 10;
    double chipPaddingV = 5;
    double borderWidth = 1;

    static VexaQuickActionsMetrics studioBar();
    static VexaQuickActionsMetrics compact();
};

// The suite quick-actions strip: one-click commands to the memory app, the process manager and
// the system monitor, in groups shown only for siblings that are reachable here and are not the
// host itself. Which groups and chips show is worked out afresh each time it is read.
//
// A background chip hands a headless command to the bus's execute and reports when that ends;
// a window chip writes the sibling's command file, then notifies the running sibling or starts
// the installed one, and reports at once. Every line goes to the host's onFeedback, on the GUI
// thread, at most once per tap.
class VexaSuiteQuickActionsStripModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentApp READ currentAppName WRITE setCurrentAppName NOTIFY changed)
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY changed)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY changed)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool showsHeader READ showsHeader NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY changed)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chipList NOTIFY changed)
    Q_PROPERTY(QVariantMap metrics READ metricsMap NOTIFY changed)

public:
    explicit VexaSuiteQuickActionsStripModel(
        VexaSuiteWidgetServices services = VexaSuiteWidgetServices::system(),
        QObject* parent = nullptr);

    // Inputs.
    VexaSuiteApp currentApp() const { return currentApp_; }
    void setCurrentApp(VexaSuiteApp app);
    QString currentAppName() const;
    void setCurrentAppName(const QString& rawValue);
    void setVirtualMemorySummary(const std::optional<VexaVirtualMemorySummary>& summary);
    void setKillStatus(const std::optional<VexaKillLiveStatus>& status);
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    QString languageCode() const;
    void setLanguageCode(const QString& code);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    void setOnFeedback(std::function<void(const QString&)> onFeedback);

    // What is shown.
    bool shown() const;
    bool showsHeader() const;
    QString headerTitle() const;
    QString headerSymbol() const;
    QColor headerColor() const;
    // The studio bar's ground; transparent in the compact row.
    QColor backgroundColor() const;
    QList<VexaSuiteActionChip> chips() const;
    QVariantList chipList() const;
    VexaQuickActionsMetrics metrics() const;
    QVariantMap metricsMap() const;

    // A tap on the chip numbered `number` (see VexaSuiteActionChip::number).
    Q_INVOKABLE void activate(int number);

    // The line a background chip reports: the bus's summary when it has one, else the chip's
    // success line or, after a failure, the line that says the sibling's tool is unavailable.
    static QString backgroundFeedbackLine(const VexaSuiteCommandResult& result,
                                          const QString& successLine,
                                          const QString& unavailableLine);

Q_SIGNALS:
    void changed();

private:
    bool showsGroup(VexaSuiteApp sibling) const;
    QString text(const QString& en, const QString& tr) const;
    void report(const QString& line) const;
    void trigger(VexaSuiteCommandKind kind, VexaSuiteApp target, const QString& enLine,
                 const QString& trLine);
    void sendCommandFile(VexaSuiteCommandKind kind, VexaSuiteApp target, bool activates,
                         const QString& enLine, const QString& trLine);

    VexaSuiteWidgetServices services_;
    VexaSuiteApp currentApp_ = VexaSuiteApp::vexaDisk;
    std::optional<VexaVirtualMemorySummary> vmSummary_;
    std::optional<VexaKillLiveStatus> killStatus_;
    VexaLanguage language_ = VexaLanguage::en;
    bool compact_ = false;
    std::function<void(const QString&)> onFeedback_;
};
