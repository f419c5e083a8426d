/*
 * Checks the rules and words behind the vault screens by calling the free functions of the
 * VaultsPresenter namespace directly, with no window, view model or application object. Most tests
 * walk a table whose rows pair inputs with the expected result, and print the row's inputs when it
 * fails. Nothing is shared between tests, so they can run in any order. Texts are compared word
 * for word in English and Turkish, so a change of wording in the presenter has to be made here
 * too.
 */
#include "Views/Presenters/VaultsPresenter.h"

#include <gtest/gtest.h>

using namespace VaultsPresenter;

// The length has to match what a user would count on screen, because the minimum passphrase length
// is measured with it. Counting bytes, UTF-16 units or code points would each fail some row.
TEST(VaultsPresenter, PerceivedLengthCountsGraphemeClusters)
{
    // The family row shows the widest gap: three emoji and two joiners are five code points and
    // eight UTF-16 units, yet the expected length is 1. The escaped rows spell out UTF-8 bytes, so
    // they must go through fromUtf8 to become the intended characters.
    const std::pair<const char*, int> rows[] = {
        {"", 0},
        {"abcdef", 6},
        {"şifreğ", 6},
        {"e\xCC\x81", 1},                             // e + combining acute accent
        {"\xF0\x9F\x98\x80", 1},                      // one emoji (a surrogate pair)
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},      // thumbs up with a skin tone
        {"\xF0\x9F\x87\xB9\xF0\x9F\x87\xB7", 1},      // a flag: two regional indicators
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1}, // ZWJ family
        {"a\r\nb", 3},                                // CR LF is one character
    };
    for (const auto& [text, length] : rows)
        EXPECT_EQ(perceivedLength(QString::fromUtf8(text)), length) << text;
}

// Create is enabled only when the passphrase has at least six perceived characters, the
// confirmation is identical and no operation is running.
TEST(VaultsPresenter, CreateEnableRule)
{
    const QString sixEmoji = QString::fromUtf8("😀😀😀😀😀😀");
    // Each thumbs up carries a skin tone, so counting code points would give ten and pass the
    // minimum of six. Counted as perceived characters there are five, and the button stays
    // disabled.
    const QString fiveEmojiOneSplit = QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽");
    struct Row {
        QString passphrase;
        QString confirmation;
        bool running;
        bool enabled;
    };
    // The first two rows pin the boundary: five characters are refused, six accepted. The "Secret"
    // and "secret " rows show that the comparison neither folds case nor trims spaces. Two empty
    // fields match each other but still fail on length.
    const Row rows[] = {
        {QStringLiteral("12345"), QStringLiteral("12345"), false, false},
        {QStringLiteral("123456"), QStringLiteral("123456"), false, true},
        {QStringLiteral("Secret"), QStringLiteral("secret"), false, false},
        {QStringLiteral("secret "), QStringLiteral("secret"), false, false},
        {QStringLiteral("123456"), QStringLiteral("123456"), true, false},
        {sixEmoji, sixEmoji, false, true},
        // Ten UTF-16 code units, but five characters.
        {fiveEmojiOneSplit, fiveEmojiOneSplit, false, false},
        {QString(), QString(), false, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(canCreateVault(row.passphrase, row.confirmation, row.running), row.enabled)
            << row.passphrase.toStdString() << " / " << row.confirmation.toStdString();
}

TEST(VaultsPresenter, UtilityButtonsInOrderWithTheirActionWords)
{
    const QList<UtilityButton> en = utilityButtons(VexaLanguage::en);
    const QList<UtilityButton> tr = utilityButtons(VexaLanguage::tr);
    // These must be ASSERTs: the loop and the checks after it index up to 3, so a shorter list has
    // to end the test here.
    ASSERT_EQ(en.size(), 4);
    ASSERT_EQ(tr.size(), 4);
    const char* words[] = {"mount", "verify", "compact", "compress"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(en[i].action, QString::fromUtf8(words[i]));
        // The action word identifies the button to code, so it and the symbol stay the same in
        // every language tested; only the visible text is translated.
        EXPECT_EQ(tr[i].action, en[i].action);
        EXPECT_EQ(tr[i].symbol, en[i].symbol);
        EXPECT_NE(tr[i].text, en[i].text);
    }
    EXPECT_EQ(en[3].text, QString::fromUtf8("Convert to Compressed Image (gzip)…"));
    EXPECT_EQ(tr[0].text, QString::fromUtf8("IMG / ISO / Kasa Bağla…"));
}

// While an operation runs the view model takes no second one: every utility button is shown
// disabled then, and enabled again once it ends.
TEST(VaultsPresenter, UtilityButtonsAreDisabledWhileAnOperationRuns)
{
    const struct {
        bool running;
        bool enabled;
    } rows[] = {{false, true}, {true, false}};
    // Both languages are walked for each state, so a flag dropped in one language's list would
    // show up.
    for (const auto& row : rows) {
        EXPECT_EQ(canRunImageUtility(row.running), row.enabled) << row.running;
        for (VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr})
            for (const UtilityButton& button : utilityButtons(language, row.running))
                EXPECT_EQ(button.isEnabled, row.enabled)
                    << button.action.toStdString() << " running " << row.running;
    }
}

// The first string of a choice is the raw value and stays the same across languages; the second is
// the label. Comparing whole lists also fixes the order in which the choices are offered.
TEST(VaultsPresenter, ChoicesCarryTheRawValuesTheViewModelTakes)
{
    const QList<Choice> types = {
        {QStringLiteral("SPARSEBUNDLE"), QStringLiteral("LUKS2 Sparse File (Dynamic)")},
        {QStringLiteral("UDRW"), QStringLiteral("Fixed LUKS2 File")}};
    EXPECT_EQ(containerTypeChoices(VexaLanguage::en), types);
    const QList<Choice> turkish = {
        {QStringLiteral("SPARSEBUNDLE"), QString::fromUtf8("LUKS2 Seyrek Dosya (Dinamik)")},
        {QStringLiteral("UDRW"), QString::fromUtf8("Sabit Boyutlu LUKS2 Dosyası")}};
    EXPECT_EQ(containerTypeChoices(VexaLanguage::tr), turkish);
    // Cipher names are not translated: the function takes no language, and value and label are
    // equal.
    const QList<Choice> ciphers = {{QStringLiteral("AES-256"), QStringLiteral("AES-256")},
                                   {QStringLiteral("AES-128"), QStringLiteral("AES-128")}};
    EXPECT_EQ(encryptionChoices(), ciphers);
}

TEST(VaultsPresenter, UnlockSheetRules)
{
    // Any non-empty passphrase enables Unlock, even three spaces, so nothing is trimmed. Unlike
    // creation there is no minimum, but a running operation still disables the button.
    struct Row {
        const char* passphrase;
        bool running;
        bool enabled;
    } rows[] = {
        {"", false, false},
        {"a", false, true}, // the image judges the passphrase, not a length rule
        {"   ", false, true},
        {"doğru parola", true, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(canUnlockVault(QString::fromUtf8(row.passphrase), row.running), row.enabled)
            << row.passphrase << " running=" << row.running;

    EXPECT_EQ(unlockErrorText(false, VexaLanguage::en), QString());
    EXPECT_EQ(unlockErrorText(true, VexaLanguage::en),
              QString::fromUtf8("Wrong passphrase — this vault did not open. Try again."));
    EXPECT_EQ(unlockErrorText(true, VexaLanguage::tr),
              QString::fromUtf8("Parola yanlış — kasa açılmadı. Yeniden deneyin."));
}

TEST(VaultsPresenter, BusyLineNamesTheStepOfACreation)
{
    // With no phase known, the general "Working…" line is expected in place of a step's name.
    struct Case {
        std::optional<VaultCreatePhase> phase;
        VexaLanguage language;
        const char* text;
    } cases[] = {
        {std::nullopt, VexaLanguage::en, "Working… this can take a minute."},
        {std::nullopt, VexaLanguage::tr, "Çalışıyor… bu bir dakika sürebilir."},
        {VaultCreatePhase::fileSystem, VexaLanguage::en, "Making the file system…"},
        {VaultCreatePhase::fileSystem, VexaLanguage::tr, "Dosya sistemi oluşturuluyor…"},
        {VaultCreatePhase::encrypting, VexaLanguage::en, "Encrypting the vault…"},
        {VaultCreatePhase::encrypting, VexaLanguage::tr, "Kasa şifreleniyor…"},
        {VaultCreatePhase::keyDerivation, VexaLanguage::en,
         "Securing the key with your passphrase…"},
        {VaultCreatePhase::keyDerivation, VexaLanguage::tr, "Anahtar parolanızla korunuyor…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultsPresenter::busyText(c.phase, c.language), QString::fromUtf8(c.text))
            << c.text;
}

// A sparse vault made by a normal user, or on a kernel without device-mapper, is encrypted in
// place, which writes every block: the form says before Create that it takes its whole size at
// once, and why. Made as root through device-mapper it stays sparse, and a fixed image takes its
// size by its very name: nothing to say.
TEST(VaultsPresenter, AllocationNoteSaysWhenASparseVaultTakesItsWholeSize)
{
    // The sizes 10 and 64 show that the number in the note comes from the argument. When both
    // reasons apply, as in the row with neither root nor device-mapper, the kernel reason wins,
    // since advice to use root would be false there. An empty note means there is nothing to show.
    const struct {
        DiskVaultType type;
        int sizeGB;
        bool asRoot;
        bool deviceMapper;
        VexaLanguage language;
        const char* note;
    } cases[] = {
        {DiskVaultType::sparseBundle, 10, false, true, VexaLanguage::en,
         "Made without administrator rights, a sparse vault takes its full 10 GB on the disk at "
         "once: it is encrypted in place, which writes every block. Only root keeps it sparse."},
        {DiskVaultType::sparseBundle, 64, false, true, VexaLanguage::tr,
         "Yönetici yetkisi olmadan oluşturulan seyrek kasa diskte hemen tam 64 GB yer kaplar: "
         "yerinde şifrelenir ve bu her bloğu yazar. Yalnızca root ile seyrek kalır."},
        {DiskVaultType::sparseBundle, 10, true, true, VexaLanguage::en, ""},
        // Without device-mapper root cannot keep it sparse either, nor would root help a user.
        {DiskVaultType::sparseBundle, 10, true, false, VexaLanguage::en,
         "This system's kernel has no device-mapper, so a sparse vault takes its full 10 GB on "
         "the disk at once: it is encrypted in place, which writes every block."},
        {DiskVaultType::sparseBundle, 10, false, false, VexaLanguage::tr,
         "Bu sistemin çekirdeğinde device-mapper yok; bu yüzden seyrek kasa diskte hemen tam 10 "
         "GB yer kaplar: yerinde şifrelenir ve bu her bloğu yazar."},
        {DiskVaultType::udifDMG, 10, false, true, VexaLanguage::en, ""},
        {DiskVaultType::udifDMG, 10, true, false, VexaLanguage::en, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allocationNote(c.type, c.sizeGB, c.asRoot, c.deviceMapper, c.language),
                  QString::fromUtf8(c.note))
            << rawValue(c.type).toStdString() << " as root " << c.asRoot << " device-mapper "
            << c.deviceMapper;
}
