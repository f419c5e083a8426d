#pragma once

#include "Design/SuiteWidgets/VexaSuiteWidgetServices.h"
#include "Localization/VexaLanguage.h"
#include "Suite/VexaVirtualMemorySummary.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

// Sizes of the header pill in points.
struct VexaMemoryPillMetrics {
    Q_GADGET
    Q_PROPERTY(double spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(double dotSize MEMBER dotSize CONSTANT)
    Q_PROPERTY(double symbolFont MEMBER symbolFont CONSTANT)
    Q_PROPERTY(double titleFont MEMBER titleFont CONSTANT)
    Q_PROPERTY(double paddingH MEMBER paddingH CONSTANT)
    Q_PROPERTY(double paddingV MEMBER paddingV CONSTANT)
    Q_PROPERTY(double borderWidth MEMBER borderWidth CONSTANT)
public:
    double spacing = 5;
    double dotSize = 6;
    double symbolFont = 10;
    double titleFont = 11;
    double paddingH = 9;
    double paddingV = 4;
    double borderWidth = 1;
};

// The virtual-memory pill of a window's header: a one-line memory badge whose colour tells the
// memory pressure and whether the memory app's virtual memory is in use. A click runs the
// host's handler, or else brings up the memory app.
class VexaVirtualMemoryHeaderPillModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY changed)
    Q_PROPERTY(bool expansionActive READ expansionActive NOTIFY changed)
    Q_PROPERTY(QColor tint READ tint NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY changed)
    Q_PROPERTY(QVariantMap metrics READ metricsMap CONSTANT)

public:
    explicit VexaVirtualMemoryHeaderPillModel(
        VexaSuiteWidgetServices services = VexaSuiteWidgetServices::system(),
        QObject* parent = nullptr);

    const VexaVirtualMemorySummary& summary() const { return summary_; }
    void setSummary(const VexaVirtualMemorySummary& summary);
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    QString languageCode() const;
    void setLanguageCode(const QString& code);
    // When set, a click calls it instead of bringing up the memory app.
    void setOnTap(std::function<void()> onTap);

    // A disk pool, sparse disk or RAM disk of the memory app is in use (swap does not count).
    bool expansionActive() const;
    QColor tint() const;
    QColor fillColor() const;
    QColor borderColor() const;
    QString symbol() const;
    QString title() const;
    QString toolTip() const;
    VexaMemoryPillMetrics metrics() const { return {}; }
    QVariantMap metricsMap() const;

    Q_INVOKABLE void tap();

Q_SIGNALS:
    void changed();

private:
    VexaSuiteWidgetServices services_;
    VexaVirtualMemorySummary summary_;
    VexaLanguage language_ = VexaLanguage::en;
    std::function<void()> onTap_;
};
