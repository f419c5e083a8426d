#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// The live-status records that seven suite apps publish on the telemetry board (memory app,
// system monitor, process manager, audio mixer, music player, focus timer, task planner). Each
// record is a plain value: toJson() writes every field (an absent optional is left out; encoding
// fails on a number with no JSON form), fromJson() reads it strictly (see VexaSuiteJsonReader) and
// stores values as written, except the focus and task records, which fill defaults and apply
// their limits when read. isFresh(): the time stamp lies within maxAgeSeconds of now (either
// side, inclusive) and the writer process lives.

namespace detail {
bool isFreshRecord(const QDateTime& timestamp, qint32 senderPID, const QDateTime& now,
                   double maxAgeSeconds);
} // namespace detail

// Progress of an offload run of the memory app.
struct VexaRAMOffloadLiveProgress {
    QDateTime timestamp;
    bool isRunning = false;
    bool isCompletedSummary = false;
    qint64 stepIndex = 0;
    qint64 totalSteps = 1;
    double fractionCompleted = 0;
    QString phaseTitleEN;
    QString phaseTitleTR;
    QString detailEN;
    QString detailTR;
    qint64 allocatedBytes = 0;
    qint64 targetBytes = 0;
    QStringList frozenAppNames;
    QString livePressure;

    VexaRAMOffloadLiveProgress() = default;
    // Raises totalSteps to at least 1 and keeps fractionCompleted within 0...1 (not a number: 0).
    VexaRAMOffloadLiveProgress(QDateTime timestamp, bool isRunning, bool isCompletedSummary,
                               qint64 stepIndex, qint64 totalSteps, double fractionCompleted,
                               QString phaseTitleEN, QString phaseTitleTR, QString detailEN,
                               QString detailTR, qint64 allocatedBytes, qint64 targetBytes,
                               QStringList frozenAppNames, QString livePressure);

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaRAMOffloadLiveProgress> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaRAMOffloadLiveProgress&,
                           const VexaRAMOffloadLiveProgress&) = default;
};

// The memory app's status.
struct VexaRAMLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    qint64 physicalTotalBytes = 0;
    qint64 physicalUsedBytes = 0;
    qint64 compressedBytes = 0;
    double usedPercent = 0;
    qint64 swapTotalBytes = 0;
    qint64 swapUsedBytes = 0;
    qint64 swapFileCount = 0;
    bool swapEncrypted = false;
    QString pressureLevel;
    qint64 healthScore = 0;
    qint64 activeDiskPoolCount = 0;
    qint64 diskPoolVirtualBytes = 0;
    qint64 diskPoolActualDiskBytes = 0;
    QStringList diskPoolNames;
    qint64 mountedSparseDiskCount = 0;
    qint64 sparseDiskVirtualBytes = 0;
    qint64 sparseDiskActualBytes = 0;
    QStringList sparseDiskNames;
    qint64 mountedRAMDiskCount = 0;
    qint64 ramDiskTotalBytes = 0;
    QStringList ramDiskNames;
    qint64 frozenAppCount = 0;
    QList<qint32> frozenPIDs;
    qint64 reclaimedFromFrozenBytes = 0;
    std::optional<VexaRAMOffloadLiveProgress> offloadProgress;

    bool hasVirtualDiskExpansion() const;
    qint64 totalVirtualPoolCapacityBytes() const;
    qint64 totalVirtualDiskActualBytes() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaRAMLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaRAMLiveStatus&, const VexaRAMLiveStatus&) = default;
};

// The system monitor's status.
struct VexaPulseLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    double cpuTotalPercent = 0;
    double gpuTotalPercent = 0;
    double memoryUsedPercent = 0;
    qint64 swapUsedBytes = 0;
    std::optional<double> cpuTempCelsius;
    std::optional<double> gpuTempCelsius;
    std::optional<double> socTempCelsius;
    std::optional<qint64> fanMaxRPM;
    std::optional<double> systemWatts;
    qint64 healthScore = 0;
    QString thermalState;
    std::optional<qint64> nvmeHealthPercent;

    // Processor, else system-on-chip, else graphics temperature.
    std::optional<double> headlineTempCelsius() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaPulseLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaPulseLiveStatus&, const VexaPulseLiveStatus&) = default;
};

// The process manager's status.
struct VexaKillLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    qint64 totalProcessCount = 0;
    qint64 unresponsiveCount = 0;
    qint64 problematicCount = 0;
    QStringList unresponsiveAppNames;
    qint64 memoryLeakCount = 0;
    QList<qint32> autoFrozenPIDs;
    std::optional<QString> activeFocusProfileName;
    qint64 reclaimedFocusBytes = 0;
    qint64 listeningPortCount = 0;

    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaKillLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaKillLiveStatus&, const VexaKillLiveStatus&) = default;
};

// One application channel of the audio mixer.
struct VexaMixerAudioAppItem {
    QString id;
    QString bundleID;
    QString appName;
    bool isPlayingAudio = false;
    bool isMuted = false;
    double volume = 0;
    float rmsLevel = 0;

    VexaMixerAudioAppItem() = default;
    // Keeps volume within 0...2 and raises a negative rmsLevel to 0 (not a number: 0).
    VexaMixerAudioAppItem(QString id, QString bundleID, QString appName, bool isPlayingAudio,
                          bool isMuted, double volume, float rmsLevel);

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaMixerAudioAppItem> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaMixerAudioAppItem&, const VexaMixerAudioAppItem&) = default;
};

// The audio mixer's status.
struct VexaMixerLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    double masterVolume = 0;
    QString outputDeviceName;
    QList<VexaMixerAudioAppItem> channels;

    VexaMixerLiveStatus() = default;
    // Keeps masterVolume within 0...1.
    VexaMixerLiveStatus(QDateTime timestamp, qint32 senderPID, double masterVolume,
                        QString outputDeviceName, QList<VexaMixerAudioAppItem> channels);

    // Channels that play and are not muted; muted channels, playing or not.
    qint64 activePlayingCount() const;
    qint64 mutedCount() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaMixerLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaMixerLiveStatus&, const VexaMixerLiveStatus&) = default;
};

// The music player's status.
struct VexaMusicLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    QString title;
    QString artist;
    QString album;
    QString qualityBadge;
    bool isPlaying = false;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    double volume = 0;

    VexaMusicLiveStatus() = default;
    // Raises negative times to 0 and keeps volume within 0...1.
    VexaMusicLiveStatus(QDateTime timestamp, qint32 senderPID, QString title, QString artist,
                        QString album, QString qualityBadge, bool isPlaying, double elapsedSeconds,
                        double durationSeconds, double volume);

    // elapsed / duration within 0...1; 0 without a duration.
    double progress() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaMusicLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaMusicLiveStatus&, const VexaMusicLiveStatus&) = default;
};

// The focus timer's status. Reading fills every missing key after senderPID with its default
// and applies the initialiser's limits to present values.
struct VexaFocusLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    bool isRunning = false;
    bool isBreak = false;
    QString sessionModeRaw = QStringLiteral("pomodoro25");
    qint64 remainingSeconds = 1500;
    qint64 totalSeconds = 1500;
    QString currentIntention;
    std::optional<QString> activeTaskID;
    std::optional<QString> activeTaskTitle;
    std::optional<QString> activeProjectName;
    bool isShieldActive = false;
    qint64 lockedAppsCount = 0;
    qint64 blockedDomainsCount = 0;
    bool isStrictMode = false;
    bool isAmbientPlaying = false;
    qint64 focusScorePercent = 0;
    qint64 completedSessionsToday = 0;
    qint64 currentStreakDays = 0;
    double todayProductiveSeconds = 0;
    bool isDockedInsideVexaTask = false;

    VexaFocusLiveStatus() = default;
    // Raises negative counts and times to 0, totalSeconds to at least 1, and keeps
    // focusScorePercent within 0...100.
    VexaFocusLiveStatus(QDateTime timestamp, qint32 senderPID, bool isRunning, bool isBreak,
                        QString sessionModeRaw, qint64 remainingSeconds, qint64 totalSeconds,
                        QString currentIntention, std::optional<QString> activeTaskID,
                        std::optional<QString> activeTaskTitle,
                        std::optional<QString> activeProjectName, bool isShieldActive,
                        qint64 lockedAppsCount, qint64 blockedDomainsCount, bool isStrictMode,
                        bool isAmbientPlaying, qint64 focusScorePercent,
                        qint64 completedSessionsToday, qint64 currentStreakDays,
                        double todayProductiveSeconds, bool isDockedInsideVexaTask);

    // 1 − remaining / max(total, 1), within 0...1.
    double progress() const;
    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaFocusLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaFocusLiveStatus&, const VexaFocusLiveStatus&) = default;
};

// A rectangle in screen coordinates.
struct VexaScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    VexaScreenRect() = default;
    // Raises a negative width or height to 0.
    VexaScreenRect(double x, double y, double width, double height);
    explicit VexaScreenRect(const QRectF& rect);
    // The stored values as a Qt rectangle.
    QRectF rect() const { return QRectF(x, y, width, height); }

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaScreenRect> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaScreenRect&, const VexaScreenRect&) = default;
};

// The task planner's status. Reading fills defaults and applies limits like the focus record.
struct VexaTaskLiveStatus {
    QDateTime timestamp;
    qint32 senderPID = 0;
    qint64 openTodayCount = 0;
    qint64 completedTodayCount = 0;
    qint64 overdueCount = 0;
    qint64 inProgressCount = 0;
    qint64 plannedMinutesToday = 0;
    qint64 dailyCapacityMinutes = 360;
    std::optional<QString> nextBestTaskID;
    std::optional<QString> nextBestTaskTitle;
    qint64 nextBestTaskMinutes = 25;
    std::optional<VexaScreenRect> miniPanelFrame;
    std::optional<VexaScreenRect> studioWindowFrame;
    bool isFocusDockedInside = false;

    VexaTaskLiveStatus() = default;
    // Raises the five day counts to at least 0, dailyCapacityMinutes to at least 30 and
    // nextBestTaskMinutes to at least 5.
    VexaTaskLiveStatus(QDateTime timestamp, qint32 senderPID, qint64 openTodayCount,
                       qint64 completedTodayCount, qint64 overdueCount, qint64 inProgressCount,
                       qint64 plannedMinutesToday, qint64 dailyCapacityMinutes,
                       std::optional<QString> nextBestTaskID,
                       std::optional<QString> nextBestTaskTitle, qint64 nextBestTaskMinutes,
                       std::optional<VexaScreenRect> miniPanelFrame,
                       std::optional<VexaScreenRect> studioWindowFrame, bool isFocusDockedInside);

    bool isFresh(const QDateTime& now, double maxAgeSeconds) const;

    std::optional<QJsonObject> toJson() const;
    static std::optional<VexaTaskLiveStatus> fromJson(const QJsonObject& object);
    friend bool operator==(const VexaTaskLiveStatus&, const VexaTaskLiveStatus&) = default;
};
