#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// What a URL of the app's own scheme "vexadisk" asks for.
class DiskURLCommand {
public:
    enum class Kind { inspectLocks, openBenchmark, openFlasher, ejectAll, openVaults, refresh };

    static DiskURLCommand inspectLocks(std::optional<QString> path = std::nullopt);
    static DiskURLCommand openBenchmark(std::optional<QString> path = std::nullopt);
    static DiskURLCommand openFlasher(std::optional<QString> imagePath = std::nullopt);
    static DiskURLCommand ejectAll();
    static DiskURLCommand openVaults();
    static DiskURLCommand refresh();

    Kind kind() const { return kind_; }
    // The path of inspectLocks and openBenchmark, the image path of openFlasher; nothing for
    // the other commands.
    const std::optional<QString>& path() const { return path_; }
    const std::optional<QString>& imagePath() const { return path_; }

    // The command a URL expresses, or nothing for a URL of another scheme or an unknown host.
    // Never fails.
    static std::optional<DiskURLCommand> parse(const QUrl& url);

    bool operator==(const DiskURLCommand&) const = default;

private:
    DiskURLCommand(Kind kind, std::optional<QString> path) : kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::optional<QString> path_;
};
