#pragma once

#include "Localization/VexaLanguage.h"
#include "Suite/VexaSuiteLiveStatus.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

// One of the four step pills under the banner.
struct VexaOffloadStepPill {
    Q_GADGET
    Q_PROPERTY(int index MEMBER index CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString symbol MEMBER symbol CONSTANT)
    Q_PROPERTY(QColor tint MEMBER tint CONSTANT)
    Q_PROPERTY(QColor fillColor MEMBER fillColor CONSTANT)
    Q_PROPERTY(bool semibold MEMBER semibold CONSTANT)
    Q_PROPERTY(bool done MEMBER done CONSTANT)
    Q_PROPERTY(bool active MEMBER active CONSTANT)
public:
    int index = 0;
    QString title;
    QString symbol;
    QColor tint;
    QColor fillColor; // the tint at the pill's background opacity
    bool semibold = false;
    bool done = false;
    bool active = false;
};

// Sizes of the banner in points; the first group differs between the full and compact layouts.
struct VexaOffloadBannerMetrics {
    Q_GADGET
    Q_PROPERTY(double spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(double paddingH MEMBER paddingH CONSTANT)
    Q_PROPERTY(double paddingV MEMBER paddingV CONSTANT)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(double sealSize MEMBER sealSize CONSTANT)
    Q_PROPERTY(double badgeFont MEMBER badgeFont CONSTANT)
    Q_PROPERTY(double titleFont MEMBER titleFont CONSTANT)
    Q_PROPERTY(double bytesFont MEMBER bytesFont CONSTANT)
    Q_PROPERTY(double percentFont MEMBER percentFont CONSTANT)
    Q_PROPERTY(double cancelFont MEMBER cancelFont CONSTANT)
    Q_PROPERTY(double barHeight MEMBER barHeight CONSTANT)
    Q_PROPERTY(double detailFont MEMBER detailFont CONSTANT)
    Q_PROPERTY(int detailMaximumLines MEMBER detailMaximumLines CONSTANT)
    Q_PROPERTY(double headerSpacing MEMBER headerSpacing CONSTANT)
    Q_PROPERTY(double badgePaddingH MEMBER badgePaddingH CONSTANT)
    Q_PROPERTY(double badgePaddingV MEMBER badgePaddingV CONSTANT)
    Q_PROPERTY(double minimumSpacer MEMBER minimumSpacer CONSTANT)
    Q_PROPERTY(double dismissFont MEMBER dismissFont CONSTANT)
    Q_PROPERTY(double minimumFill MEMBER minimumFill CONSTANT)
    Q_PROPERTY(double pillFont MEMBER pillFont CONSTANT)
    Q_PROPERTY(double pillSpacing MEMBER pillSpacing CONSTANT)
    Q_PROPERTY(double pillPaddingH MEMBER pillPaddingH CONSTANT)
    Q_PROPERTY(double pillPaddingV MEMBER pillPaddingV CONSTANT)
    Q_PROPERTY(double gridMinimumCell MEMBER gridMinimumCell CONSTANT)
    Q_PROPERTY(double gridSpacing MEMBER gridSpacing CONSTANT)
    Q_PROPERTY(double spinnerSize MEMBER spinnerSize CONSTANT)
    Q_PROPERTY(double borderWidth MEMBER borderWidth CONSTANT)
public:
    double spacing = 8;
    double paddingH = 14;
    double paddingV = 10;
    double cornerRadius = 11;
    double sealSize = 14;
    double badgeFont = 9.5;
    double titleFont = 12.5;
    double bytesFont = 10.5;
    double percentFont = 11.5;
    double cancelFont = 10.5;
    double barHeight = 7;
    double detailFont = 10.5;
    int detailMaximumLines = 1;

    double headerSpacing = 8;
    double badgePaddingH = 6;
    double badgePaddingV = 2;
    double minimumSpacer = 4;
    double dismissFont = 9.5;
    double minimumFill = 6; // the fill's width whenever anything is done
    double pillFont = 9.5;
    double pillSpacing = 4;
    double pillPaddingH = 7;
    double pillPaddingV = 3;
    double gridMinimumCell = 135;
    double gridSpacing = 6;
    double spinnerSize = 16; // the small activity indicator
    double borderWidth = 1;

    static VexaOffloadBannerMetrics full();
    static VexaOffloadBannerMetrics compact();
};

// What the offload progress banner shows for one run of the memory app's offload: everything
// is derived from the record, the banner's language and its layout each time it is read. The
// banner does not judge the record's age; its host decides what to show.
class VexaOffloadProgressBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY changed)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY changed)

    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString leadingSymbol READ leadingSymbol NOTIFY changed)
    Q_PROPERTY(QColor sealColor READ sealColor NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QColor badgeFillColor READ badgeFillColor NOTIFY changed)
    Q_PROPERTY(QString phaseTitle READ phaseTitle NOTIFY changed)
    Q_PROPERTY(QColor phaseTitleColor READ phaseTitleColor NOTIFY changed)
    Q_PROPERTY(bool showsByteFigures READ showsByteFigures NOTIFY changed)
    Q_PROPERTY(QString byteFiguresText READ byteFiguresText NOTIFY changed)
    Q_PROPERTY(QColor byteFiguresColor READ byteFiguresColor NOTIFY changed)
    Q_PROPERTY(qint64 percent READ percent NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(bool showsCancel READ showsCancel NOTIFY changed)
    Q_PROPERTY(QString cancelTitle READ cancelTitle NOTIFY changed)
    Q_PROPERTY(bool showsDismiss READ showsDismiss NOTIFY changed)
    Q_PROPERTY(QString dismissSymbol READ dismissSymbol NOTIFY changed)
    Q_PROPERTY(QColor dismissColor READ dismissColor NOTIFY changed)
    Q_PROPERTY(QString dismissAccessibleName READ dismissAccessibleName NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QColor trackColor READ trackColor NOTIFY changed)
    Q_PROPERTY(QColor fillStartColor READ fillStartColor NOTIFY changed)
    Q_PROPERTY(QColor fillEndColor READ fillEndColor NOTIFY changed)
    Q_PROPERTY(bool showsDetail READ showsDetail NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    Q_PROPERTY(QColor detailColor READ detailColor NOTIFY changed)
    Q_PROPERTY(bool showsSteps READ showsSteps NOTIFY changed)
    Q_PROPERTY(QVariantList steps READ stepList NOTIFY changed)
    Q_PROPERTY(QVariantMap metrics READ metricsMap NOTIFY changed)

public:
    explicit VexaOffloadProgressBannerModel(QObject* parent = nullptr);

    // Inputs.
    const VexaRAMOffloadLiveProgress& progress() const { return progress_; }
    void setProgress(const VexaRAMOffloadLiveProgress& progress);
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    QString languageCode() const;
    // An unknown code leaves the language as it is.
    void setLanguageCode(const QString& code);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    // The Cancel button shows only while the run goes on and this is set; the dismiss button
    // only when the run has stopped and that is set.
    void setOnCancel(std::function<void()> onCancel);
    void setOnDismiss(std::function<void()> onDismiss);

    // The record's fraction, held within 0...1 (a fraction that is not a number counts as 0).
    double fraction() const;

    bool running() const;
    // Empty while the run goes on (a spinner stands there), else the seal.
    QString leadingSymbol() const;
    QColor sealColor() const;
    QColor accentColor() const;
    QColor backgroundColor() const;
    QColor borderColor() const;
    QString badgeText() const;
    QColor badgeFillColor() const;
    QString phaseTitle() const;
    QColor phaseTitleColor() const;
    bool showsByteFigures() const;
    QString byteFiguresText() const;
    QColor byteFiguresColor() const;
    qint64 percent() const;
    QString percentText() const;
    bool showsCancel() const;
    QString cancelTitle() const;
    bool showsDismiss() const;
    QString dismissSymbol() const;
    QColor dismissColor() const;
    // What a screen reader says for the dismiss button, which shows only a cross.
    QString dismissAccessibleName() const;
    QColor trackColor() const;
    QColor fillStartColor() const;
    QColor fillEndColor() const;
    bool showsDetail() const;
    QString detailText() const;
    QColor detailColor() const;
    bool showsSteps() const;
    QList<VexaOffloadStepPill> steps() const;
    QVariantList stepList() const;
    VexaOffloadBannerMetrics metrics() const;
    QVariantMap metricsMap() const;

    // The width of the bar's fill on a track `trackWidth` wide.
    Q_INVOKABLE double fillWidth(double trackWidth) const;
    // Pills per row of the step grid at `width`.
    Q_INVOKABLE int stepColumns(double width) const;
    Q_INVOKABLE double stepCellWidth(double width) const;

    // The buttons; each calls its action once per press.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    QString text(const QString& en, const QString& tr) const;

    VexaRAMOffloadLiveProgress progress_;
    VexaLanguage language_ = VexaLanguage::en;
    bool compact_ = false;
    std::function<void()> onCancel_;
    std::function<void()> onDismiss_;
};
