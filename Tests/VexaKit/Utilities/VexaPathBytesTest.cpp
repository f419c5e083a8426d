#include "Utilities/VexaPathBytes.h"

#include "VexaAnyNamesTemporaryDir.h"
#include "VexaHostileNames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// A path read from the system, whatever its bytes, goes back to the system as those bytes: as
// text, through a file URL (a drop, a file chooser, an opened file) and once resolved by the
// kernel. Qt's own file names lose a byte that is no UTF-8 on each of these ways.
TEST(VexaPathBytes, APathKeepsItsBytesEveryWayItTravels)
{
    vexa::test::AnyNamesTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()); // made by Qt: plain text
    const QString canonicalBase = vexaCanonicalPath(dir.path());
    ASSERT_FALSE(canonicalBase.isEmpty());
    std::vector<vexa::test::HostileName> names = vexa::test::hostileNames();
    names.push_back({"plain, with blanks and a percent sign", "a 100% b", u"a 100% b"_s});
    names.push_back({"bytes that are no UTF-8 of every kind",
                     "\xe9\xfe\xc0\xaf\xed\xa0\x80\xe2\x80",
                     u"\\xe9\\xfe\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x80"_s});
    for (const vexa::test::HostileName& n : names) {
        SCOPED_TRACE(n.what);
        const QByteArray bytes = base + "/" + n.bytes + ".img";
        const QString path = detail::decodeUtf8Losslessly(bytes.constData(), bytes.size());
        EXPECT_EQ(detail::encodeUtf8Losslessly(path), bytes);

        const QUrl url = vexaFileUrl(path);
        EXPECT_TRUE(url.isValid() && url.isLocalFile()) << url.toString().toStdString();
        EXPECT_EQ(vexaLocalFilePath(url), path);
        // As another program hands the URL over: its text, percent-escaped.
        EXPECT_EQ(vexaLocalFilePath(QUrl(url.toString(QUrl::FullyEncoded))), path);

        const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Found by the kernel, also by a detour.
        const QString detour = QString::fromUtf8(base) + u"/./../"_s +
                               QString::fromUtf8(base).section(u'/', -1) + u'/' +
                               path.section(u'/', -1);
        EXPECT_EQ(vexaCanonicalPath(detour), canonicalBase + u'/' + path.section(u'/', -1));
    }
    EXPECT_EQ(vexaLocalFilePath(QUrl(u"https://example.org/a.img"_s)), QString());
    EXPECT_EQ(vexaLocalFilePath(QUrl(u"file://host/share/a%FF.img"_s)),
              u"//host/share/a"_s + QChar(char16_t(0xDCFF)) + u".img"_s);
    EXPECT_EQ(vexaCanonicalPath(QString::fromUtf8(base) + u"/missing"_s), QString());
}
