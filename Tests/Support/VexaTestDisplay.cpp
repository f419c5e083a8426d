/*
 * Starts an Xvfb child, learns from its standard output which display it took, and can export that
 * as DISPLAY. A failed start leaves display_ empty and the reason in error_. The destructor asks
 * the server to end and kills it if it is still there after 5 seconds.
 */
#include "VexaTestDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace vexa::test {

XvfbDisplay::XvfbDisplay(QSize screenSize)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        error_ = QStringLiteral("Xvfb is not installed");
        return;
    }
    // The server writes the display number it picked to standard output (-displayfd 1). It
    // must not reset when its last client leaves: a client connecting just then is refused.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(xvfb,
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                    QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height())});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start Xvfb");
        return;
    }
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    // Reading stops at the newline, at the deadline or when the server ends, so a server that
    // fails at once does not cost the full 20 seconds.
    while (!out.contains('\n') && !deadline.hasExpired() && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(200);
        out += process_.readAllStandardOutput();
    }
    bool ok = false;
    // Output "99\n" gives 99 and the display ":99"; empty output is no number, so it takes the
    // error path with the server's own message.
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        error_ = QStringLiteral("Xvfb did not report a display: ") +
                 QString::fromLocal8Bit(process_.readAllStandardError());
        return;
    }
    display_ = QStringLiteral(":%1").arg(number);
}

XvfbDisplay::~XvfbDisplay()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

void XvfbDisplay::makeCurrent() const
{
    qputenv("DISPLAY", display_.toLocal8Bit());
}

} // namespace vexa::test
