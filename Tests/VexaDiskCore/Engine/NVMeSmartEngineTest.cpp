/*
 * Checks how raw NVMe health pages become reports, and what comes back when a page is missing,
 * short or refused. Page builds a synthetic log in memory and parse() feeds it to the engine, so
 * the decoding tests need no drive. The controller walk runs against a temporary directory tree
 * and a lambda that supplies the pages. The helper-program path is driven by small shell scripts,
 * whose output and exit status decide both the page and the gap reason. The last test covers the
 * text shown for each gap reason.
 */
#include "Engine/NVMeSmartEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A 512-byte SMART / Health page with the given little-endian fields.
class Page {
public:
    // Starts all zero, so a field a test does not set reads as 0. Other sizes serve the tests of
    // the length limit.
    explicit Page(int size = 512) : bytes_(size, '\0') {}
    Page& byte(int offset, quint8 value)
    {
        bytes_[offset] = static_cast<char>(value);
        return *this;
    }
    // Writes the lowest byte first: le(1, 318, 2) puts 0x3E at offset 1 and 0x01 at offset 2. The
    // i < 8 test also keeps the shift below 64 bits, where it would be undefined. There is no
    // range check, so offset + width must fit the page.
    Page& le(int offset, quint64 value, int width)
    {
        // A field wider than eight bytes (the 128-bit counters) holds zeros above the value.
        for (int i = 0; i < width; ++i)
            bytes_[offset + i] = i < 8 ? static_cast<char>((value >> (8 * i)) & 0xFF) : '\0';
        return *this;
    }
    QByteArray bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// Falls back to a default report when parsing fails, so the test records the failure and goes on
// instead of dereferencing an empty optional.
NVMeSmartReport parse(const QByteArray& bytes)
{
    auto report =
        NVMeSmartEngine::parseNVMeSmartLog(bytes, QStringLiteral("nvme0"), QStringLiteral("Model"));
    EXPECT_TRUE(report.has_value());
    return report.value_or(NVMeSmartReport{});
}

} // namespace

TEST(NVMeSmartEngine, ParsesTheFieldsAtTheirOffsets)
{
    const QByteArray page = Page()
                                .byte(0, 0x04)
                                .le(1, 318, 2) // 45 °C
                                .byte(3, 97)
                                .byte(4, 10)
                                .byte(5, 3)
                                .le(32, 1, 8)
                                .le(48, 2000000, 8)
                                .le(112, 1234, 8)
                                .le(128, 8760, 8)
                                .le(144, 17, 8)
                                .le(160, 2, 8)
                                .bytes();
    // Taken before the parse, so it is a lower bound for sampledAt.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const NVMeSmartReport r = parse(page);
    EXPECT_TRUE(r.isAvailable);
    EXPECT_EQ(r.id, QStringLiteral("nvme0"));
    EXPECT_EQ(r.modelName, QStringLiteral("Model"));
    EXPECT_EQ(r.criticalWarning, 4);
    EXPECT_EQ(r.temperatureCelsius, 45);
    EXPECT_EQ(r.availableSparePercent, 97);
    EXPECT_EQ(r.availableSpareThreshold, 10);
    EXPECT_EQ(r.percentageUsed, 3);
    // One data unit counts as 512,000 bytes, so the raw value 1 gives 512000. Terabytes are
    // decimal: 512000 / 10^12 = 0.000000512.
    EXPECT_DOUBLE_EQ(r.totalBytesRead, 512000.0);
    EXPECT_DOUBLE_EQ(r.totalTerabytesRead(), 0.000000512);
    EXPECT_DOUBLE_EQ(r.totalBytesWritten, 2000000.0 * 512000.0);
    EXPECT_EQ(r.powerCycles, 1234u);
    EXPECT_EQ(r.powerOnHours, 8760u);
    EXPECT_EQ(r.unsafeShutdowns, 17u);
    EXPECT_EQ(r.mediaErrors, 2u);
    EXPECT_GE(r.sampledAt, before);
}

TEST(NVMeSmartEngine, TemperatureIsKelvinAboveTwoHundredElseZero)
{
    // The limit is strict and the offset is a whole 273: 200 still gives 0, while 201 gives 201 -
    // 273 = -72. The last row shows there is no upper cap: 65535 - 273 = 65262.
    const struct {
        quint16 kelvin;
        int celsius;
    } cases[] = {{0, 0}, {200, 0}, {201, -72}, {300, 27}, {0xFFFF, 65262}};
    for (const auto& c : cases)
        EXPECT_EQ(parse(Page().le(1, c.kelvin, 2).bytes()).temperatureCelsius, c.celsius)
            << c.kelvin;
}

TEST(NVMeSmartEngine, PercentUsedAboveHundredIsCappedSoTheScoreStartsAtZero)
{
    // Spare is 100 against a threshold of 10 and no warning bit is set, so wear is the only bad
    // reading on this page.
    const NVMeSmartReport r = parse(Page().byte(5, 150).byte(3, 100).byte(4, 10).bytes());
    EXPECT_EQ(r.percentageUsed, 100);
    EXPECT_EQ(r.healthScore(), 0);
}

TEST(NVMeSmartEngine, CountersUseOnlyTheirLowSixtyFourBits)
{
    // Every 128-bit counter gets a low half and a set upper half.
    Page page;
    // The position in this list sets the value: offset 112 is at index 2 and gets 12. The upper
    // half goes to offset + 8, which stays clear of the next counter because they lie at least 16
    // bytes apart.
    const int counters[] = {32, 48, 112, 128, 144, 160};
    for (int i = 0; i < 6; ++i)
        page.le(counters[i], 10 + i, 8).le(counters[i] + 8, 0xFFFFFFFFFFFFFFFFULL, 8);
    const NVMeSmartReport r = parse(page.bytes());
    EXPECT_DOUBLE_EQ(r.totalBytesRead, 10 * 512000.0);
    EXPECT_DOUBLE_EQ(r.totalBytesWritten, 11 * 512000.0);
    EXPECT_EQ(r.powerCycles, 12u);
    EXPECT_EQ(r.powerOnHours, 13u);
    EXPECT_EQ(r.unsafeShutdowns, 14u);
    EXPECT_EQ(r.mediaErrors, 15u);

    // The product is far beyond 64 bits, so the multiplication has to be done in floating point;
    // integer arithmetic would wrap.
    const NVMeSmartReport huge = parse(Page().le(32, 0xFFFFFFFFFFFFFFFFULL, 8).bytes());
    EXPECT_DOUBLE_EQ(huge.totalBytesRead, 18446744073709551615.0 * 512000.0);
}

TEST(NVMeSmartEngine, ShortPagesGiveNoReport)
{
    EXPECT_FALSE(NVMeSmartEngine::parseNVMeSmartLog(QByteArray(), QStringLiteral("nvme0"), {}));
    // 175 bytes is one short of the minimum, which pins the limit from below; the 176-byte page
    // pins it from above.
    EXPECT_FALSE(
        NVMeSmartEngine::parseNVMeSmartLog(Page(175).bytes(), QStringLiteral("nvme0"), {}));
    // The media-errors counter ends at byte 176; nothing after it is needed.
    const auto r = NVMeSmartEngine::parseNVMeSmartLog(Page(176).le(160, 7, 8).bytes(),
                                                      QStringLiteral("nvme0"), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mediaErrors, 7u);
}

TEST(NVMeSmartEngine, WalksControllersInNumericOrderAndCountsUnreadOnes)
{
    // Plays the part of the sysfs root, under which the walk looks for class/nvme.
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    const QDir classDir(sys.filePath(QStringLiteral("class/nvme")));
    ASSERT_TRUE(QDir().mkpath(classDir.path()));
    // nvme0 has a padded model, nvme2 cannot be read, nvme3 has no model file, nvme10 sorts
    // after nvme3; the subsystem entry and stray names are not controllers.
    const struct {
        const char* name;
        // Null means that no model file is written, which is different from an empty one.
        const char* model;
    } controllers[] = {{"nvme10", "Ten  \n"}, {"nvme0", "  Zero SSD 512GB   \n"},
                       {"nvme2", "Two"},      {"nvme3", nullptr},
                       {"nvme-subsys0", "X"}, {"nvmeX", "X"}};
    for (const auto& c : controllers) {
        ASSERT_TRUE(classDir.mkdir(QLatin1String(c.name)));
        if (c.model) {
            // The file is closed at the end of this block, so its text is on disk before the walk
            // reads it.
            QFile model(classDir.filePath(QLatin1String(c.name)) + QStringLiteral("/model"));
            ASSERT_TRUE(model.open(QIODevice::WriteOnly));
            model.write(c.model);
        }
    }

    QStringList asked;
    // Records each node in the order it is asked for, so the test sees the walk itself and not
    // just its results.
    const auto reader = [&](const QString& node) -> std::optional<QByteArray> {
        asked << node;
        if (node.endsWith(QLatin1String("/nvme2")))
            return std::nullopt;
        // Turns the node's number into its wear value: "/devroot/nvme10" gives 10. percentageUsed
        // then tells which node a report really came from.
        const quint8 used = static_cast<quint8>(node.section(QStringLiteral("nvme"), -1).toInt());
        return Page().byte(5, used).bytes();
    };
    const auto reports = detail::readNVMeReports(sys.path(), QStringLiteral("/devroot"), reader);

    // The unreadable nvme2 is still asked. A plain text sort would have put nvme10 right after
    // nvme0.
    EXPECT_EQ(asked, (QStringList{"/devroot/nvme0", "/devroot/nvme2", "/devroot/nvme3",
                                  "/devroot/nvme10"}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].id, QStringLiteral("nvme0"));
    EXPECT_EQ(reports[0].modelName, QStringLiteral("Zero SSD 512GB"));
    EXPECT_EQ(reports[0].percentageUsed, 0);
    // The id is the position in the sorted walk, not the directory name, and an unread controller
    // uses up a position. The walk is nvme0, nvme2, nvme3, nvme10, so nvme3 is at position 2 and
    // is reported as "nvme2", and nvme10 becomes "nvme3".
    EXPECT_EQ(reports[1].id, QStringLiteral("nvme2"));
    // Without a model file the name falls back to this fixed text.
    EXPECT_EQ(reports[1].modelName, QStringLiteral("NVMe SSD"));
    EXPECT_EQ(reports[1].percentageUsed, 3);
    EXPECT_EQ(reports[2].id, QStringLiteral("nvme3"));
    EXPECT_EQ(reports[2].modelName, QStringLiteral("Ten"));
    EXPECT_EQ(reports[2].percentageUsed, 10);
}

TEST(NVMeSmartEngine, NoControllersGiveAnEmptyList)
{
    // Left empty, so even the class/nvme folder is absent.
    QTemporaryDir sys;
    const auto reports = detail::readNVMeReports(
        sys.path(), sys.path(), [](const QString&) { return std::optional<QByteArray>(); });
    EXPECT_TRUE(reports.empty());
    // On this machine or any other, the real walk never throws.
    EXPECT_NO_THROW(NVMeSmartEngine().readAllNVMeReports());
}

TEST(NVMeSmartEngine, AnUnopenableNodeIsNotRead)
{
    EXPECT_FALSE(detail::readNVMeSmartLogPage(QStringLiteral("/nonexistent/nvme0")).has_value());
    // A node that is not an NVMe controller refuses the admin command.
    EXPECT_FALSE(detail::readNVMeSmartLogPage(QStringLiteral("/dev/null")).has_value());
}

TEST(NVMeSmartEngine, PagesThroughTheHealthReaderAndWhyNoneCame)
{
    QTemporaryDir dir;
    const QByteArray page = Page().byte(0, 0x04).le(1, 310, 2).le(112, 42, 16).bytes();
    const QString hex = dir.filePath(QStringLiteral("page.hex"));
    {
        // The inner scope closes the file before any script reads it.
        QFile f(hex);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(page.toHex() + "\n");
    }
    // A stand-in for "pkexec reader /dev/nvme0": prints what the case says and exits with it.
    const struct {
        const char* what;
        QString script;
        std::optional<QByteArray> page;
        // Exit statuses 126 and 127 both count as not authorized. The short page row sends 1000
        // digits, or 500 bytes: enough for the parser's 176, yet refused here. The "not hex" row
        // prints 1024 letters z, the right length, so only the digits can be at fault.
        NVMeHealthGap gap;
    } cases[] = {
        {"the page", QStringLiteral("cat '%1'").arg(hex), page, NVMeHealthGap::none},
        {"refused", QStringLiteral("echo 'Not authorized' >&2; exit 126"), std::nullopt,
         NVMeHealthGap::notAuthorized},
        {"no agent", QStringLiteral("exit 127"), std::nullopt, NVMeHealthGap::notAuthorized},
        {"read failed", QStringLiteral("exit 1"), std::nullopt, NVMeHealthGap::readFailed},
        {"short page", QStringLiteral("head -c 1000 '%1'").arg(hex), std::nullopt,
         NVMeHealthGap::readFailed},
        {"not hex", QStringLiteral("printf '%01024d' 0 | tr 0 z"), std::nullopt,
         NVMeHealthGap::readFailed},
    };
    for (const auto& c : cases) {
        NVMeHealthGap gap = NVMeHealthGap::none;
        // After -c and the script, sh takes the next word as $0 and the device path as $1.
        const auto got = detail::readNVMeSmartLogPageWith(
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), c.script, QStringLiteral("sh"),
             QStringLiteral("/dev/nvme0")},
            gap);
        EXPECT_EQ(got, c.page) << c.what;
        EXPECT_EQ(gap, c.gap) << c.what;
    }
    // A program that cannot be started at all is a failed read, unlike a shell that runs and exits
    // with 127.
    NVMeHealthGap gap = NVMeHealthGap::none;
    EXPECT_FALSE(detail::readNVMeSmartLogPageWith({QStringLiteral("/nonexistent/reader")}, gap));
    EXPECT_EQ(gap, NVMeHealthGap::readFailed);
}

TEST(NVMeSmartEngine, GapTextsInBothLanguages)
{
    EXPECT_EQ(NVMeSmartEngine::gapText(NVMeHealthGap::none, VexaLanguage::en), QString());
    for (NVMeHealthGap gap : {NVMeHealthGap::readerNotInstalled, NVMeHealthGap::notAuthorized,
                              NVMeHealthGap::readFailed}) {
        const QString en = NVMeSmartEngine::gapText(gap, VexaLanguage::en);
        const QString tr = NVMeSmartEngine::gapText(gap, VexaLanguage::tr);
        EXPECT_TRUE(en.startsWith(QStringLiteral("NVMe")) || en.contains(QStringLiteral("NVMe")));
        EXPECT_TRUE(tr.contains(QStringLiteral("NVMe")));
        // Differing texts show that neither language falls back to the other.
        EXPECT_NE(en, tr);
    }
    // This reason has a remedy the user can carry out, so its text must name it.
    EXPECT_TRUE(NVMeSmartEngine::gapText(NVMeHealthGap::readerNotInstalled, VexaLanguage::en)
                    .contains(QStringLiteral("install the VexaDisk package")));
}
