/*
 * Checks the full SHA-256 of a file and a cheaper fingerprint that covers only its size and both
 * ends. Expected values come from outside the code under test: known digests, the sha256sum tool,
 * and Qt's own hash over bytes the test puts together. Test files live in a temporary folder owned
 * by the fixture, and failures must arrive as an exception carrying the errno and the path.
 */
#include "Utilities/VexaChecksum.h"
#include "Utilities/VexaChecksumError.h"
#include "VexaTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

class VexaChecksumTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& content)
    {
        vexa::test::writeFile(dir_.filePath(name), content);
        return dir_.filePath(name);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

QString referenceSha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Lowest byte first: 10 becomes 0a followed by seven zero bytes. Spelling the order out keeps the
// expected bytes the same on any machine.
QByteArray littleEndian64(qint64 value)
{
    QByteArray bytes;
    for (int i = 0; i < 8; ++i)
        bytes.append(static_cast<char>((static_cast<quint64>(value) >> (8 * i)) & 0xff));
    return bytes;
}

} // namespace

TEST_F(VexaChecksumTest, Sha256OfKnownContent)
{
    EXPECT_EQ(VexaChecksum::sha256(write("empty", {})),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(VexaChecksum::sha256(write("abc", "abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST_F(VexaChecksumTest, Sha256DoesNotDependOnTheChunkSize)
{
    QByteArray content;
    // The bytes repeat every 251 positions, a prime, so blocks of 4096 do not all hold the same
    // data and a skipped or repeated block changes the digest.
    for (qint64 i = 0; i < 300'000; ++i)
        content.append(static_cast<char>((i * 7919) % 251));
    const QString file = write("data", content);
    const auto tool = vexa::test::run(QStringLiteral("/usr/bin/sha256sum"), {file});
    ASSERT_TRUE(tool.ok());
    // sha256sum prints the digest as 64 hex digits and then the file name; only the digits are
    // kept.
    const QString expected = QString::fromLatin1(tool.out.left(64));
    // The sizes cover one byte at a time, a last chunk of a single byte (7 and 299,999), an exact
    // fit and a chunk larger than the file. Zero and negative sizes must still give the right
    // digest.
    for (const qint64 chunk : {qint64(1), qint64(7), qint64(4096), qint64(299'999), qint64(300'000),
                               qint64(1 << 20), qint64(0), qint64(-3)})
        EXPECT_EQ(VexaChecksum::sha256(file, chunk), expected) << chunk;
    EXPECT_EQ(VexaChecksum::sha256(file), expected);
}

TEST_F(VexaChecksumTest, PartialFingerprintHashesSizeHeadAndTail)
{
    const QByteArray content("0123456789");
    const QString file = write("ten", content);
    const QByteArray size = littleEndian64(10);
    struct Case {
        qint64 sample;
        QByteArray hashed;
    };
    // The hashed bytes are the size, the first sample and the last sample. With 6 of 10 bytes the
    // two overlap and "45" is hashed twice. Once the sample reaches the file's size, the content
    // goes in just once; a sample of zero or less leaves only the size.
    const Case cases[] = {
        {4, size + "0123" + "6789"},
        {6, size + "012345" + "456789"}, // head and tail overlap
        {10, size + content},
        {64, size + content},
        {0, size},
        {-1, size},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaChecksum::partialFingerprint(file, c.sample), referenceSha256(c.hashed))
            << c.sample;

    EXPECT_EQ(VexaChecksum::partialFingerprint(write("empty", {}), 4),
              referenceSha256(littleEndian64(0)));
}

TEST_F(VexaChecksumTest, PartialFingerprintReadsOnlyTheSamples)
{
    // A sparse 64 GiB file: hashing it whole would take minutes; the fingerprint reads 2 MiB.
    const qint64 size = qint64(64) << 30;
    const QString file = path("sparse");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    const qint64 sample = 1 << 20;
    // The file was only extended, never written, so it reads as zeros: 1 MiB from each end, after
    // the size.
    EXPECT_EQ(VexaChecksum::partialFingerprint(file, sample),
              referenceSha256(littleEndian64(size) + QByteArray(2 * sample, '\0')));
}

TEST_F(VexaChecksumTest, UnreadableFilesThrowWithTheSystemError)
{
    const QString missing = path("missing");
    const QString folder = dir_.path();
    struct Case {
        QString path;
        int expectedErrno;
        bool fingerprint;
    };
    // The folder row covers a path that exists but has no bytes to read: on Linux, read() on a
    // directory fails with EISDIR.
    const Case cases[] = {
        {missing, ENOENT, false},
        {missing, ENOENT, true},
        {folder, EISDIR, false},
    };
    for (const Case& c : cases) {
        try {
            if (c.fingerprint)
                VexaChecksum::partialFingerprint(c.path, 4);
            else
                VexaChecksum::sha256(c.path);
            // Reached only when nothing was thrown; without it a call that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const VexaChecksumError& error) {
            EXPECT_EQ(error.errorCode(), c.expectedErrno) << c.path.toStdString();
            EXPECT_EQ(error.path(), c.path);
            EXPECT_TRUE(error.localizedDescription().contains(c.path));
        }
    }
}
