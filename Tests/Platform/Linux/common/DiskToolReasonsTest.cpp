// The disk tool's reasons under their codes: the line the tool writes for each, and the words
// the disk core builds back from it.
#include "DiskToolReasons.h"
#include "Models/DiskOperationError.h"
#include "Models/DiskToolReason.h"
#include "Utilities/VexaPathBytes.h"
#include "VexaTestEnv.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression& place()
{
    static const QRegularExpression pattern(u"%([1-9])"_s);
    return pattern;
}

// The places a wording has ("%1", "%3"), in order.
QStringList placesOf(const QString& wording)
{
    QStringList places;
    for (const QRegularExpressionMatch& m : place().globalMatch(wording))
        places << m.captured();
    places.sort();
    return places;
}

// `wording` with its places taken by `arguments`.
QString filled(const QString& wording, const QStringList& arguments)
{
    QString out;
    qsizetype at = 0;
    for (const QRegularExpressionMatch& m : place().globalMatch(wording)) {
        out += wording.mid(at, m.capturedStart() - at) + arguments.value(m.captured(1).toInt() - 1);
        at = m.capturedEnd();
    }
    return out + wording.mid(at);
}

} // namespace

// Each form, filled with what a path or a name may hold (a byte that is no UTF-8, a line break,
// a tab, blanks at its ends, a backslash, words that read as a place of a form), goes through
// the tool's line and comes back as the tool's English words, byte for byte, and as the form's
// Turkish, with what the form says of the disk.
TEST(DiskToolReasons, EachFormComesBackFromTheToolsLineInEnglishAndTurkish)
{
    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE");
    const std::vector<std::string> samples = {"/media/St\xffick\nTwo", " %1 and %2 \\012 ",
                                              "sleep (PID 7),\ta", ""};
    QStringList decoded;
    for (const std::string& sample : samples)
        decoded << detail::decodeUtf8Losslessly(sample.data(), qsizetype(sample.size()));
    static const QRegularExpression codeForm(u"^[a-z]+(-[a-z]+)*$"_s);
    std::set<std::string> codes;
    for (const vexa::reasons::Form& form : vexa::reasons::kForms) {
        SCOPED_TRACE(form.code);
        EXPECT_TRUE(codes.insert(form.code).second) << "a code twice";
        EXPECT_TRUE(codeForm.match(QString::fromUtf8(form.code)).hasMatch());
        const QString english = QString::fromUtf8(form.english);
        const QString turkish = QString::fromUtf8(form.turkish);
        // The Turkish keeps every argument the English gives.
        EXPECT_EQ(placesOf(turkish), placesOf(english));
        EXPECT_NE(turkish, english);

        const vexa::reasons::Part part{form.code, samples};
        const std::string line = vexa::reasons::line(part);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const std::optional<DiskToolReason::Part> read =
            DiskToolReason::readLine(QByteArray::fromStdString(line));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->code, QString::fromUtf8(form.code));
        EXPECT_EQ(read->arguments, decoded);

        const DiskToolReason reason({*read});
        ASSERT_TRUE(reason.isKnown());
        const std::string toolSaid = vexa::reasons::english({part});
        EXPECT_EQ(detail::encodeUtf8Losslessly(reason.english()),
                  QByteArray::fromStdString(toolSaid));
        EXPECT_EQ(reason.english(), filled(english, decoded));
        EXPECT_EQ(reason.turkish(), filled(turkish, decoded));
        EXPECT_EQ(reason.isBusy(), form.kind == vexa::reasons::Kind::busy);
        EXPECT_EQ(reason.isStopAccount(), form.kind == vexa::reasons::Kind::stopped);

        // As the refusal an engine throws, in the interface language.
        const DiskOperationError error = DiskOperationError::ejectFailed(u"disk4"_s, reason);
        EXPECT_EQ(error.reason(), reason.english());
        EXPECT_EQ(error.isBusy(), reason.isBusy());
        qputenv("LANGUAGE", "en");
        EXPECT_EQ(error.reasonDescription(), filled(english, decoded));
        qputenv("LANGUAGE", "tr");
        EXPECT_EQ(error.reasonDescription(), filled(turkish, decoded));
    }

    // A code the table does not know (a newer tool's) leaves the words as they are.
    const DiskToolReason unknown({{u"future-form"_s, {u"/media/USB"_s}}});
    EXPECT_FALSE(unknown.isKnown());
    EXPECT_FALSE(unknown.isBusy());
    EXPECT_FALSE(DiskToolReason().isKnown());
    // Lines that are none of the tool's.
    for (const QByteArray& line : {"reason:"_ba, "reason: "_ba, "/media/USB is busy"_ba,
                                   "progress: writing 1 /media/USB"_ba})
        EXPECT_FALSE(DiskToolReason::readLine(line)) << line.constData();
}

// The tool's standard error read back: forms only from the lines before its sentence, which is
// the first line that is none of the tool's, or else the last line. What the sentence holds
// (escaped or not), and what another program wrote before the tool, is words and never a form,
// whatever it looks like.
TEST(DiskToolReasons, FormsAreReadOnlyFromTheLinesBeforeTheSentence)
{
    const struct {
        const char* what;
        QByteArray standardError;
        QStringList codes;
        QString words;
    } cases[] = {
        {"the tool's own reason, after its progress",
         "progress: writing 4096 /media/USB\nreason: busy /media/USB\n"
         "reason: in-use-by sleep\\040(PID\\0407)\n/media/USB is busy; in use by sleep (PID 7)\n",
         {u"busy"_s, u"in-use-by"_s},
         u"/media/USB is busy; in use by sleep (PID 7)"_s},
        {"a name in the sentence holding a line break, escaped",
         "reason: busy /media/USB\nreason: in-use-by \\012reason:\\040zz\\040(PID\\0407)\n"
         "/media/USB is busy; in use by \\012reason: zz (PID 7)\n",
         {u"busy"_s, u"in-use-by"_s},
         u"/media/USB is busy; in use by \nreason: zz (PID 7)"_s},
        {"a sentence whose line breaks were not escaped",
         "reason: busy /m/a\nreason: in-use-by sleep\n/m/a is busy; in use by x\n"
         "reason: stopped-detach-armed disk1\nprogress: writing 1 /m\n",
         {u"busy"_s, u"in-use-by"_s},
         u"/m/a is busy; in use by x\nreason: stopped-detach-armed disk1\nprogress: writing 1 /m"_s},
        {"other words alone, escaped, a backslash among them",
         "umount: /m/x\\012reason: not-found disk1: target is busy \\134012\n",
         {},
         u"umount: /m/x\nreason: not-found disk1: target is busy \\012"_s},
        {"other words that start as a form",
         "reason: not-found disk1\n",
         {},
         u"reason: not-found disk1"_s},
        {"a form after the tool's own, as the last line",
         "reason: busy /m/a\nreason: stopped-detach-armed disk1\n",
         {u"busy"_s},
         u"reason: stopped-detach-armed disk1"_s},
        {"another program's lines before the tool's",
         "vexadisk-flash: caf\nreason: busy /m/a\n/m/a is busy\n",
         {},
         u"vexadisk-flash: caf\nreason: busy /m/a\n/m/a is busy"_s},
        {"nothing", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DiskToolErrorLines lines = DiskToolErrorLines::of(c.standardError);
        QStringList codes;
        for (const DiskToolReason::Part& part : lines.reason().parts())
            codes << part.code;
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(lines.words().toStdString(), c.words.toStdString());
        EXPECT_EQ(DiskToolReason::read(c.standardError).parts(), lines.reason().parts());
    }
}
