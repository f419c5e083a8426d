// Vault and image-utility actions over fake engines.

#include "DiskStudioTestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QThread>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

// Runs the view model's vault creation, image utilities and vault unlocking against a fake engine,
// and checks what a user would see and what the engine was asked to do. A test makes a fresh
// Studio, sets the fake's hooks and the panel answers before it starts the action, then waits for
// the returned future, or for the busy flag when the action returns none. After that it compares
// the log line, the toast and the calls the fake recorded. Where the moment between start and
// finish matters, the hook blocks until the test lets it go, so that the busy state can be looked
// at.
TEST(DiskStudioVault, TheSpecIsBuiltFromTheFieldsWithTheSizeKeptInRange)
{
    // The size set on the view model and the size the spec must carry. Sizes are held to 1 through
    // 4096: 0 and -5 both become 1, 10000 becomes 4096, and the two limits' inner values such as
    // 10 pass unchanged.
    struct Case {
        int sizeGB;
        int asked;
    } cases[] = {{0, 1}, {10, 10}, {4096, 4096}, {10000, 4096}, {-5, 1}};
    for (const Case& c : cases) {
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        // The spaces around the name are there on purpose: the spec must carry the name exactly as
        // typed, so trimming it on the way to the engine would fail the comparison below.
        vm.setVaultName(u"  Secrets "_s);
        vm.setVaultSizeGB(c.sizeGB);
        // Type and encryption are set as text and reach the engine as enum values: "UDRW" must
        // become udifDMG and "AES-128" must become aes128.
        vm.setVaultTypeText(u"UDRW"_s);
        vm.setVaultEncryptionText(u"AES-128"_s);
        vm.setVaultCaseSensitive(true);
        vm.setVaultDestinationURL(u"/srv/vaults"_s);
        ASSERT_TRUE(Studio::wait(vm.createVault(u"correct horse"_s)));
        // An assertion that stops the test, because the next check reads element 0.
        ASSERT_EQ(s.fake().vaultSpecs.size(), 1);
        EXPECT_EQ(s.fake().vaultSpecs[0],
                  DiskVaultSpec(u"  Secrets "_s, u"/srv/vaults"_s, c.asked, DiskVaultType::udifDMG,
                                DiskVaultEncryption::aes128, true))
            << c.sizeGB;
    }
}

// Crosses success and failure with both languages. A success message follows the language, while a
// failure shows the tool's own words unchanged in either one. No vault name is set here, so the
// expected file VexaVault.img comes from the default name.
TEST(DiskStudioVault, CreationOutcomes)
{
    for (const bool fails : {false, true}) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            vm.setVaultDestinationURL(u"/srv/vaults"_s);
            // The lambda names its return type because its body only throws: it would otherwise be
            // deduced as void and would not fit a hook that returns a path.
            if (fails)
                s.fake().onCreateVault = [](const DiskVaultSpec&, const QString&) -> QString {
                    throw DiskOperationError::vaultOperationFailed(u"hdiutil: create failed"_s);
                };
            SignalCount busy(&vm, &DiskStudioViewModel::isRunningVaultOpChanged);
            ASSERT_TRUE(Studio::wait(vm.createVault(u"correct horse"_s)));
            // One change when the flag goes up and one when it comes down. Reading the flag at the
            // end alone would also pass if it had never been raised.
            EXPECT_EQ(busy.size(), 2);
            EXPECT_FALSE(vm.isRunningVaultOp());
            if (fails) {
                EXPECT_EQ(vm.vaultLogOutput(), u"⚠️ hdiutil: create failed"_s);
                EXPECT_EQ(vm.toastMessage(), u"hdiutil: create failed"_s);
                EXPECT_TRUE(vm.toastIsError());
                // The file manager is asked to show a vault only when one was made.
                EXPECT_TRUE(s.revealed.isEmpty());
            } else {
                EXPECT_EQ(vm.vaultLogOutput(),
                          (language == VexaLanguage::en ? u"✅ Created encrypted vault: "_s
                                                        : u"✅ Şifreli kasa oluşturuldu: "_s) +
                              u"/srv/vaults/VexaVault.img"_s);
                EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en
                                                 ? u"Encrypted vault created."_s
                                                 : u"Şifreli kasa oluşturuldu."_s);
                EXPECT_FALSE(vm.toastIsError());
                EXPECT_EQ(s.revealed, QStringList{u"/srv/vaults/VexaVault.img"_s});
            }
        }
    }
}

// The gate keeps the first creation inside the engine, so the calls that follow are certain to
// meet a running operation.
TEST(DiskStudioVault, ASecondCreationWhileOneRunsIsRefusedQuietly)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate gate;
    s.fake().onCreateVault = [&](const DiskVaultSpec& spec, const QString&) {
        gate.wait();
        return spec.outputURL();
    };
    const QFuture<void> first = vm.createVault(u"correct horse"_s);
    // Checked with no wait in between: the flag must already be up when createVault returns, since
    // a second click could come right after it.
    EXPECT_TRUE(vm.isRunningVaultOp());
    // A refused call still hands back a future, one that is already finished, so a caller can wait
    // on it without hanging.
    EXPECT_TRUE(vm.createVault(u"another one"_s).isFinished());
    EXPECT_EQ(vm.toastMessage(), QString());
    // An answer is supplied although no panel may open. If one did open, it would return a real
    // path and the verify would go ahead, which the count at the end would catch.
    s.answers = {u"/srv/a.dmg"_s};
    vm.runImageUtility(u"verify"_s);
    EXPECT_TRUE(s.requests.empty()) << "no panel while a vault operation runs";
    // The gate has to open before the wait below, because the first creation cannot finish while
    // its hook is held. The checks above are EXPECTs for a related reason: none of them can leave
    // the test with the gate still shut.
    gate.open();
    ASSERT_TRUE(Studio::wait(first));
    EXPECT_EQ(s.fake().count(u"vault"_s), 1);
    EXPECT_EQ(s.fake().count(u"verify"_s), 0);
}

TEST(DiskStudioVault, ThePassphraseGoesNowhereButTheEngine)
{
    const QString passphrase = u"hunter2-very-secret"_s;
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    QString engineGot;
    // A tool that echoes what it was given in its complaint.
    s.fake().onCreateVault = [&](const DiskVaultSpec&, const QString& password) -> QString {
        // Kept so the test can tell that the engine received the real passphrase and not the
        // masked form.
        engineGot = password;
        throw DiskOperationError::vaultOperationFailed(u"bad input '"_s + password + u"'"_s);
    };
    ASSERT_TRUE(Studio::wait(vm.createVault(passphrase)));
    EXPECT_EQ(engineGot, passphrase);
    // The mask is six dots while this passphrase has 19 characters, so the message does not give
    // away its length either.
    EXPECT_EQ(vm.toastMessage(), u"bad input '••••••'"_s);
    EXPECT_FALSE(vm.vaultLogOutput().contains(passphrase));
    // Walking the meta-object covers a property added later without a change to this test.
    for (int i = 0; i < vm.metaObject()->propertyCount(); ++i) {
        const QMetaProperty property = vm.metaObject()->property(i);
        EXPECT_FALSE(property.read(&vm).toString().contains(passphrase)) << property.name();
    }
    // Searches for the front part only, so a passphrase that was cut short in the log would be
    // found as well.
    EXPECT_FALSE(vexa::test::readFile(s.logger.currentLogFilePath()).contains("hunter2"));
}

TEST(DiskStudioImageUtility, EachActionRunsItsOperationOnTheChosenImage)
{
    struct Case {
        QString action;
        QString image;
        // The call as the fake records it. For compress it also shows how the target is derived:
        // the last extension is dropped and ".img.gz" is added in the same folder, so photos.dmg
        // gives photos.img.gz, and raw, which has no extension, gives raw.img.gz.
        QString engineCall;
        // The line expected when the tool prints nothing. When it does print something, its own
        // text takes this line's place.
        QString emptyOutputLog;
    } cases[] = {
        {u"mount"_s, u"/srv/photos.dmg"_s, u"attach /srv/photos.dmg"_s,
         u"✅ Completed mount on photos.dmg"_s},
        {u"verify"_s, u"/srv/photos.dmg"_s, u"verify /srv/photos.dmg"_s,
         u"✅ Completed verify on photos.dmg"_s},
        {u"compact"_s, u"/srv/Vault.sparsebundle"_s, u"compact /srv/Vault.sparsebundle"_s,
         u"✅ Completed compact on Vault.sparsebundle"_s},
        {u"compress"_s, u"/srv/photos.dmg"_s, u"convert /srv/photos.dmg /srv/photos.img.gz UDZO"_s,
         u"✅ Completed compress on photos.dmg"_s},
        {u"compress"_s, u"/srv/Vault.sparsebundle"_s,
         u"convert /srv/Vault.sparsebundle /srv/Vault.img.gz UDZO"_s,
         u"✅ Completed compress on Vault.sparsebundle"_s},
        {u"compress"_s, u"/srv/raw"_s, u"convert /srv/raw /srv/raw.img.gz UDZO"_s,
         u"✅ Completed compress on raw"_s},
    };
    for (const Case& c : cases) {
        for (const bool withOutput : {false, true}) {
            SCOPED_TRACE(c.engineCall.toStdString());
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            s.answers = {c.image};
            if (withOutput)
                s.fake().onImageUtility = [](const QString&, const QString&) {
                    return u"hdiutil said so"_s;
                };
            // What the engine had been asked when the busy flag went up and when it came down.
            QList<QStringList> callsAtFlagChange;
            // A snapshot is taken at the moment of each change because the final list of calls
            // could not tell whether the rescan came before or after the flag dropped.
            QObject::connect(&vm, &DiskStudioViewModel::isRunningVaultOpChanged, &vm,
                             [&] { callsAtFlagChange << s.fake().calls(); });
            vm.runImageUtility(c.action);
            ASSERT_EQ(s.requests.size(), 1u);
            // The panel has to accept both kinds: a .dmg is a single file, while a .sparsebundle
            // is a folder on disk.
            EXPECT_EQ(s.requests[0].kind, DiskStudioFileRequest::Kind::fileOrFolder);
            // runImageUtility returns no future, so the busy flag is what tells the end. This
            // works because the flag is already up when the call returns; otherwise the wait would
            // end at once.
            ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isRunningVaultOp(); }));
            ASSERT_EQ(callsAtFlagChange.size(), 2);
            // Nothing had been asked of the engine yet when the flag went up.
            EXPECT_EQ(callsAtFlagChange[0], QStringList());
            EXPECT_EQ(callsAtFlagChange[1], (QStringList{c.engineCall, u"scan"_s, u"smart"_s}))
                << "a rescan before the flag clears";
            EXPECT_EQ(vm.vaultLogOutput(), withOutput ? u"hdiutil said so"_s : c.emptyOutputLog);
            EXPECT_EQ(vm.toastMessage(), u"Image operation succeeded."_s);
        }
    }
}

// One Studio goes through three situations in turn, so the counts and the recorded requests carry
// over from one to the next.
TEST(DiskStudioImageUtility, FailuresCancelsAndUnknownActions)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    // Turkish is set to show that the tool's error text is passed on as it is and not replaced by
    // a translated message.
    vm.setLanguage(VexaLanguage::tr);
    s.answers = {u"/srv/photos.dmg"_s};
    s.fake().onImageUtility = [](const QString&, const QString&) -> QString {
        throw DiskOperationError::vaultOperationFailed(u"hdiutil: verify failed"_s);
    };
    vm.runImageUtility(u"verify"_s);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isRunningVaultOp(); }));
    EXPECT_EQ(vm.vaultLogOutput(), u"⚠️ hdiutil: verify failed"_s);
    EXPECT_EQ(vm.toastMessage(), u"hdiutil: verify failed"_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(s.fake().count(u"scan"_s), 0) << "no rescan after a failure";

    // An empty optional stands for a panel closed without a choice.
    s.answers = {std::nullopt};
    vm.runImageUtility(u"mount"_s); // the panel is cancelled
    // No wait is needed: a cancelled panel starts no work, so the flag must be down as soon as the
    // call returns.
    EXPECT_FALSE(vm.isRunningVaultOp());
    EXPECT_EQ(s.fake().count(u"attach"_s), 0);

    // The verify and the cancelled mount each left a request here, so the list is emptied before
    // the check that no panel opens.
    s.requests.clear();
    vm.runImageUtility(u"format"_s);
    // Action names are matched by exact case: "mount" is known and "Mount" is not.
    vm.runImageUtility(u"Mount"_s);
    EXPECT_TRUE(s.requests.empty()) << "unknown actions are refused before any panel";
    EXPECT_FALSE(vm.isRunningVaultOp());
    // Compares the whole list, so it also shows that the failed verify and the cancelled panel
    // added no lines of their own.
    EXPECT_EQ(s.logLines(), (QStringList{u"warn vault Refused unknown image utility \"format\""_s,
                                         u"warn vault Refused unknown image utility \"Mount\""_s}));
}

TEST(DiskStudioVault, TheDestinationPanelChoosesAFolder)
{
    Studio s;
    // Answers are used in order: the first panel is cancelled and must leave the folder alone, the
    // second one picks a folder.
    s.answers = {std::nullopt, u"/srv/vaults"_s};
    const QString before = s.vm().vaultDestinationURL();
    s.vm().pickVaultDestinationFolder();
    EXPECT_EQ(s.vm().vaultDestinationURL(), before);
    s.vm().pickVaultDestinationFolder();
    EXPECT_EQ(s.vm().vaultDestinationURL(), u"/srv/vaults"_s);
    ASSERT_EQ(s.requests.size(), 2u);
    EXPECT_EQ(s.requests[0].kind, DiskStudioFileRequest::Kind::folder);
}

namespace {

// A file that starts like an encrypted container, under whatever name.
QString encryptedLookingImage(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    // The six bytes that open a LUKS header, then zeros up to 4096 bytes in all. That is enough to
    // be recognised as encrypted, but it is no container that could really be opened.
    vexa::test::writeFile(path, QByteArray("LUKS\xba\xbe", 6) + QByteArray(4090, '\0'));
    return path;
}

} // namespace

TEST(DiskStudioVaultOpening, AnEncryptedImageAsksForItsPassphraseInsteadOfAttaching)
{
    QTemporaryDir dir;
    // Three different extensions with the same content: the decision to ask for a passphrase must
    // come from the file's first bytes and not from its name.
    for (const QString name : {u"Belgeler.sparsebundle"_s, u"backup.dmg"_s, u"disk.img"_s}) {
        SCOPED_TRACE(name.toStdString());
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        const QString image = encryptedLookingImage(dir, name);
        s.answers = {image};
        vm.runImageUtility(u"mount"_s);
        // Read without a wait, so the sheet has to be up by the time runImageUtility returns.
        EXPECT_TRUE(vm.showVaultPassphraseSheet());
        EXPECT_EQ(vm.vaultPassphraseImagePath(), image);
        EXPECT_FALSE(vm.vaultPassphraseRejected());
        EXPECT_FALSE(vm.isRunningVaultOp());
        EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::vaults);
        EXPECT_EQ(s.fake().calls(), QStringList()) << "nothing is attached without a passphrase";

        vm.cancelVaultPassphrase();
        EXPECT_FALSE(vm.showVaultPassphraseSheet());
        EXPECT_EQ(vm.vaultPassphraseImagePath(), QString());
    }
    // Verify, compact and compress work on the encrypted file as it is.
    Studio s;
    // A new Studio, so the count of verify calls starts from zero.
    s.answers = {encryptedLookingImage(dir, u"v.dmg"_s)};
    s.vm().runImageUtility(u"verify"_s);
    EXPECT_FALSE(s.vm().showVaultPassphraseSheet());
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isRunningVaultOp(); }));
    EXPECT_EQ(s.fake().count(u"verify"_s), 1);
}

TEST(DiskStudioVaultOpening, UnlockOutcomes)
{
    QTemporaryDir dir;
    const QString passphrase = u"doğru parola"_s;
    // The answers an engine can give to an unlock: no value means a wrong passphrase, an empty
    // string means opened with nothing to say, a text means opened with that output, and an
    // exception means the tool failed for another reason.
    enum class Engine { wrong, opensQuietly, opensWithOutput, fails };
    struct Case {
        const char* what;
        Engine engine;
        // True only for a wrong passphrase, where the user can try again. A tool failure closes
        // the sheet too and is told in the log and the toast instead.
        bool sheetStays;
        QString log;
        QString toast;
        bool toastIsError;
        int rescans;
    } cases[] = {
        {"wrong passphrase", Engine::wrong, true, {}, {}, false, 0},
        {"opened", Engine::opensQuietly, false, u"✅ Mounted Belgeler.sparsebundle"_s,
         u"Vault unlocked and mounted."_s, false, 1},
        {"opened, the tool's output", Engine::opensWithOutput, false,
         u"/dev/mapper/x\t\t/media/B"_s, u"Vault unlocked and mounted."_s, false, 1},
        {"the tool fails and echoes the passphrase", Engine::fails, false,
         u"⚠️ cannot mount the image: ••••••"_s,
         u"cannot mount the image: ••••••"_s, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        QStringList engineGot;
        s.fake().onUnlock = [&, engine = c.engine](const QString&,
                                                   const QString& given) -> std::optional<QString> {
            engineGot << given;
            switch (engine) {
            case Engine::wrong:
                return std::nullopt;
            case Engine::opensQuietly:
                return QString();
            case Engine::opensWithOutput:
                return u"/dev/mapper/x\t\t/media/B"_s;
            case Engine::fails:
                // Leaves the switch for the throw below it, whose message repeats the passphrase
                // so that the masking is put to the test.
                break;
            }
            throw DiskOperationError::vaultOperationFailed(u"cannot mount the image: "_s + given);
        };
        const QString image = encryptedLookingImage(dir, u"Belgeler.sparsebundle"_s);
        vm.openEncryptedImage(image);
        // The future must finish even though nothing is tried.
        EXPECT_TRUE(Studio::wait(vm.unlockVaultImage({}))) << "an empty passphrase tries nothing";
        EXPECT_EQ(s.fake().count(u"unlock"_s), 0);

        ASSERT_TRUE(Studio::wait(vm.unlockVaultImage(passphrase)));
        // Exactly one entry, which also confirms that the empty attempt never reached the engine.
        EXPECT_EQ(engineGot, QStringList{passphrase});
        // The unlock has to be the first call of all, so no plain attach or scan came before it.
        EXPECT_EQ(s.fake().calls().first(), u"unlock "_s + image);
        EXPECT_EQ(vm.showVaultPassphraseSheet(), c.sheetStays);
        // The same column serves both checks: the rejected mark is set exactly when the sheet
        // stays open.
        EXPECT_EQ(vm.vaultPassphraseRejected(), c.sheetStays);
        EXPECT_EQ(vm.vaultLogOutput(), c.log);
        EXPECT_EQ(vm.toastMessage(), c.toast);
        EXPECT_EQ(vm.toastIsError(), c.toastIsError);
        EXPECT_EQ(s.fake().count(u"scan"_s), c.rescans) << "the drives list shows a mounted vault";
        EXPECT_FALSE(vm.isRunningVaultOp());
        // Repeated for every outcome. After a wrong passphrase the sheet is still open, and even
        // then the rejected text must not be readable from a property.
        for (int i = 0; i < vm.metaObject()->propertyCount(); ++i) {
            const QMetaProperty property = vm.metaObject()->property(i);
            EXPECT_FALSE(property.read(&vm).toString().contains(passphrase)) << property.name();
        }
    }
}

TEST(DiskStudioVaultOpening, ASecondTryAfterAWrongPassphraseOpensTheVault)
{
    QTemporaryDir dir;
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().onUnlock = [](const QString&, const QString& given) -> std::optional<QString> {
        if (given != u"right one"_s)
            return std::nullopt;
        return QString();
    };
    vm.openEncryptedImage(encryptedLookingImage(dir, u"k.img"_s));
    ASSERT_TRUE(Studio::wait(vm.unlockVaultImage(u"wrong one"_s)));
    EXPECT_TRUE(vm.vaultPassphraseRejected());
    // The image is not opened again in between: the rejected sheet keeps its path, and a new try
    // needs only the passphrase.
    ASSERT_TRUE(Studio::wait(vm.unlockVaultImage(u"right one"_s)));
    EXPECT_FALSE(vm.showVaultPassphraseSheet());
    EXPECT_FALSE(vm.vaultPassphraseRejected());
    EXPECT_EQ(s.fake().count(u"unlock"_s), 2);

    // A sheet cancelled while its try runs stays closed whatever the answer.
    Gate gate;
    // Replaced while no unlock is running. The new hook blocks first and then reports a wrong
    // passphrase, the answer that would normally mark the sheet as rejected.
    s.fake().onUnlock = [&](const QString&, const QString&) -> std::optional<QString> {
        gate.wait();
        return std::nullopt;
    };
    // The file written for the first half is still in the temporary folder, so only its path is
    // needed.
    vm.openEncryptedImage(dir.filePath(u"k.img"_s));
    const QFuture<void> running = vm.unlockVaultImage(u"late"_s);
    // Comes between the start of the try and its answer, so the late rejection arrives when its
    // sheet is already gone.
    vm.cancelVaultPassphrase();
    gate.open();
    ASSERT_TRUE(Studio::wait(running));
    EXPECT_FALSE(vm.showVaultPassphraseSheet());
    EXPECT_FALSE(vm.vaultPassphraseRejected());
}

// The vault folder: the documents folder the desktop names (a fresh account may not have it
// yet: the engine makes it), and once chosen, the user's choice at every later start.
TEST(DiskStudioVault, TheDestinationIsTheDesktopsDocumentsFolderThenTheUsersChoice)
{
    Studio s;
    const QString home = QDir::homePath();
    EXPECT_EQ(s.vm().vaultDestinationURL(), home + u"/Documents"_s);
    EXPECT_FALSE(QFileInfo::exists(home + u"/Documents"_s)) << "nothing made before a create";

    // A Turkish desktop names its documents folder in its user-dirs file.
    ASSERT_TRUE(QDir().mkpath(home + u"/.config"_s));
    QFile dirs(home + u"/.config/user-dirs.dirs"_s);
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // $HOME is written literally, as such a file has it. The view model must expand it, which
    // gives the home folder followed by /Belgeler.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n");
    // Closing writes out the buffered text, so the view model made next reads the complete line.
    dirs.close();
    // A newly built view model stands for a later start of the app: it works out its folder
    // afresh, from the settings and files it finds.
    EXPECT_EQ(DiskStudioViewModel(DiskStudioServices{}).vaultDestinationURL(),
              home + u"/Belgeler"_s);

    // The choice must be stored by the time the setter returns, since another view model looks for
    // it on the next line. It also wins over the documents folder named in the file, which is
    // still there.
    s.vm().setVaultDestinationURL(u"/srv/vaults"_s);
    EXPECT_EQ(DiskStudioViewModel(DiskStudioServices{}).vaultDestinationURL(), u"/srv/vaults"_s);
}

TEST(DiskStudioVault, NewWorkClearsTheLastResultLine)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    vm.setVaultDestinationURL(u"/srv/vaults"_s);
    s.fake().onCreateVault = [](const DiskVaultSpec&, const QString&) -> QString {
        throw DiskOperationError::vaultOperationFailed(u"no room"_s);
    };
    ASSERT_TRUE(Studio::wait(vm.createVault(u"correct horse"_s)));
    // The starting point of the test: without an old error on the line, its clearing could not be
    // observed.
    ASSERT_EQ(vm.vaultLogOutput(), u"⚠️ no room"_s);
    QStringList seen;
    // Connected only after the failed run, so the list holds the changes of the second creation
    // alone.
    QObject::connect(&vm, &DiskStudioViewModel::vaultLogOutputChanged,
                     [&] { seen << vm.vaultLogOutput(); });
    s.fake().onCreateVault = [](const DiskVaultSpec& spec, const QString&) {
        return spec.outputURL();
    };
    ASSERT_TRUE(Studio::wait(vm.createVault(u"correct horse"_s)));
    EXPECT_EQ(seen,
              (QStringList{QString(), u"✅ Created encrypted vault: /srv/vaults/VexaVault.img"_s}))
        << "the old error goes when the new work starts";
}

// The one toast of a creation says the vault was made, and where it is when no file manager
// could show it: a second toast would hide the first.
TEST(DiskStudioVault, AFileManagerThatCannotOpenIsSaidInTheSameToast)
{
    Studio s;
    s.revealSucceeds = false;
    s.vm().setVaultDestinationURL(u"/srv/vaults"_s);
    // Every change is recorded because the final message could not show that an earlier toast had
    // been overwritten.
    QStringList toasts;
    QObject::connect(&s.vm(), &DiskStudioViewModel::toastMessageChanged,
                     [&] { toasts << s.vm().toastMessage(); });
    ASSERT_TRUE(Studio::wait(s.vm().createVault(u"correct horse"_s)));
    EXPECT_EQ(s.revealed, QStringList{u"/srv/vaults/VexaVault.img"_s});
    // The vault exists, so a file manager that would not open does not turn the result into an
    // error.
    EXPECT_FALSE(s.vm().toastIsError());
    EXPECT_EQ(toasts, QStringList{u"Encrypted vault created. No file manager could be opened. The "
                                  u"location is: /srv/vaults/VexaVault.img"_s});
}

// The steps the tool names show while the vault is made; none is left up afterwards, and an
// image utility (which names none) shows the plain busy line.
TEST(DiskStudioVault, TheStepsOfACreationShowWhileItRuns)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    vm.setVaultDestinationURL(u"/srv/vaults"_s);
    s.fake().vaultPhases = {VaultCreatePhase::fileSystem, VaultCreatePhase::encrypting};
    // Atomic because the test sets it while the hook reads it on another thread.
    std::atomic<bool> release = false;
    s.fake().onCreateVault = [&](const DiskVaultSpec& spec, const QString&) {
        // Holds the creation after its steps were named. Without this pause the last step could be
        // cleared before the test had a chance to see it.
        while (!release)
            QThread::msleep(5);
        return spec.outputURL();
    };
    QList<std::optional<VaultCreatePhase>> seen;
    QObject::connect(&vm, &DiskStudioViewModel::vaultCreatePhaseChanged,
                     [&] { seen.append(vm.vaultCreatePhase()); });
    const QFuture<void> done = vm.createVault(u"correct horse"_s);
    // An EXPECT and not an ASSERT: leaving here would skip the release below, and the hook would
    // go on looping over a variable that no longer exists.
    EXPECT_TRUE(
        Studio::waitUntil([&] { return vm.vaultCreatePhase() == VaultCreatePhase::encrypting; }));
    EXPECT_TRUE(vm.isRunningVaultOp());
    release = true;
    ASSERT_TRUE(Studio::wait(done));
    // Each step is announced once and in the order the engine gave it, and the closing empty value
    // takes the last one down.
    EXPECT_EQ(seen, (QList<std::optional<VaultCreatePhase>>{
                        VaultCreatePhase::fileSystem, VaultCreatePhase::encrypting, std::nullopt}));
    EXPECT_FALSE(vm.vaultCreatePhase());
}
