#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals that ask a process to end (SIGTERM, SIGINT, SIGHUP) into one Qt signal on
// the GUI thread, so the app quits through its ordinary quit steps instead of dying mid-way.
// One instance per process; the handlers stay installed for its lifetime.
class DiskTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit DiskTerminationSignals(QObject* parent = nullptr);
    ~DiskTerminationSignals() override;

Q_SIGNALS:
    // `signalNumber` is the signal that arrived.
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};
