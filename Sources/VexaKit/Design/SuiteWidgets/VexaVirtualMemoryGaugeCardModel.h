#pragma once

#include "Design/SuiteWidgets/VexaSuiteWidgetServices.h"
#include "Design/Theme/VexaTheme.h"
#include "Localization/VexaLanguage.h"
#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaVirtualMemorySummary.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

// One bar gauge of the card.
struct VexaMemoryGauge {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString valueText MEMBER valueText CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
    Q_PROPERTY(QColor tint MEMBER tint CONSTANT)
    Q_PROPERTY(QColor fillEndColor MEMBER fillEndColor CONSTANT)
public:
    QString title;
    QString valueText;
    double fraction = 0; // as computed; the bar holds it within 0...1
    QColor tint;         // the fill's leading colour
    QColor fillEndColor; // the fill's trailing colour
};

// One stat tile of the card.
struct VexaMemoryStatTile {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label CONSTANT)
    Q_PROPERTY(QString value MEMBER value CONSTANT)
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)
    Q_PROPERTY(QColor tint MEMBER tint CONSTANT)
public:
    QString label;
    QString value;
    QString detail; // empty: no detail line
    QColor tint;
};

// One command button in the card's header.
struct VexaMemoryCardAction {
    Q_GADGET
    Q_PROPERTY(int number MEMBER number CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(bool active MEMBER active CONSTANT)
public:
    int number = 0; // 1 offload, 2 thaw, 3 disk lab; activate() takes it
    QString title;
    QString symbol;
    bool active = false; // the glass button's selected look
};

// Sizes of the card in points.
struct VexaMemoryCardMetrics {
    Q_GADGET
    Q_PROPERTY(double padding MEMBER padding CONSTANT)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(double sectionSpacing MEMBER sectionSpacing CONSTANT)
    Q_PROPERTY(double headerSpacing MEMBER headerSpacing CONSTANT)
    Q_PROPERTY(double headerMinimumSpacer MEMBER headerMinimumSpacer CONSTANT)
    Q_PROPERTY(double actionSpacing MEMBER actionSpacing CONSTANT)
    Q_PROPERTY(double badgeSpacing MEMBER badgeSpacing CONSTANT)
    Q_PROPERTY(double badgeLineSpacing MEMBER badgeLineSpacing CONSTANT)
    Q_PROPERTY(double titleSpacing MEMBER titleSpacing CONSTANT)
    Q_PROPERTY(double badgeFont MEMBER badgeFont CONSTANT)
    Q_PROPERTY(double statusBadgePaddingH MEMBER statusBadgePaddingH CONSTANT)
    Q_PROPERTY(double badgePaddingH MEMBER badgePaddingH CONSTANT)
    Q_PROPERTY(double badgePaddingV MEMBER badgePaddingV CONSTANT)
    Q_PROPERTY(double gaugeMinimumColumn MEMBER gaugeMinimumColumn CONSTANT)
    Q_PROPERTY(double gaugeColumnSpacing MEMBER gaugeColumnSpacing CONSTANT)
    Q_PROPERTY(double gaugeRowSpacing MEMBER gaugeRowSpacing CONSTANT)
    Q_PROPERTY(double gaugeSpacing MEMBER gaugeSpacing CONSTANT)
    Q_PROPERTY(double gaugeValueFont MEMBER gaugeValueFont CONSTANT)
    Q_PROPERTY(double gaugeBarHeight MEMBER gaugeBarHeight CONSTANT)
    Q_PROPERTY(double tileMinimumColumn MEMBER tileMinimumColumn CONSTANT)
    Q_PROPERTY(double tileSpacing MEMBER tileSpacing CONSTANT)
    Q_PROPERTY(double tileLineSpacing MEMBER tileLineSpacing CONSTANT)
    Q_PROPERTY(double tileLabelFont MEMBER tileLabelFont CONSTANT)
    Q_PROPERTY(double tileValueFont MEMBER tileValueFont CONSTANT)
    Q_PROPERTY(double tileValueMinimumScale MEMBER tileValueMinimumScale CONSTANT)
    Q_PROPERTY(double tileDetailFont MEMBER tileDetailFont CONSTANT)
    Q_PROPERTY(double tilePaddingH MEMBER tilePaddingH CONSTANT)
    Q_PROPERTY(double tilePaddingV MEMBER tilePaddingV CONSTANT)
    Q_PROPERTY(double tileCornerRadius MEMBER tileCornerRadius CONSTANT)
    Q_PROPERTY(double titleFont MEMBER titleFont CONSTANT)
    Q_PROPERTY(double captionFont MEMBER captionFont CONSTANT)
    Q_PROPERTY(double actionLabelSpacing MEMBER actionLabelSpacing CONSTANT)
public:
    double padding = 14;
    double cornerRadius = 13;
    double sectionSpacing = 10;
    double headerSpacing = 8;
    double headerMinimumSpacer = 8;
    double actionSpacing = 6;
    double badgeSpacing = 7;
    double badgeLineSpacing = 5;
    double titleSpacing = 6;
    double badgeFont = 9.5;
    double statusBadgePaddingH = 7;
    double badgePaddingH = 6;
    double badgePaddingV = 2;
    double gaugeMinimumColumn = 260;
    double gaugeColumnSpacing = 14;
    double gaugeRowSpacing = 10;
    double gaugeSpacing = 5;
    double gaugeValueFont = 10.5;
    double gaugeBarHeight = 6;
    double tileMinimumColumn = 155;
    double tileSpacing = 8;
    double tileLineSpacing = 2;
    double tileLabelFont = 9.5;
    double tileValueFont = 10.5;
    double tileValueMinimumScale = 0.8;
    double tileDetailFont = 9;
    double tilePaddingH = 9;
    double tilePaddingV = 7;
    double tileCornerRadius = 8;
    double titleFont = VexaTheme::subheadline; // the theme's text styles
    double captionFont = VexaTheme::caption2;  // gauge titles, button labels
    double actionLabelSpacing = 4;             // between a button's symbol and its title
};

// The virtual-memory gauge card: the machine's physical memory beside the virtual memory that
// swap and the memory app add, as two bar gauges and four stat tiles, with buttons that ask the
// memory app to offload, thaw its frozen apps or open its disk window. Everything is worked out
// from the summary, the card's language and the host's accent each time it is read, including
// whether the memory app is here to take commands.
class VexaVirtualMemoryGaugeCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY changed)
    Q_PROPERTY(QString sourceApp READ sourceAppName WRITE setSourceAppName NOTIFY changed)

    Q_PROPERTY(bool vmActive READ vmActive NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString titleSymbol READ titleSymbol NOTIFY changed)
    Q_PROPERTY(QString statusBadgeText READ statusBadgeText NOTIFY changed)
    Q_PROPERTY(QColor statusBadgeFill READ statusBadgeFill NOTIFY changed)
    Q_PROPERTY(bool showsLiveBadge READ showsLiveBadge NOTIFY changed)
    Q_PROPERTY(QString liveBadgeText READ liveBadgeText NOTIFY changed)
    Q_PROPERTY(QColor liveBadgeColor READ liveBadgeColor NOTIFY changed)
    Q_PROPERTY(QColor liveBadgeFill READ liveBadgeFill NOTIFY changed)
    Q_PROPERTY(bool showsEffectiveBadge READ showsEffectiveBadge NOTIFY changed)
    Q_PROPERTY(QString effectiveBadgeText READ effectiveBadgeText NOTIFY changed)
    Q_PROPERTY(QColor effectiveBadgeColor READ effectiveBadgeColor NOTIFY changed)
    Q_PROPERTY(QColor effectiveBadgeFill READ effectiveBadgeFill NOTIFY changed)
    Q_PROPERTY(bool showsActionRow READ showsActionRow NOTIFY changed)
    Q_PROPERTY(QVariantList actions READ actionList NOTIFY changed)
    Q_PROPERTY(QVariantMap physicalGauge READ physicalGaugeMap NOTIFY changed)
    Q_PROPERTY(QVariantMap virtualGauge READ virtualGaugeMap NOTIFY changed)
    Q_PROPERTY(QColor gaugeTitleColor READ gaugeTitleColor CONSTANT)
    Q_PROPERTY(QColor gaugeValueColor READ gaugeValueColor CONSTANT)
    Q_PROPERTY(QColor trackColor READ trackColor CONSTANT)
    Q_PROPERTY(QVariantList tiles READ tileList NOTIFY changed)
    Q_PROPERTY(QColor tileColor READ tileColor CONSTANT)
    Q_PROPERTY(QColor tileLabelColor READ tileLabelColor CONSTANT)
    Q_PROPERTY(QColor tileDetailColor READ tileDetailColor CONSTANT)
    Q_PROPERTY(QVariantMap metrics READ metricsMap CONSTANT)

public:
    explicit VexaVirtualMemoryGaugeCardModel(
        VexaSuiteWidgetServices services = VexaSuiteWidgetServices::system(),
        QObject* parent = nullptr);

    // Inputs.
    const VexaVirtualMemorySummary& summary() const { return summary_; }
    void setSummary(const VexaVirtualMemorySummary& summary);
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    QString languageCode() const;
    void setLanguageCode(const QString& code);
    QColor accentColor() const { return accentColor_; }
    void setAccentColor(const QColor& color);
    VexaSuiteApp sourceApp() const { return sourceApp_; }
    void setSourceApp(VexaSuiteApp app);
    QString sourceAppName() const;
    void setSourceAppName(const QString& rawValue);
    void setOnFeedback(std::function<void(const QString&)> onFeedback);

    // Header.
    bool vmActive() const;
    QColor statusColor() const;
    QString title() const;
    QString titleSymbol() const;
    QString statusBadgeText() const;
    QColor statusBadgeFill() const;
    bool showsLiveBadge() const;
    QString liveBadgeText() const;
    QColor liveBadgeColor() const;
    QColor liveBadgeFill() const;
    bool showsEffectiveBadge() const;
    QString effectiveBadgeText() const;
    QColor effectiveBadgeColor() const;
    QColor effectiveBadgeFill() const;
    bool showsActionRow() const;
    QList<VexaMemoryCardAction> actions() const;
    QVariantList actionList() const;

    // Gauges and tiles.
    VexaMemoryGauge physicalGauge() const;
    VexaMemoryGauge virtualGauge() const;
    QVariantMap physicalGaugeMap() const;
    QVariantMap virtualGaugeMap() const;
    QColor gaugeTitleColor() const;
    QColor gaugeValueColor() const;
    QColor trackColor() const;
    QList<VexaMemoryStatTile> tiles() const;
    QVariantList tileList() const;
    QColor tileColor() const;
    QColor tileLabelColor() const;
    QColor tileDetailColor() const;
    VexaMemoryCardMetrics metrics() const { return {}; }
    QVariantMap metricsMap() const;

    // The filled width of a gauge bar `width` wide.
    Q_INVOKABLE double gaugeFillWidth(double fraction, double width) const;
    Q_INVOKABLE int gaugeColumns(double width) const;
    Q_INVOKABLE double gaugeCellWidth(double width) const;
    Q_INVOKABLE int tileColumns(double width) const;
    Q_INVOKABLE double tileCellWidth(double width) const;
    // Whether the title badges and the action row fit side by side into `width`, given each
    // one's width on a single line.
    Q_INVOKABLE bool headerFitsOneRow(double width, double badgesWidth, double actionsWidth) const;

    // A click on the button numbered `number` (see VexaMemoryCardAction::number).
    Q_INVOKABLE void activate(int number);

    // The line the offload and thaw buttons report: the bus's summary, or the button's own line
    // after a success that came without one. A failure is reported by its summary as it is.
    static QString commandFeedbackLine(const VexaSuiteCommandResult& result,
                                       const QString& doneLine);

Q_SIGNALS:
    void changed();

private:
    QString text(const QString& en, const QString& tr) const;
    void runCommand(VexaSuiteCommandKind kind, const QString& enDone, const QString& trDone);

    VexaSuiteWidgetServices services_;
    VexaVirtualMemorySummary summary_;
    VexaLanguage language_ = VexaLanguage::en;
    QColor accentColor_;
    VexaSuiteApp sourceApp_ = VexaSuiteApp::vexaDisk;
    std::function<void(const QString&)> onFeedback_;
};
