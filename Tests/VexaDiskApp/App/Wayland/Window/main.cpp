// Another application's window for the desktop tests: a plain window titled after its first
// argument, filled with one colour, that stays until it is closed. The tests put it in front of
// the app's window, as the user's other work would be. It writes the text of each key it gets
// to its standard output, one line each ("typed: a").
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstdio>

namespace {

class PlainWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x2e, 0x7d, 0x32));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        std::printf("typed: %s\n", event->text().toUtf8().constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvanton.vexa-test-window"));
    PlainWindow window;
    window.setTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Other window"));
    window.resize(900, 700);
    window.show();
    return app.exec();
}
