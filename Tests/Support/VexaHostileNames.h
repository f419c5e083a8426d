#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace vexa::test {

// Names a careless or hostile user gives files, programs and volumes, each with how people are
// shown it (VexaShownTextRule.h): what would split a line (a line feed, the line and paragraph
// separators), start a terminal escape sequence (ESC, the C1 control CSI), turn the text around
// it ("(PID 21548)" read as "(PID 84512)"), and a byte that is no UTF-8. Each is a valid file
// name.
struct HostileName {
    const char* what;
    QByteArray bytes;
    QString shown;
};

inline const std::vector<HostileName>& hostileNames()
{
    static const std::vector<HostileName> names{
        {"line feed", "a\nb", QStringLiteral("a\\x0ab")},
        {"escape sequence", "\x1b[2J\x1b]0;t\x07x", QStringLiteral("\\x1b[2J\\x1b]0;t\\x07x")},
        {"C1 control", "x\xc2\x9by", QStringLiteral("x\\x9by")},
        {"right-to-left override", "x\xe2\x80\xae)84512 DIP( exe.txt",
         QStringLiteral("x\\u202e)84512 DIP( exe.txt")},
        {"line separator", "a\xe2\x80\xa8z", QStringLiteral("a\\u2028z")},
        {"paragraph separator", "a\xe2\x80\xa9z", QStringLiteral("a\\u2029z")},
        {"byte that is no UTF-8", "caf\xff", QStringLiteral("caf\\xff")},
    };
    return names;
}

} // namespace vexa::test
