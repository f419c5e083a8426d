#pragma once

#include "Suite/VexaSuiteApp.h"
#include "Utilities/VexaEnum.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One app's live tile on the telemetry board: a two-language title, a main figure, an optional
// second line and progress, a symbol, a colour role and a priority (larger first).
struct VexaLiveActivityTile {
    enum class Tone : quint8 { neutral, active, success, warning, danger };

    VexaSuiteApp app = VexaSuiteApp::vexaDisk;
    QDateTime timestamp;
    qint32 senderPID = 0;
    QString titleEN;
    QString titleTR;
    QString primaryMetric;
    std::optional<QString> secondaryMetric;
    std::optional<double> progress;
    QString symbolName;
    Tone tone = Tone::neutral;
    qint64 priority = 0;

    VexaLiveActivityTile() = default;
    // A present progress is kept within 0...1 (not a number: 0); without a symbol name the app's
    // own symbol is used (an empty name is kept).
    VexaLiveActivityTile(VexaSuiteApp app, QDateTime timestamp, qint32 senderPID, QString titleEN,
                         QString titleTR, QString primaryMetric,
                         std::optional<QString> secondaryMetric = std::nullopt,
                         std::optional<double> progress = std::nullopt,
                         std::optional<QString> symbolName = std::nullopt,
                         Tone tone = Tone::neutral, qint64 priority = 0);

    // One tile per app: the app's raw value.
    QString id() const { return VexaSuiteApps::rawValue(app); }
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    // Decoding stores values as written (no clamping); symbolName must be present.
    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaLiveActivityTile> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaLiveActivityTile&, const VexaLiveActivityTile&) = default;
};

template <> struct VexaEnumTraits<VexaLiveActivityTile::Tone> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaLiveActivityTile::Tone::neutral, u"neutral"},
        VexaEnumEntry{VexaLiveActivityTile::Tone::active, u"active"},
        VexaEnumEntry{VexaLiveActivityTile::Tone::success, u"success"},
        VexaEnumEntry{VexaLiveActivityTile::Tone::warning, u"warning"},
        VexaEnumEntry{VexaLiveActivityTile::Tone::danger, u"danger"},
    };
};
