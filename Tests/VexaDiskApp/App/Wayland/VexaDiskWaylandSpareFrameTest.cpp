// The studio window's memory on a Wayland desktop that holds the frame on screen until the next
// (sway): the spare frame's pages go while the window draws nothing, and the window looks the
// same before and after, also once it has drawn again into that spare.
#include "../ShownMenu.h"
#include "VexaTestSupport.h"
#include "VexaTestWayland.h"
#include "WaylandEndToEndSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <map>

using namespace Qt::StringLiterals;

namespace {

using namespace vexa::test::wayland;

// The app's shared Wayland buffers of the largest size (the studio window's): how many there are
// and how many of them hold pages in memory, from /proc/<pid>/smaps.
struct Frames {
    int buffers = 0;
    int resident = 0;
};

Frames studioFramesOf(qint64 pid)
{
    QFile smaps(u"/proc/%1/smaps"_s.arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression head(
        u"^([0-9a-f]+)-([0-9a-f]+) \\S+ \\S+ \\S+ \\S+\\s*(.*)$"_s);
    std::map<qulonglong, Frames> bySize;
    qulonglong size = 0;
    bool buffer = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QRegularExpressionMatch match = head.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            size = match.captured(2).toULongLong(nullptr, 16) -
                   match.captured(1).toULongLong(nullptr, 16);
            buffer = match.captured(3).contains(u"wayland-shm"_s);
            if (buffer)
                ++bySize[size].buffers;
        } else if (buffer && line.startsWith("Rss:") &&
                   line.mid(4).trimmed().split(' ').value(0).toLongLong() > 0) {
            ++bySize[size].resident;
        }
    }
    return bySize.empty() ? Frames{} : bySize.rbegin()->second;
}

QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(VEXA_TEST_BINARY_DIR) + u"/screenshots/wayland"_s;
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

} // namespace

TEST(VexaDiskOnWayland, TheStudiosSpareFrameLeavesMemoryWhileTheWindowLooksTheSame)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // The client's side of the protocol is written out: each frame shown is a buffer attached.
    QProcessEnvironment env;
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    QProcess& app = desktop.start(program, {}, env);
    const auto framesShown = [&] { return desktop.output(app).count(".attach(wl_buffer@"); };
    const auto studioShown = [&] {
        for (const QString& window : desktop.windows())
            if (window.startsWith(appId + u'\t' + studioTitle + u'\t'))
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(studioShown)) << desktop.output(app).right(3000).toStdString();
    const auto describe = [&](const Frames& frames) {
        return u"%1 buffers, %2 in memory"_s.arg(frames.buffers).arg(frames.resident).toStdString();
    };
    // sway holds the frame on screen until the next one: a window that draws again before sway
    // let go of its last frame gets a spare (or more). The pointer going down the sidebar and
    // back lights its rows, one frame after another, until there is one (on a busy machine sway
    // may have let go of each frame before the next). Once the window draws nothing, only the
    // frame on screen keeps its pages.
    const QPoint rest(400, 10); // on the panel, away from the window
    const auto sweep = [&] {
        for (int y = 60; y <= 500; y += 20)
            if (!desktop.moveTo(QPoint(80, y)))
                return false;
        return desktop.moveTo(rest);
    };
    // (Qt may also drop a spare of its own, on a new size: then the pointer sweeps again.)
    Frames frames;
    bool moved = true;
    ASSERT_TRUE(waitFor([&] {
        frames = studioFramesOf(app.processId());
        if (frames.buffers < 2) {
            moved = sweep();
            return !moved;
        }
        return frames.resident == 1;
    }, 40000)) << describe(frames);
    ASSERT_TRUE(moved) << "the pointer could not be moved";
    // Only the frame on screen in memory (Qt may have dropped the spare meanwhile).
    const auto spareReleased = [&] {
        frames = studioFramesOf(app.processId());
        return frames.resident == 1;
    };

    // The pointer rests on the panel in both pictures.
    ASSERT_TRUE(desktop.moveTo(rest));
    const QString before = screenshotPath(u"spare-frame-before.png"_s);
    ASSERT_TRUE(desktop.screenshot(before));
    // Drawn again: the pointer goes down the sidebar, lighting its rows, and back. The frames go
    // to the spare (sway holds the one shown), and then its pages go again.
    const qsizetype shownBeforeMoves = framesShown();
    ASSERT_TRUE(sweep());
    EXPECT_TRUE(waitFor([&] { return framesShown() > shownBeforeMoves; }, 10000))
        << "the window drew nothing";
    ASSERT_TRUE(waitFor(spareReleased)) << describe(frames);
    const QString after = screenshotPath(u"spare-frame-after.png"_s);
    ASSERT_TRUE(desktop.screenshot(after));
    const QImage shownBefore(before), shownAfter(after);
    ASSERT_FALSE(shownBefore.isNull());
    // Compared where the window did not draw anew and the machine's disks do not show (their
    // free space and number change while other programs write and attach disks): the header's
    // name and version, and the sidebar below its summary, down to the language pill. A spare
    // drawn into without the frame shown before would be empty there.
    for (const QRect& still : {QRect(0, 75, 300, 45), QRect(0, 470, 230, 525)}) {
        const QRect changed = vexa::test::changedPixels(shownBefore, shownAfter, still);
        EXPECT_TRUE(changed.isEmpty())
            << "the window changed where it did not draw, at " << changed.x() << ","
            << changed.y() << " " << changed.width() << "×" << changed.height() << ": "
            << before.toStdString() << " " << after.toStdString();
    }
    EXPECT_TRUE(app.state() == QProcess::Running);
}
