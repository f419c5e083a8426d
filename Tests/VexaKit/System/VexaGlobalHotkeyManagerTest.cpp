/*
 * Drives a global hot key manager against an X server started for each fixture test: xdotool sends
 * key presses to that display, and the manager turns those it has grabbed into calls of the
 * registered actions. Actions run when this thread's event loop turns, so a check presses keys and
 * then pumps events until a counter moves. That nothing ran is shown through order, by pressing a
 * second combination afterwards and waiting for its action. Registrations take numeric key codes
 * and Carbon modifier masks while xdotool takes X key names, so each pair has to be matched by
 * hand.
 */
#include "System/VexaGlobalHotkeyManager.h"

#include "VexaTestDisplay.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;

namespace {

constexpr quint32 kK = 0x28, kJ = 0x26, kL = 0x25, kF5 = 0x60;
// One bit for each modifier, combined with |. On the X side kCmd is pressed as ctrl, kOption as
// alt and kControl as super, so kOption | kControl answers to alt+super and not to a combination
// with ctrl.
constexpr quint32 kCmd = 256, kShift = 512, kOption = 2048, kControl = 4096;

// The X server and xdotool for one test; the test is skipped (or failed in CI) without them.
class HotkeyTest : public ::testing::Test {
protected:
    // makeCurrent() comes last but before a test creates a manager or runs xdotool, as both have
    // to meet on this display.
    void SetUp() override
    {
        vexa::test::coreApplication();
        VEXA_REQUIRE(display.isValid(), display.error().toStdString());
        xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
        VEXA_REQUIRE(!xdotool.isEmpty(), "xdotool is not installed");
        display.makeCurrent();
    }
    // Presses keys on the test's display, as a user at its keyboard would.
    void press(const QString& keys)
    {
        // A failed assertion in a helper leaves only the helper: the failure is recorded, but the
        // calling test goes on.
        const auto r = vexa::test::run(xdotool, {u"key"_s, keys});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
    }
    // As a member of the fixture it outlives the managers, which are locals of the test bodies and
    // release their grabs on it.
    vexa::test::XvfbDisplay display;
    QString xdotool;
};

} // namespace

TEST(VexaHotkeyDescriptor, JsonFormAndMasks)
{
    // 768 is 256 + 512 (Command and Shift), 2304 is 256 + 2048 (Command and Option). The JSON form
    // holds these sums as they are.
    EXPECT_EQ(VexaHotkeyDescriptor::cmdShiftFlag, 768u);
    EXPECT_EQ(VexaHotkeyDescriptor::cmdOptionFlag, 2304u);
    const VexaHotkeyDescriptor d{kK, VexaHotkeyDescriptor::cmdShiftFlag};
    const QJsonObject json = d.toJson();
    EXPECT_EQ(json.keys(), (QStringList{u"carbonModifiers"_s, u"keyCode"_s}));
    // QJsonObject keeps its keys sorted, so carbonModifiers comes first whatever the order of
    // insertion; key code 0x28 appears as 40.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
              QByteArray(R"({"carbonModifiers":768,"keyCode":40})"));
    EXPECT_EQ(VexaHotkeyDescriptor::fromJson(json), d);
    // The largest 32-bit value has to survive. It does not fit an int, so reading it with toInt()
    // would lose it.
    EXPECT_EQ(VexaHotkeyDescriptor::fromJson(
                  QJsonObject{{u"keyCode"_s, 4294967295.0}, {u"carbonModifiers"_s, 0}}),
              (VexaHotkeyDescriptor{4294967295u, 0}));

    // A bad value refuses the whole object and is not rounded or replaced: a missing key, a
    // negative number, a fraction, text, and 4294967296, one past the largest value accepted
    // above.
    const QJsonObject bad[] = {
        {{u"keyCode"_s, 40}},
        {{u"carbonModifiers"_s, 768}},
        {{u"keyCode"_s, -1}, {u"carbonModifiers"_s, 768}},
        {{u"keyCode"_s, 1.5}, {u"carbonModifiers"_s, 768}},
        {{u"keyCode"_s, u"40"_s}, {u"carbonModifiers"_s, 768}},
        {{u"keyCode"_s, 40}, {u"carbonModifiers"_s, 4294967296.0}},
    };
    for (const QJsonObject& o : bad)
        EXPECT_FALSE(VexaHotkeyDescriptor::fromJson(o).has_value())
            << QJsonDocument(o).toJson().toStdString();

    // Hash and equality have to agree: the two copies of d become one, and the third has the same
    // key but other modifiers, which leaves 2.
    const QSet<VexaHotkeyDescriptor> set{d, d, VexaHotkeyDescriptor{kK, 2304}};
    EXPECT_EQ(set.size(), 2);
}

TEST_F(HotkeyTest, PressRunsTheActionOnTheManagersThreadWhateverTheLockKeys)
{
    VexaGlobalHotkeyManager manager;
    int first = 0, second = 0;
    QThread* ranOn = nullptr;
    EXPECT_EQ(manager.registerHotkey({kK, VexaHotkeyDescriptor::cmdShiftFlag},
                                     [&] {
                                         ++first;
                                         ranOn = QThread::currentThread();
                                     }),
              1u);
    EXPECT_EQ(manager.registerHotkey({kF5, kOption | kControl}, [&] { ++second; }), 2u);

    press(u"ctrl+shift+k"_s);
    ASSERT_TRUE(processEventsUntil([&] { return first == 1; }));
    // The action ran inside the wait above, on this thread, which is why plain variables are
    // enough for the counters.
    EXPECT_EQ(ranOn, QThread::currentThread());
    press(u"alt+super+F5"_s);
    ASSERT_TRUE(processEventsUntil([&] { return second == 1; }));

    // X reports Num Lock and Caps Lock as modifiers, and a grab matches the exact modifier state,
    // so one plain grab would miss presses while a lock is on. Num Lock is still on when Caps Lock
    // joins it, so the last press covers both together.
    press(u"Num_Lock"_s);
    press(u"ctrl+shift+k"_s);
    ASSERT_TRUE(processEventsUntil([&] { return first == 2; }));
    press(u"Caps_Lock"_s);
    press(u"ctrl+shift+k"_s);
    ASSERT_TRUE(processEventsUntil([&] { return first == 3; }));
    EXPECT_EQ(second, 1);
}

TEST_F(HotkeyTest, RefusedRegistrationsUseUpTheirIdentifier)
{
    // Lives until the end of the test, so that its grab keeps standing in the other manager's way.
    VexaGlobalHotkeyManager holder;
    ASSERT_EQ(holder.registerHotkey({kK, kCmd | kShift}, [] {}), 1u);

    VexaGlobalHotkeyManager manager;
    // Held by another client of the display.
    EXPECT_FALSE(manager.registerHotkey({kK, kCmd | kShift}, [] {}).has_value());
    // No such key.
    EXPECT_FALSE(manager.registerHotkey({0xFF, kCmd}, [] {}).has_value());
    int ran = 0;
    // The two refusals above used up 1 and 2, so this gets 3; the refused duplicate takes 4 and
    // the next one gets 5.
    EXPECT_EQ(manager.registerHotkey({kJ, kCmd | kOption}, [&] { ++ran; }), 3u);
    // The same combination twice in one manager.
    EXPECT_FALSE(manager.registerHotkey({kJ, kCmd | kOption}, [] {}).has_value());
    EXPECT_EQ(manager.registerHotkey({kL, kCmd}, [] {}), 5u);

    // The refused duplicate must leave the first registration and its grab working.
    press(u"ctrl+alt+j"_s);
    EXPECT_TRUE(processEventsUntil([&] { return ran == 1; }));
}

TEST_F(HotkeyTest, UnregisteredCombinationsRunNothing)
{
    VexaGlobalHotkeyManager manager;
    int k = 0, j = 0, l = 0;
    const auto idK = manager.registerHotkey({kK, kCmd}, [&] { ++k; });
    const auto idJ = manager.registerHotkey({kJ, kCmd}, [&] { ++j; });
    ASSERT_TRUE(idK && idJ);
    manager.unregister(*idK);
    manager.unregister(999); // unknown: ignored
    // Presses arrive in order: once J's action ran, an action for K would have run before it.
    press(u"ctrl+k"_s);
    press(u"ctrl+j"_s);
    ASSERT_TRUE(processEventsUntil([&] { return j == 1; }));
    EXPECT_EQ(k, 0);

    manager.unregisterAll();
    // Numbering goes on after unregisterAll(): K had 1 and J had 2, so L gets 3 and an old
    // identifier does not come to mean a new hot key.
    EXPECT_EQ(manager.registerHotkey({kL, kCmd}, [&] { ++l; }), 3u);
    // J is pressed before L, so once L's action has run, j still being 1 shows that J was
    // released.
    press(u"ctrl+j"_s);
    press(u"ctrl+l"_s);
    ASSERT_TRUE(processEventsUntil([&] { return l == 1; }));
    EXPECT_EQ(j, 1);

    // An action may unregister its own hot key.
    int once = 0;
    // Declared ahead of the registration because the action refers to it, while the identifier is
    // known only when registerHotkey() returns. The action cannot run before the event loop turns,
    // and by then it is set.
    std::optional<quint32> self;
    self = manager.registerHotkey({kK, kShift}, [&] {
        ++once;
        // The manager is still inside the call of this action when the entry goes, so the callable
        // has to stay alive until it returns.
        manager.unregister(*self);
    });
    ASSERT_TRUE(self);
    press(u"shift+k"_s);
    ASSERT_TRUE(processEventsUntil([&] { return once == 1; }));
    press(u"shift+k"_s);
    press(u"ctrl+l"_s);
    ASSERT_TRUE(processEventsUntil([&] { return l == 2; }));
    EXPECT_EQ(once, 1);
}

TEST_F(HotkeyTest, DestroyingAManagerReleasesItsGrabs)
{
    auto first = std::make_unique<VexaGlobalHotkeyManager>();
    int ran = 0;
    // Adds 100 so that the total tells whose action ran: 1 is the second manager's alone, 101
    // would be both.
    ASSERT_TRUE(first->registerHotkey({kK, kCmd | kShift}, [&] { ran += 100; }));
    press(u"ctrl+shift+k"_s); // queued for the first manager, which goes away before it runs
    first.reset();

    VexaGlobalHotkeyManager second;
    // Succeeds only if the first manager's grab is gone from the X server, since a combination
    // held by one client is refused to another.
    ASSERT_EQ(second.registerHotkey({kK, kCmd | kShift}, [&] { ++ran; }), 1u);
    press(u"ctrl+shift+k"_s);
    ASSERT_TRUE(processEventsUntil([&] { return ran >= 1; }));
    EXPECT_EQ(ran, 1);
}

TEST(VexaGlobalHotkeyManager, WithoutADisplayEveryRegistrationIsRefused)
{
    vexa::test::coreApplication();
    // Set before the manager exists and kept for its whole life. Creating a manager without a
    // display has to work; the refusal comes at registration, and unregisterAll() then has nothing
    // to release.
    const vexa::test::ScopedEnv none("DISPLAY", std::nullopt);
    VexaGlobalHotkeyManager manager;
    EXPECT_FALSE(manager.registerHotkey({kK, kCmd}, [] {}).has_value());
    EXPECT_FALSE(manager.registerHotkey({kJ, kCmd}, [] {}).has_value());
    manager.unregisterAll();
}
