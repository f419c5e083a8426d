/*
 * Checks the texts, payload and equality of the errors a process run can end with. Descriptions
 * are compared in English and Turkish by switching the interface language through a scoped helper.
 * The same error object is read under both languages, which shows that its text is made on reading
 * and not stored at creation. The last test goes through the base class, as a general error
 * handler would.
 */
#include "System/VexaProcessError.h"
#include "System/VexaProcessResult.h"
#include "VexaTestEnv.h"

#include <gtest/gtest.h>

namespace {

// Runs with a private home (no stored language choice) and the system language `code`.
class InterfaceLanguage {
public:
    // The setting lasts as long as the object, so tests must keep it in a named variable; a
    // temporary would be gone before the first check.
    explicit InterfaceLanguage(const char* code) : language_("LANGUAGE", QByteArray(code)) {}

private:
    vexa::test::TempHome home_;
    vexa::test::ScopedEnv language_;
};

} // namespace

TEST(VexaProcessError, DescriptionsInEnglish)
{
    InterfaceLanguage english("en");
    struct Case {
        VexaProcessError error;
        QString expected;
    };
    // A message of nothing but white space counts as none, so "  \n" gives the exit code text,
    // while "  busy \n" is trimmed to "busy". A timeout names the file system only when a path was
    // given.
    const Case cases[] = {
        {VexaProcessError::binaryNotFound(QStringLiteral("diskutil")),
         QStringLiteral("Required executable 'diskutil' was not found.")},
        {VexaProcessError::nonZeroExit(2, QStringLiteral("  \n")),
         QStringLiteral("Process exited with code 2.")},
        {VexaProcessError::nonZeroExit(-1, QString()),
         QStringLiteral("Process exited with code -1.")},
        {VexaProcessError::nonZeroExit(1, QStringLiteral("  busy \n")), QStringLiteral("busy")},
        {VexaProcessError::cancelled(), QStringLiteral("Operation cancelled.")},
        {VexaProcessError::timedOut(QStringLiteral("lsof")),
         QStringLiteral("'lsof' did not finish in time: a file system it looks at does not "
                        "answer.")},
        {VexaProcessError::timedOut(QStringLiteral("lsof"), QStringLiteral("/media/in use")),
         QStringLiteral("'lsof' did not finish in time: the file system at /media/in use does "
                        "not answer.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.expected);
        EXPECT_EQ(c.error.localizedDescription(), c.expected);
    }
}

TEST(VexaProcessError, DescriptionsInTurkishAreWordedWhenRead)
{
    // Made before either language is set, so a text fixed at creation could not match both the
    // Turkish and the English expectations below.
    const VexaProcessError missing = VexaProcessError::binaryNotFound(QStringLiteral("lsof"));
    const VexaProcessError exited = VexaProcessError::nonZeroExit(4, QString());
    const VexaProcessError cancelled = VexaProcessError::cancelled();
    {
        // The inner block ends the Turkish setting before the English one starts.
        InterfaceLanguage turkish("tr");
        EXPECT_EQ(missing.errorDescription(), QStringLiteral("Gerekli 'lsof' aracı bulunamadı."));
        EXPECT_EQ(cancelled.errorDescription(), QStringLiteral("İşlem iptal edildi."));
        EXPECT_EQ(VexaProcessError::timedOut(QStringLiteral("lsof")).errorDescription(),
                  QStringLiteral("'lsof' zamanında bitmedi: baktığı bir dosya sistemi yanıt "
                                 "vermiyor."));
        EXPECT_EQ(VexaProcessError::timedOut(QStringLiteral("lsof"), QStringLiteral("/media/x"))
                      .errorDescription(),
                  QStringLiteral("'lsof' zamanında bitmedi: /media/x konumundaki dosya sistemi "
                                 "yanıt vermiyor."));
        // what() follows the language as well, and gives the text as UTF-8 bytes.
        EXPECT_STREQ(cancelled.what(), "İşlem iptal edildi.");
        // English in every language.
        EXPECT_EQ(exited.errorDescription(), QStringLiteral("Process exited with code 4."));
    }
    InterfaceLanguage english("en");
    EXPECT_EQ(cancelled.errorDescription(), QStringLiteral("Operation cancelled."));
}

TEST(VexaProcessError, IsAVexaErrorWithItsPayload)
{
    try {
        throw VexaProcessError::nonZeroExit(7, QStringLiteral("failed"));
    } catch (const VexaError& error) {
        // Catching by reference keeps the full object, so the cast can get back to the derived
        // type and its payload; a copy into the base type would lose both.
        const auto* processError = dynamic_cast<const VexaProcessError*>(&error);
        ASSERT_NE(processError, nullptr);
        EXPECT_EQ(processError->kind(), VexaProcessError::Kind::nonZeroExit);
        EXPECT_EQ(processError->code(), 7);
        EXPECT_EQ(processError->message(), QStringLiteral("failed"));
        EXPECT_STREQ(error.what(), "failed");
    }
    // Errors compare by value: two made separately are equal, but the same kind with another
    // payload, "a" against "b", is not.
    EXPECT_EQ(VexaProcessError::cancelled(), VexaProcessError::cancelled());
    EXPECT_FALSE(VexaProcessError::binaryNotFound(QStringLiteral("a")) ==
                 VexaProcessError::binaryNotFound(QStringLiteral("b")));
}
