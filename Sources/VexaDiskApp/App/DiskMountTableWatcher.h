#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// Tells when a volume was mounted, unmounted or moved, by watching the kernel's mount table of
// this process (/proc/self/mountinfo). The kernel flags a change of the table as a priority
// event on the open file (poll's POLLPRI), which a socket notifier receives without polling.
// Where that is not at hand (the file cannot be opened or is no kernel table, the notifier
// cannot watch it, or the caller asks for it), the table is read every `pollIntervalMs` and
// compared with the last reading.
//
// Changes close together (a desktop mounting every partition of a new disk) come out as one
// volumesChanged(), shortly after the last of them.
class DiskMountTableWatcher : public QObject {
    Q_OBJECT
public:
    enum class Mode { automatic, polling };

    explicit DiskMountTableWatcher(QObject* parent = nullptr)
        : DiskMountTableWatcher(QStringLiteral("/proc/self/mountinfo"), Mode::automatic, 2000,
                                parent)
    {
    }
    DiskMountTableWatcher(const QString& mountTablePath, Mode mode, int pollIntervalMs,
                          QObject* parent = nullptr);
    ~DiskMountTableWatcher() override;

    // True when changes arrive as priority events; false while the table is polled.
    bool usesPriorityEvents() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void volumesChanged();

private:
    void startPolling();
    void poll();
    QByteArray readTable() const;

    QString path_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer pollTimer_;
    QTimer settleTimer_;
    QByteArray lastTable_;
};
