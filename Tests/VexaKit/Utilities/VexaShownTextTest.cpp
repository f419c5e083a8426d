#include "Utilities/VexaShownText.h"
#include "Utilities/VexaPropertyList.h"

#include "VexaHostileNames.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Names from elsewhere as people see them: what could split a line, start a terminal escape
// sequence or turn the text around it is shown escaped, bytes that are no UTF-8 as the bytes
// they are, and everything else as it is. Both forms give the same text, and showing a shown
// text again changes nothing.
TEST(VexaShownText, EscapesWhatCouldMisleadAndKeepsTheRest)
{
    const std::string longName(300, 'n');
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain", "sleep", "sleep"},
        {"letters of other scripts and symbols", "Müzik ığüşöç 日本 😀", "Müzik ığüşöç 日本 😀"},
        {"line break and tab", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
        {"escape sequence", "\x1b[1mbold\x1b]0;title\x07", "\\x1b[1mbold\\x1b]0;title\\x07"},
        {"DEL and a C1 control (CSI)", "x\x7fy\xc2\x9bz", "x\\x7fy\\x9bz"},
        {"right-to-left override",
         "a\xe2\x80\xae"
         "exe.txt",
         "a\\u202eexe.txt"},
        {"every bidirectional mark",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {"bytes that are no UTF-8", "caf\xe9 \xff\xfe \xc0\xaf \xed\xa0\x80 \xe2\x80",
         "caf\\xe9 \\xff\\xfe \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x80"},
        {"the hostile holder of the eject toast",
         "a\nb\xe2\x80\xae"
         "exe.txt (PID 21548)",
         "a\\x0ab\\u202eexe.txt (PID 21548)"},
        // Qt's text layout breaks a line at each of these; all read as escapes.
        {"every character a line breaks at", "\n\v\f\r\xc2\x85\xe2\x80\xa8\xe2\x80\xa9",
         "\\x0a\\x0b\\x0c\\x0d\\x85\\u2028\\u2029"},
        {"a long name, whole", longName, longName},
        {"a backslash stays", "a\\x0ab", "a\\x0ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vexa::shownText(c.bytes), c.shown);
        EXPECT_EQ(vexa::shownText(c.shown), c.shown) << "shown twice";
        // The Qt form: a byte that was no UTF-8 travels as a lone surrogate.
        const QString text =
            detail::decodeUtf8Losslessly(c.bytes.data(), qsizetype(c.bytes.size()));
        EXPECT_EQ(vexaShownText(text), QString::fromStdString(c.shown));
    }
    // The hostile names every surface is tested with.
    for (const vexa::test::HostileName& n : vexa::test::hostileNames()) {
        SCOPED_TRACE(n.what);
        EXPECT_EQ(QString::fromStdString(vexa::shownText(n.bytes.toStdString())), n.shown);
        EXPECT_EQ(vexaShownText(detail::decodeUtf8Losslessly(n.bytes.constData(), n.bytes.size())),
                  n.shown);
    }
    // A lone surrogate of any other kind is no text either.
    EXPECT_EQ(vexaShownText(u"a"_s + QChar(char16_t(0xD800)) + u"b"_s), u"a\\xed\\xa0\\x80b"_s);
}
