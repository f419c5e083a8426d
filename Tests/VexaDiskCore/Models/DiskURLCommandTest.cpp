/*
 * Checks how a vexadisk URL turns into an application command. The host picks the command and the
 * query may supply a path, while a foreign scheme or an unknown host yields no command. A table
 * pins exact results, a second list feeds in malformed input where either outcome is accepted, and
 * the last test covers the equality that the table comparisons depend on.
 */
#include "Models/DiskURLCommand.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* url;
    std::optional<DiskURLCommand> expected;
};

// Failure text for the table below. It words an absent path differently from an empty one, since
// the parser keeps them apart.
std::string describe(const std::optional<DiskURLCommand>& command)
{
    if (!command)
        return "nothing";
    std::string text = std::to_string(static_cast<int>(command->kind()));
    text += command->path() ? " path=" + command->path()->toStdString() : " no path";
    return text;
}

} // namespace

TEST(DiskURLCommand, ParsesHostsQueriesAndEncodings)
{
    using C = DiskURLCommand;
    // Three rules are easy to miss in the rows. A bare "path" key gives no path, whereas "path="
    // gives an empty one. When a key repeats, the last value wins, so /first then /second yields
    // /second. For the flasher, image is preferred over path even when both are present. Percent
    // escapes are decoded but a plus sign stays a plus, and an undecodable byte 0xFF becomes
    // 0xDC00 + 0xFF = 0xDCFF.
    const UrlCase cases[] = {
        // hosts and their spellings
        {"vexadisk://eject-all", C::ejectAll()},
        {"vexadisk://ejectall?path=/x&force=1", C::ejectAll()},
        {"vexadisk://locks", C::inspectLocks()},
        {"vexadisk://unlock?path=/Volumes/My%20Disk", C::inspectLocks("/Volumes/My Disk")},
        {"vexadisk://benchmark?path=/media/usb", C::openBenchmark("/media/usb")},
        // a byte of a path that is no UTF-8 is kept as its lone surrogate
        {"vexadisk://benchmark?path=/media/caf%FF%0A",
         C::openBenchmark(QStringLiteral("/media/caf") + QChar(char16_t(0xDCFF)) +
                          QStringLiteral("\n"))},
        {"vexadisk://speed", C::openBenchmark()},
        {"vexadisk://flash?image=/a.iso&path=/b.iso", C::openFlasher("/a.iso")},
        {"vexadisk://flasher?path=/b.iso", C::openFlasher("/b.iso")},
        {"vexadisk://flash?other=1", C::openFlasher()},
        {"vexadisk://vault", C::openVaults()},
        {"vexadisk://vaults?path=/x", C::openVaults()},
        {"vexadisk://refresh", C::refresh()},
        {"vexadisk://drives", C::refresh()},
        {"vexadisk://", C::refresh()},
        {"vexadisk:locks", C::refresh()}, // a path, not a host
        {"vexadisk:", C::refresh()},
        {"VEXADISK://Flasher?image=/i.img", C::openFlasher("/i.img")},
        {"VexaDisk://LOCKS?path=/x", C::inspectLocks("/x")},
        {"vexadisk://settings", std::nullopt},
        {"vexadisk://eject", std::nullopt},
        // other schemes, or none
        {"https://locks?path=/x", std::nullopt},
        {"file:///tmp/a.iso", std::nullopt},
        {"/tmp/a.iso", std::nullopt},
        {"", std::nullopt},
        // query forms
        {"vexadisk://locks?PATH=/x", C::inspectLocks("/x")},
        {"vexadisk://locks?path", C::inspectLocks()},
        {"vexadisk://locks?path=", C::inspectLocks("")},
        {"vexadisk://locks?path=~/Desktop", C::inspectLocks("~/Desktop")},
        {"vexadisk://locks?path=/a%26b%3Dc&x=1", C::inspectLocks("/a&b=c")},
        {"vexadisk://locks?path=/a+b", C::inspectLocks("/a+b")},
        {"vexadisk://locks?path=/x=y", C::inspectLocks("/x=y")},
        {"vexadisk://locks?path=/%C3%BCs%C3%BC", C::inspectLocks(QString::fromUtf8("/üsü"))},
        {"vexadisk://locks?&&path=/x&", C::inspectLocks("/x")},
        {"vexadisk://locks?%70ath=/x", C::inspectLocks("/x")},
        {"vexadisk://locks?path=/first&path=/second", C::inspectLocks("/second")},
        // user, port, path and fragment play no part
        {"vexadisk://me:pw@locks:8080/ignored/path?path=/x#frag", C::inspectLocks("/x")},
        {"vexadisk://benchmark#path=/x", C::openBenchmark()},
    };
    for (const UrlCase& c : cases) {
        // The rows contain non-ASCII text, so the bytes are read as UTF-8.
        const auto parsed = DiskURLCommand::parse(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(parsed, c.expected)
            << c.url << ": got " << describe(parsed) << ", want " << describe(c.expected);
    }
}

TEST(DiskURLCommand, MalformedUrlsGiveNothingOrACommandNeverACrash)
{
    const char* const urls[] = {"vexadisk://[::1",
                                "vexadisk://%zz?path=%zz",
                                "vexadisk://locks?path=%",
                                "vexadisk://locks?path=%E2%82",
                                "vexadisk://lo cks",
                                "vexadisk://locks?=x",
                                "::::",
                                "vexadisk:///",
                                "vexadisk://\x01"};
    // Which result each URL gives is left open; the parser only has to return, and any path it
    // hands back must not be null.
    for (const char* url : urls) {
        const auto parsed = DiskURLCommand::parse(QUrl(QString::fromLatin1(url)));
        // Qt compares a null QString as equal to an empty one, so only isNull can tell them apart.
        if (parsed && parsed->path())
            EXPECT_FALSE(parsed->path()->isNull()) << url;
    }
    EXPECT_EQ(DiskURLCommand::parse(QUrl()), std::nullopt);
}

TEST(DiskURLCommand, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(DiskURLCommand::inspectLocks(), DiskURLCommand::inspectLocks(std::nullopt));
    // An absent path and a null string are different payloads: the first is an empty optional, the
    // second an optional holding a string.
    EXPECT_NE(DiskURLCommand::inspectLocks(), DiskURLCommand::inspectLocks(QString()));
    // The same path under another command is still a different value.
    EXPECT_NE(DiskURLCommand::inspectLocks("/x"), DiskURLCommand::openBenchmark("/x"));
    EXPECT_EQ(DiskURLCommand::openFlasher("/a").imagePath(), std::optional<QString>("/a"));
}
