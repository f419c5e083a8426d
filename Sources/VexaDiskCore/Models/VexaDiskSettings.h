#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>
#include <optional>

// The app's user preferences, kept as one JSON document in the user defaults.
struct VexaDiskSettings {
    static constexpr const char* kDefaultsKey = "com.corvanton.vexadisk.settings.v1";

    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    bool autoEjectBeforeSleep = false;
    bool showInternalDisks = true;
    bool showDiskImages = true;
    bool warnOnNTFSReadOnly = true;
    qint64 defaultBenchmarkSizeMB = 256;

    VexaDiskSettings() = default;
    // Stores the values as given, except the benchmark size, kept within 32...4096.
    VexaDiskSettings(bool hideDockIcon, bool startInMenuBarOnly, bool autoEjectBeforeSleep,
                     bool showInternalDisks, bool showDiskImages, bool warnOnNTFSReadOnly,
                     qint64 defaultBenchmarkSizeMB);

    // The stored settings, or the defaults when nothing valid is stored. Never fails.
    static VexaDiskSettings load();
    // Replaces the stored document with this value.
    void save() const;

    QJsonObject toJson() const;
    // All seven keys are required with their JSON types; other keys are ignored. Values are
    // taken as stored (the size, any whole number of 64 bits, is not clamped).
    static std::optional<VexaDiskSettings> fromJson(const QJsonObject& object);
    // The same from the stored bytes; nothing for anything that is not such an object.
    static std::optional<VexaDiskSettings> fromJsonData(const QByteArray& data);
    QByteArray toJsonData() const;

    bool operator==(const VexaDiskSettings&) const = default;
};
