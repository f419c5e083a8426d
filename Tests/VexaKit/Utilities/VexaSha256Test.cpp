/*
 * Runs the same inputs through both hash engines and compares the hex digests with known values,
 * so the engines are also checked against each other. Data is fed in uneven pieces to exercise the
 * buffering between calls. The other tests pin down which engine is picked by default and that a
 * digest no longer changes once taken.
 */
#include "Utilities/VexaSha256.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QByteArray input;
    const char* digest;
};

// Feeds `input` in pieces of growing size (1, 2, 3, ... bytes), so that no piece lines up with
// the hash's 64-byte blocks.
QString hashInPieces(VexaSha256::Engine engine, const QByteArray& input)
{
    VexaSha256 hash(engine);
    qsizetype at = 0;
    for (qsizetype piece = 1; at < input.size(); ++piece) {
        // The last piece is cut to what is left: "abc" goes in as 1 and 2 bytes, and the million
        // bytes as 1413 growing pieces (998991 bytes) and a last one of 1009. Empty input never
        // enters the loop, so its digest is taken without any addData call.
        const qsizetype size = std::min(piece, input.size() - at);
        hash.addData(input.constData() + at, size);
        at += size;
    }
    return hash.hexResult();
}

} // namespace

TEST(VexaSha256, BothEnginesGiveTheStandardDigests)
{
    const Case cases[] = {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", QByteArray("abc"),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a million a", QByteArray(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (VexaSha256::Engine engine : {VexaSha256::Engine::fastest, VexaSha256::Engine::qt}) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(hashInPieces(engine, c.input), QString::fromLatin1(c.digest));
        }
    }
}

TEST(VexaSha256, TheFastestEngineIsLibcryptoWhichTheBuildInstalls)
{
    EXPECT_TRUE(VexaSha256().usesLibcrypto());
    EXPECT_FALSE(VexaSha256(VexaSha256::Engine::qt).usesLibcrypto());
}

TEST(VexaSha256, TheDigestStaysOnceTaken)
{
    VexaSha256 hash;
    hash.addData(QByteArray("abc"));
    const QByteArray first = hash.result();
    // Data added after result() must leave the digest as it was.
    hash.addData(QByteArray("more"));
    EXPECT_EQ(hash.result(), first);
    EXPECT_EQ(first.size(), 32);
}
