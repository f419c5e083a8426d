/*
 * Runs the bundled diskutil helper and turns its output into values that tests can compare.
 * Queries ask for a property list on standard output, which becomes a map. Finding a disk by node
 * chains two of them: list the whole disks, then query each until one matches.
 */
#include "DiskutilToolSupport.h"

#include "Utilities/VexaBundle.h"

#include "VexaTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::run;

QString tool()
{
    return vexa::test::bundleHelper(u"diskutil"_s);
}

QString asListed(const QString& path)
{
    QString listed;
    // Escaping the backslash too keeps a literal \040 in a name (written \134040) distinct from a
    // space.
    for (const QChar ch : path)
        listed += ch == u' '    ? u"\\040"_s
                  : ch == u'\t' ? u"\\011"_s
                  : ch == u'\n' ? u"\\012"_s
                  : ch == u'\\' ? u"\\134"_s
                                : QString(ch);
    return listed;
}

Said said(const QByteArray& err)
{
    Said out;
    QByteArray rest = vexa::test::withoutProgressLines(err);
    while (rest.startsWith("reason: ")) {
        const qsizetype end = rest.indexOf('\n');
        out.forms << QString::fromUtf8(rest.left(end));
        // Without a final newline, end is -1: left(-1) took everything, and emptying rest ends the
        // loop.
        rest = end < 0 ? QByteArray() : rest.mid(end + 1);
    }
    out.words = QString::fromUtf8(rest);
    return out;
}

QVariantMap plistDict(const QByteArray& bytes)
{
    const auto value = detail::readPropertyList(bytes);
    // Unreadable output gives an empty map, so later lookups yield empty values.
    return value ? value->toMap() : QVariantMap{};
}

QVariantMap info(const QString& id, bool mustExist)
{
    const auto r = run(tool(), {u"info"_s, u"-plist"_s, id});
    if (mustExist)
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return plistDict(r.out);
}

QVariantMap listPlist()
{
    const auto r = run(tool(), {u"list"_s, u"-plist"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return plistDict(r.out);
}

QString idForNode(const QString& node)
{
    for (const QVariant& id : listPlist().value(u"WholeDisks"_s).toList()) {
        if (info(id.toString(), false).value(u"DeviceNode"_s).toString() == node)
            return id.toString();
    }
    return {};
}

// The last entry has no size, so it must stay last to take what remains.
const QString kGptScript = u"label: gpt\n"
                           "size=8MiB, type=U\n"
                           "size=24MiB, type=L, name=\"Data Part\"\n"
                           "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"_s;
