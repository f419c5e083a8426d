// vexadisk: URL commands and suite commands: where each one leads.

#include "DiskStudioTestKit.h"

#include "App/DiskOpenRoute.h"

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// What a command did, compared against what it should have done.
struct Effect {
    // A case fills these fields in declaration order and may stop early; whatever it leaves out
    // keeps its default and is still checked. So {1, Kind::vaults} expects one studio request, the
    // vaults tab, both targets untouched, no engine call and no toast.
    int studioRequests = 0;
    DiskWorkspaceTab tab = DiskWorkspaceTab::drives;
    // The default must equal the path that expectEffect sets before the command, so that a case
    // which leaves it alone asserts that the target was kept.
    QString lockTarget = u"/srv/share"_s;
    QString benchmarkTarget; // empty: the home folder, unchanged
    // The whole list in call order, not a subset: one extra call or a swapped pair fails the case.
    QStringList engineCalls;
    QString toast;
};

// A studio whose lock target and speed-test volume are already set, counting the studio
// requests; runs `command` and compares the outcome.
void expectEffect(const std::function<void(DiskStudioViewModel&)>& command, const Effect& effect,
                  VexaLanguage language = VexaLanguage::en)
{
    // A new studio for each run, so calls, toasts and targets of one case cannot leak into the
    // next.
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    vm.setLanguage(language);
    int requests = 0;
    vm.setOnOpenStudioRequested([&] { ++requests; });
    // Set before the command runs, so a command without a path has a known target to fall back on
    // and a refused one has something to leave unchanged.
    vm.setLockTargetPath(u"/srv/share"_s);
    vm.setBenchmarkVolumeName(u"Old"_s);
    command(vm);
    // Polls for up to five seconds, because the engine calls may arrive after the command has
    // returned.
    EXPECT_TRUE(Studio::waitUntil([&] { return s.fake().calls() == effect.engineCalls; }, 5000))
        << "engine calls: " << s.fake().calls().join(u" | "_s).toStdString();
    // The result is dropped on purpose: if the toast never matches, the comparison further down
    // fails and prints both texts.
    Studio::waitUntil([&] { return vm.toastMessage() == effect.toast; }, 5000);
    // The state below is read only once the scans and the hash have ended, so that no running work
    // can still change it.
    EXPECT_TRUE(Studio::waitUntil(
        [&] { return !vm.isScanningDisks() && !vm.isScanningLocks() && !vm.isComputingHash(); }));
    EXPECT_EQ(requests, effect.studioRequests);
    EXPECT_EQ(vm.activeTab(), effect.tab);
    EXPECT_EQ(vm.lockTargetPath(), effect.lockTarget);
    // The home folder belongs to the studio made above, so a case cannot know its path and leaves
    // the field empty instead.
    EXPECT_EQ(vm.benchmarkTargetPath(),
              effect.benchmarkTarget.isEmpty() ? s.home.path() : effect.benchmarkTarget);
    EXPECT_EQ(vm.benchmarkVolumeName(), u"Old"_s) << "a command never renames the volume";
    EXPECT_EQ(vm.toastMessage(), effect.toast);
    EXPECT_FALSE(vm.isBenchmarking()) << "no command starts a speed test";
}

} // namespace

// Each of these commands asks for the studio exactly once, even when its path is refused. A
// refusal stays on the drives tab, keeps both targets, calls no engine and quotes the path in the
// toast. A missing path and an empty one differ: locks without a path scans the current target,
// locks with an empty path clears it and scans nothing, and a benchmark with an empty path is
// refused.
TEST(DiskStudioURLCommands, EachCommandBringsTheStudioForwardAndLeadsToItsWorkspace)
{
    using Kind = DiskWorkspaceTab;
    // The flasher rows show the order of work: the image is inspected first and hashed only if
    // that succeeds, so the missing image ends with one call and the error as toast.
    struct Case {
        const char* what;
        DiskURLCommand command;
        Effect effect;
    } cases[] = {
        {"refresh",
         DiskURLCommand::refresh(),
         {1, Kind::drives, u"/srv/share"_s, {}, {u"scan"_s, u"smart"_s}, {}}},
        {"eject all",
         DiskURLCommand::ejectAll(),
         {1, Kind::drives, u"/srv/share"_s, {}, {u"ejectAll"_s}, u"No external drives mounted."_s}},
        {"vaults", DiskURLCommand::openVaults(), {1, Kind::vaults}},
        {"locks with a path",
         DiskURLCommand::inspectLocks(u"/media/USB"_s),
         {1, Kind::locks, u"/media/USB"_s, {}, {u"locks /media/USB"_s}, {}}},
        {"locks without a path",
         DiskURLCommand::inspectLocks(),
         {1, Kind::locks, u"/srv/share"_s, {}, {u"locks /srv/share"_s}, {}}},
        {"locks with an empty path",
         DiskURLCommand::inspectLocks(QString()),
         {1, Kind::locks, QString(), {}, {}, {}}},
        {"locks with a relative path",
         DiskURLCommand::inspectLocks(u"media/USB"_s),
         {1, Kind::drives, u"/srv/share"_s, {}, {}, u"Path must be absolute: media/USB"_s}},
        {"benchmark with a path",
         DiskURLCommand::openBenchmark(u"/media/FAST"_s),
         {1, Kind::benchmark, u"/srv/share"_s, u"/media/FAST"_s, {}, {}}},
        {"benchmark without a path", DiskURLCommand::openBenchmark(), {1, Kind::benchmark}},
        {"benchmark with a relative path",
         DiskURLCommand::openBenchmark(u"./fast"_s),
         {1, Kind::drives, u"/srv/share"_s, {}, {}, u"Path must be absolute: ./fast"_s}},
        {"benchmark with an empty path",
         DiskURLCommand::openBenchmark(QString()),
         {1, Kind::drives, u"/srv/share"_s, {}, {}, u"Path must be absolute: "_s}},
        {"flasher with an image",
         DiskURLCommand::openFlasher(u"/images/ubuntu.iso"_s),
         {1,
          Kind::flasher,
          u"/srv/share"_s,
          {},
          {u"inspect /images/ubuntu.iso"_s, u"hash /images/ubuntu.iso"_s},
          {}}},
        {"flasher with a missing image",
         DiskURLCommand::openFlasher(u"/images/missing.iso"_s),
         {1,
          Kind::flasher,
          u"/srv/share"_s,
          {},
          {u"inspect /images/missing.iso"_s},
          u"No such image"_s}},
        {"flasher without an image", DiskURLCommand::openFlasher(), {1, Kind::flasher}},
        {"flasher with a relative image",
         DiskURLCommand::openFlasher(u"ubuntu.iso"_s),
         {1, Kind::drives, u"/srv/share"_s, {}, {}, u"Path must be absolute: ubuntu.iso"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectEffect([&](DiskStudioViewModel& vm) { vm.handleURLCommand(c.command); }, c.effect);
    }
    // The table above runs in English, the helper's default; this run checks that a refusal is
    // worded in the studio's language.
    SCOPED_TRACE("refused, Turkish");
    expectEffect(
        [](DiskStudioViewModel& vm) {
            // A leading tilde is not expanded, so this path counts as relative.
            vm.handleURLCommand(DiskURLCommand::inspectLocks(u"~/USB"_s));
        },
        {1, DiskWorkspaceTab::drives, u"/srv/share"_s, {}, {}, u"Yol mutlak olmalıdır: ~/USB"_s},
        VexaLanguage::tr);
}

// Percent escapes must be decoded before the path is used: %2Fmedia%2FMy%20Stick becomes /media/My
// Stick, both as lock target and in the engine call.
TEST(DiskStudioURLCommands, ParsedURLsArriveAsTheirCommands)
{
    // The road from a URL the desktop hands over to the workspace it opens.
    const auto command =
        DiskURLCommand::parse(QUrl(u"vexadisk://locks?path=%2Fmedia%2FMy%20Stick"_s));
    // Stops here if the parse gave nothing, since the lambda below dereferences the result.
    ASSERT_TRUE(command);
    expectEffect(
        [&](DiskStudioViewModel& vm) { vm.handleURLCommand(*command); },
        {1, DiskWorkspaceTab::locks, u"/media/My Stick"_s, {}, {u"locks /media/My Stick"_s}, {}});
}

// Unlike the URL commands, refresh and eject all leave the studio where it is, with zero requests.
// An empty payload counts as none, so the lock target is kept and scanned, while a relative one is
// still refused. The flasher and the benchmark open without touching their payload.
TEST(DiskStudioSuiteCommands, EachDiskKindLeadsToItsWorkspace)
{
    using Kind = DiskWorkspaceTab;
    // Leaving the payload out gives an empty optional, while QString() gives a present but empty
    // text; the locks rows need both forms.
    const auto envelope = [](VexaSuiteCommandKind kind, std::optional<QString> payload = {}) {
        return VexaSuiteCommandEnvelope::make(kind, VexaSuiteApp::vexaDisk, VexaSuiteApp::vexaDisk,
                                              std::nullopt, std::nullopt, std::move(payload));
    };
    // The last row, {0}, expects nothing at all to happen for a kind that is not a disk command,
    // even though it carries an absolute path.
    struct Case {
        const char* what;
        VexaSuiteCommandEnvelope envelope;
        Effect effect;
    } cases[] = {
        {"refresh, in the background",
         envelope(VexaSuiteCommandKind::diskRefreshDrives),
         {0, Kind::drives, u"/srv/share"_s, {}, {u"scan"_s, u"smart"_s}, {}}},
        {"eject all, in the background",
         envelope(VexaSuiteCommandKind::diskEjectAllExternal),
         {0, Kind::drives, u"/srv/share"_s, {}, {u"ejectAll"_s}, u"No external drives mounted."_s}},
        {"locks with a payload",
         envelope(VexaSuiteCommandKind::diskInspectLocks, u"/media/USB"_s),
         {1, Kind::locks, u"/media/USB"_s, {}, {u"locks /media/USB"_s}, {}}},
        {"locks with an empty payload keep the target",
         envelope(VexaSuiteCommandKind::diskInspectLocks, QString()),
         {1, Kind::locks, u"/srv/share"_s, {}, {u"locks /srv/share"_s}, {}}},
        {"locks without a payload",
         envelope(VexaSuiteCommandKind::diskInspectLocks),
         {1, Kind::locks, u"/srv/share"_s, {}, {u"locks /srv/share"_s}, {}}},
        {"locks with a relative payload",
         envelope(VexaSuiteCommandKind::diskInspectLocks, u"../etc"_s),
         {1, Kind::drives, u"/srv/share"_s, {}, {}, u"Path must be absolute: ../etc"_s}},
        {"flasher, payload unused",
         envelope(VexaSuiteCommandKind::diskOpenFlasher, u"/images/ubuntu.iso"_s),
         {1, Kind::flasher}},
        {"benchmark, payload unused",
         envelope(VexaSuiteCommandKind::diskOpenBenchmark, u"/media/FAST"_s),
         {1, Kind::benchmark}},
        {"another app's kind", envelope(VexaSuiteCommandKind::ramThawAll, u"/x"_s), {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectEffect([&](DiskStudioViewModel& vm) { vm.handleSuiteCommand(c.envelope); }, c.effect);
    }
}

TEST(DiskStudioFlashImage, ThePanelOffersOneImageFileOfTheKnownKinds)
{
    Studio s;
    // One answer for each time the panel is asked, in order: first cancelled, then a chosen file.
    s.answers = {std::nullopt, u"/images/ubuntu.iso"_s};
    s.vm().pickFlashImageFile();
    EXPECT_FALSE(s.vm().isComputingHash()) << "nothing chosen, nothing read";
    EXPECT_FALSE(s.vm().selectedFlashImage());
    s.vm().pickFlashImageFile();
    // The chosen image is hashed in the background, so the test waits for that to end before it
    // reads the selection.
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isComputingHash(); }));
    ASSERT_TRUE(s.vm().selectedFlashImage());
    EXPECT_EQ(s.vm().selectedFlashImage()->url, u"/images/ubuntu.iso"_s);
    // The cancelled pick counts as a request too, hence two; the assertion also guards the
    // indexing below.
    ASSERT_EQ(s.requests.size(), 2u);
    EXPECT_EQ(s.requests[0].kind, DiskStudioFileRequest::Kind::file);
    EXPECT_EQ(s.requests[0].extensions, DiskOpenRoute::flashImageExtensions());
    // Checked by name as well, because the comparison above would still pass if the shared list
    // lost this entry.
    EXPECT_TRUE(s.requests[0].extensions.contains(u"img.gz"_s)) << "the app's own packed copy";
}
