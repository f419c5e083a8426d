#include "Localization/VexaLZFSE.h"

#include "LzfseStreamBuilder.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace lzfse_test;

namespace {

QByteArray samplePack()
{
    QByteArray text = R"({"code":"de","strings":{)";
    for (int i = 0; i < 40; ++i)
        text += "\"Eject disk " + QByteArray::number(i) + "\":\"Datenträger " +
                QByteArray::number(i * 7) + " auswerfen\",";
    text += R"("Done":"Fertig"},"templates":{"Deleted {0} files":"{0} Dateien gelöscht"}})";
    return text;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

std::optional<QByteArray> decode(const QByteArray& stream,
                                 qint64 cap = VexaLZFSE::kDefaultMaxOutputBytes)
{
    return VexaLZFSE::decompress(stream, cap);
}

} // namespace

TEST(VexaLZFSE, DecodesUncompressedBlocks)
{
    EXPECT_EQ(decode(rawBlock("hello ") + rawBlock("world") + endBlock()),
              QByteArray("hello world"));
    EXPECT_EQ(decode(endBlock()), QByteArray());
    // Anything after the end-of-stream block is not part of the data.
    EXPECT_EQ(decode(rawBlock("x") + endBlock() + "trailing"), QByteArray("x"));
}

TEST(VexaLZFSE, DecodesEveryLzvnOpcodeKind)
{
    const QByteArray eos = bytes({0x06, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* what;
        QByteArray payload;
        QByteArray expected;
    };
    const Case cases[] = {
        // small literal run, then a small-distance match with 3 literals (L=3, M=6, D=3),
        // then a short match at the previous distance
        {"small", bytes({0xE3}) + "abc" + bytes({0xD8, 0x03}) + "xyz" + bytes({0xF3}) + eos,
         "abcxyzxyzxyzxyz"},
        // large literal run (16 + 4 = 20 bytes)
        {"large literals", bytes({0xE0, 0x04}) + "0123456789abcdefghij" + eos,
         "0123456789abcdefghij"},
        // medium distance: L=1, M=((1<<2)|2)+3=9, D=(b1>>2)|(b2<<6) = 2
        {"medium", bytes({0xE1}) + "a" + bytes({0xA9, (2 << 2) | 2, 0x00}) + "b" + eos,
         "abababababa"},
        // large distance (D=4 in two bytes), L=0, M=3; then a long match (16 + 2 = 18)
        {"large distance", bytes({0xE4}) + "wxyz" + bytes({0x07, 0x04, 0x00, 0xF0, 0x02}) + eos,
         "wxyzwxy" + QByteArray("zwxyzwxyzwxyzwxyzw")},
        // previous distance with literals (L=1, M=3) and no-operation bytes
        {"previous",
         bytes({0xE2}) + "pq" + bytes({0x0E, 0x16, 0x00, 0x02}) + bytes({0x46}) + "r" + eos,
         "pqpqp" + QByteArray("rprp")},
    };
    for (const Case& c : cases) {
        const auto out = decode(lzvnBlock(uint32_t(c.expected.size()), c.payload) + endBlock());
        EXPECT_EQ(out, std::optional<QByteArray>(c.expected)) << c.what;
    }
}

TEST(VexaLZFSE, RejectsMalformedLzvn)
{
    const QByteArray eos = bytes({0x06, 0, 0, 0, 0, 0, 0, 0});
    const std::pair<const char*, QByteArray> cases[] = {
        {"undefined opcode", bytes({0xE1}) + "a" + bytes({0x70}) + eos},
        {"match before any output", bytes({0x00, 0x01}) + eos},
        {"distance beyond output", bytes({0xE1}) + "a" + bytes({0x00, 0x05}) + eos},
        {"previous distance unset", bytes({0xE1}) + "a" + bytes({0xF3}) + eos},
        {"literals past payload", bytes({0xE5}) + "ab"},
        {"no end of stream", bytes({0xE1}) + "a"},
    };
    for (const auto& [what, payload] : cases)
        EXPECT_EQ(decode(lzvnBlock(4, payload) + endBlock()), std::nullopt) << what;
    // Declared size and decoded size must agree.
    EXPECT_EQ(decode(lzvnBlock(9, bytes({0xE3}) + "abc" + eos) + endBlock()), std::nullopt);
}

TEST(VexaLZFSE, DecodesEntropyCodedBlocksWithBothHeaderForms)
{
    const QByteArray text = samplePack();
    const Content content = parse(text);
    ASSERT_GT(content.lmds.size(), 10u);
    for (bool packed : {true, false}) {
        QString why;
        const auto out = VexaLZFSE::decompress(lzfseBlock(content, packed) + endBlock(),
                                               VexaLZFSE::kDefaultMaxOutputBytes, &why);
        ASSERT_TRUE(out.has_value()) << (packed ? "bvx2: " : "bvx1: ") << why.toStdString();
        EXPECT_EQ(*out, text);
    }
}

TEST(VexaLZFSE, MatchesMayReachIntoEarlierBlocks)
{
    const QByteArray first = "repeat after me, repeat after me";
    // A block of literals and a match 33 bytes back, into the uncompressed block before it.
    Content c;
    c.literals = "!";
    c.lmds = {{1, 16, 33}};
    c.rawBytes = 17;
    const auto out = decode(rawBlock(first) + lzfseBlock(c) + endBlock());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, first + "!" + first.left(16));
}

TEST(VexaLZFSE, OutputIsCappedBeforeAnythingIsAllocated)
{
    const QByteArray text = samplePack();
    const QByteArray stream = lzfseBlock(parse(text)) + endBlock();
    EXPECT_EQ(decode(stream, text.size()), std::optional<QByteArray>(text));
    EXPECT_EQ(decode(stream, text.size() - 1), std::nullopt);

    // Headers that promise gigabytes fail on the promise alone.
    QByteArray bomb("bvx-", 4);
    put32(bomb, 0xFFFFFFF0u);
    EXPECT_EQ(decode(bomb + "abc" + endBlock()), std::nullopt);
    EXPECT_EQ(decode(lzvnBlock(0xFFFFFFF0u, bytes({0xE1, 'a', 0xF1})) + endBlock()), std::nullopt);
    // Many small blocks add up against the same limit.
    QByteArray many;
    for (int i = 0; i < 10; ++i)
        many += rawBlock(QByteArray(100, 'z'));
    EXPECT_EQ(decode(many + endBlock(), 999), std::nullopt);
    EXPECT_EQ(decode(many + endBlock(), 1000)->size(), 1000);
}

TEST(VexaLZFSE, TruncatedOrDamagedStreamsFailWithoutCrashing)
{
    EXPECT_EQ(decode(QByteArray()), std::nullopt);
    EXPECT_EQ(decode("bvx"), std::nullopt);
    EXPECT_EQ(decode("bvxZ" + endBlock()), std::nullopt);
    EXPECT_EQ(decode(rawBlock("no end")), std::nullopt);

    const QByteArray text = samplePack();
    const QByteArray stream =
        rawBlock("head") + lzfseBlock(parse(text)) +
        lzvnBlock(3, bytes({0xE3, 'x', 'y', 'z', 0x06, 0, 0, 0, 0, 0, 0, 0})) + endBlock();
    ASSERT_EQ(decode(stream), std::optional<QByteArray>("head" + text + "xyz"));
    // Every proper prefix lacks the end-of-stream block or part of a block.
    for (qsizetype n = 0; n < stream.size(); ++n)
        ASSERT_EQ(decode(stream.left(n)), std::nullopt) << "prefix " << n;
    // Damaged bytes either fail or decode to something; they never read or write out of
    // bounds (run under a sanitizer to see it).
    QRandomGenerator random(20240229);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = stream;
        const int flips = 1 + int(random.bounded(4));
        for (int f = 0; f < flips; ++f)
            damaged[int(random.bounded(int(damaged.size())))] ^= char(1 << random.bounded(8));
        const auto out = decode(damaged, 1 << 20);
        if (out)
            EXPECT_LE(out->size(), 1 << 20);
    }
}

TEST(VexaLZFSE, RejectsInconsistentEntropyHeaders)
{
    const Content content = parse(samplePack());
    const QByteArray good = lzfseBlock(content, false);
    auto patched = [&](int offset, std::initializer_list<int> values) {
        QByteArray b = good;
        int i = 0;
        for (int v : values)
            b[offset + i++] = char(v);
        return b + endBlock();
    };
    // literal state 1024 is outside the table; too many matches; payload sizes disagree;
    // a literal frequency that pushes the sum above 1024
    EXPECT_EQ(decode(patched(32, {0x00, 0x04})), std::nullopt);
    EXPECT_EQ(decode(patched(16, {0x11, 0x27, 0, 0})), std::nullopt);
    EXPECT_EQ(decode(patched(8, {0x01, 0, 0, 0})), std::nullopt);
    EXPECT_EQ(decode(patched(258 + 2 * 'q', {0xFF, 0x03})), std::nullopt);
}
