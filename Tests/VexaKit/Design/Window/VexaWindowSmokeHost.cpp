// The window side of the window-manager smoke test (VexaWindowSmokeTest.cpp): the test starts
// this program again with VEXA_WINDOW_SMOKE_HOST=1 on a display of its own, and then the program
// only runs the host below. The host shows kit windows when asked on standard input and writes
// what happens to them on standard output, one line per event.

#include "Design/Window/VexaDraggableFloatingPanel.h"
#include "Design/Window/VexaFloatingPanelController.h"
#include "Design/Window/VexaUnifiedTitlebar.h"
#include "Design/Window/VexaWindowDragArea.h"

#include <QApplication>
#include <QMainWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void say(const QString& line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    [[maybe_unused]] const ssize_t written =
        ::write(STDOUT_FILENO, bytes.constData(), bytes.size());
}

QString point(QPointF p)
{
    return QString::number(qRound(p.x())) + u' ' + QString::number(qRound(p.y()));
}

// Waits until the window is on screen, then reports its id.
void announce(QWindow* window, const QString& name)
{
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, name, timer] {
        if (!window->isExposed())
            return;
        timer->deleteLater();
        say(name + u' ' + QString::number(window->winId()));
    });
    timer->start(50);
}

int runHost()
{
    static int argc = 1;
    static char name[] = "VexaWindowSmokeHost";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    VexaDraggableFloatingPanel draggable;
    draggable.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    draggable.setColor(Qt::darkCyan);
    draggable.resize(200, 120);
    draggable.setFramePosition(QPoint(100, 100));
    draggable.onDragBegan = [](const QRectF& r) { say(u"began "_s + point(r.topLeft())); };
    draggable.onDragEnded = [](const QPointF& p) { say(u"ended "_s + point(p)); };

    VexaFloatingPanelController floating(QSizeF(300, 200), false, [] { say(u"dismissed"_s); });

    std::unique_ptr<QMainWindow> studio;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        while (pending.contains('\n')) {
            const QByteArray command = pending.left(pending.indexOf('\n')).trimmed();
            pending.remove(0, pending.indexOf('\n') + 1);
            if (command == "draggable") {
                draggable.show();
                announce(&draggable, u"draggable"_s);
            } else if (command == "floating") {
                floating.show(true, std::nullopt, [] { return new QQuickItem; });
                announce(floating.panel(), u"floating"_s);
            } else if (command == "studio") {
                studio = std::make_unique<QMainWindow>();
                auto* content = new QQuickWidget;
                content->setResizeMode(QQuickWidget::SizeRootObjectToView);
                auto* header = new VexaWindowDragArea(content->quickWindow()->contentItem());
                header->setSize(QSizeF(400, 52));
                studio->setCentralWidget(content);
                vexaConfigureUnifiedTitlebar(studio.get(), VexaUnifiedTitlebarMode::unifiedHeader);
                studio->setGeometry(50, 300, 400, 250);
                studio->show();
                announce(studio->windowHandle(), u"studio"_s);
            } else if (command == "quit") {
                app.quit();
            }
        }
    });
    say(u"ready"_s);
    return app.exec();
}

// Runs before the test program's main: in the host role the program is only the host.
const bool hostRan = [] {
    if (qEnvironmentVariable("VEXA_WINDOW_SMOKE_HOST") != u"1")
        return false;
    std::exit(runHost());
}();

} // namespace
