// A toast stays long enough to be read, by the length of what it says, within fixed bounds.

#include "Design/Components/VexaToastTiming.h"

#include <QString>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(VexaToastTiming, AToastStaysLongEnoughToReadItsMessage)
{
    // A three-drive eject all that left every drive, each with its reason.
    const QString threeDrives =
        u"Ejected 0; not ejected: Backup Stick (sdb): in use by bash (PID 4121) · Camera Card "
        u"(sdc): in use by sleep (PID 4188) · Archive Disk (sdd): the disk tool did not answer "
        u"in time"_s;
    const QString threeDrivesTr =
        u"0 disk çıkarıldı; çıkarılmayanlar: Backup Stick (sdb): bash (PID 4121) kullanıyor · "
        u"Camera Card (sdc): sleep (PID 4188) kullanıyor · Archive Disk (sdd): disk aracı "
        u"zamanında yanıt vermedi"_s;
    // Decomposed letters (a letter and its combining mark) are read as one each.
    QString decomposed;
    for (int i = 0; i < 60; ++i)
        decomposed += u"c\u0327"_s;
    const struct {
        QString message;
        int atLeastMs;
        int atMostMs;
    } cases[] = {
        {{}, 3600, 3600},
        {u"Safely ejected Stick."_s, 3600, 3600},
        {u"Bağlı harici disk yok."_s, 3600, 3600},
        // About fifteen characters a second: well past the short toast's 3.6 s.
        {threeDrives, 10000, 14000},
        {threeDrivesTr, 10000, 14000},
        {decomposed, 3600, 5000},
        // A message no one reads whole still goes in the end.
        {QString(5000, u'x'), 20000, 20000},
    };
    for (const auto& c : cases) {
        const int ms = VexaToastTiming::shownMs(c.message);
        EXPECT_GE(ms, c.atLeastMs) << c.message.size() << " characters";
        EXPECT_LE(ms, c.atMostMs) << c.message.size() << " characters";
    }
    // A longer message never goes sooner than a shorter one.
    int before = 0;
    for (int length = 0; length <= 400; length += 10) {
        const int ms = VexaToastTiming::shownMs(QString(length, u'a'));
        EXPECT_GE(ms, before) << length;
        before = ms;
    }
}
