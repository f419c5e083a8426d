/*
 * Holds the rules and texts of the vault forms as functions of their arguments, without stored
 * state. The view passes in what was typed and whether an operation runs, and gets back whether a
 * button is enabled, which note to show or which size was meant. The limits come from the header's
 * constants, which both the checks and the texts read, so a changed limit reaches both. The choice
 * lists pair a raw value for the view model with a text for the reader.
 */
#include "Views/Presenters/VaultsPresenter.h"

#include "Localization/VexaText.h"
#include "Models/DiskVaultSpec.h"

#include <QTextBoundaryFinder>

namespace VaultsPresenter {

int perceivedLength(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // The finder starts at position 0 and each step passes one cluster. The end of the text is a
    // boundary too, so the last cluster is counted: "abc" stops at 1, 2 and 3, which gives 3.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool canCreateVault(const QString& passphrase, const QString& confirmation, bool isRunningVaultOp)
{
    // The comparison is by code units, so an é typed as one character does not match an e with a
    // combining accent, though both count as one in perceivedLength().
    return !isRunningVaultOp && passphrase == confirmation &&
           perceivedLength(passphrase) >= minimumPassphraseLength;
}

bool canUnlockVault(const QString& passphrase, bool isRunningVaultOp)
{
    return !isRunningVaultOp && !passphrase.isEmpty();
}

QString allocationNote(DiskVaultType type, int sizeGB, bool madeAsRoot, bool hasDeviceMapper,
                       VexaLanguage language)
{
    // Root alone is not enough to leave the note out: a sparse vault made as root on a kernel
    // without device-mapper still gets it.
    if (type != DiskVaultType::sparseBundle || (madeAsRoot && hasDeviceMapper))
        return {};
    const QString size = QString::number(sizeGB) + QStringLiteral(" GB");
    // Tested before the missing root rights, because without device-mapper the other text's advice
    // to use root would not help.
    if (!hasDeviceMapper)
        return vexaText(
            QStringLiteral("This system's kernel has no device-mapper, so a sparse vault takes "
                           "its full ") +
                size +
                QStringLiteral(" on the disk at once: it is encrypted in place, which writes "
                               "every block."),
            QString::fromUtf8("Bu sistemin çekirdeğinde device-mapper yok; bu yüzden seyrek kasa "
                              "diskte hemen tam ") +
                size + QString::fromUtf8(" yer kaplar: yerinde şifrelenir ve bu her bloğu yazar."),
            {}, language);
    return vexaText(
        QStringLiteral("Made without administrator rights, a sparse vault takes its full ") + size +
            QStringLiteral(" on the disk at once: it is encrypted in place, which writes every "
                           "block. Only root keeps it sparse."),
        QString::fromUtf8("Yönetici yetkisi olmadan oluşturulan seyrek kasa diskte hemen tam ") +
            size +
            QString::fromUtf8(" yer kaplar: yerinde şifrelenir ve bu her bloğu yazar. Yalnızca "
                              "root ile seyrek kalır."),
        {}, language);
}

QString passphrasePlaceholder(VexaLanguage language)
{
    // Taken from the constant canCreateVault() tests, so the hint and the rule cannot drift apart.
    const QString count = QString::number(minimumPassphraseLength);
    return vexaText(QStringLiteral("At least ") + count + QStringLiteral(" characters"),
                    QStringLiteral("En az ") + count + QStringLiteral(" karakter"), {}, language);
}

QString confirmationPlaceholder(VexaLanguage language)
{
    return vexaText(QStringLiteral("The same passphrase again"),
                    QString::fromUtf8("Aynı parola yeniden"), {}, language);
}

QString unlockErrorText(bool rejected, VexaLanguage language)
{
    if (!rejected)
        return {};
    return vexaText(QString::fromUtf8("Wrong passphrase — this vault did not open. Try again."),
                    QString::fromUtf8("Parola yanlış — kasa açılmadı. Yeniden deneyin."), {},
                    language);
}

std::optional<int> vaultSizeFromText(const QString& text)
{
    const QString digits = text.trimmed();
    // Four digits at most keep the value at 9999 or less, so the sum below cannot overflow.
    // Leading zeros count as digits: "0064" gives 64, while "02048" is refused.
    if (digits.isEmpty() || digits.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        // Compared with the ASCII digits rather than by QChar::isDigit(), which also accepts
        // digits of other scripts; subtracting '0' from those would give a wrong number.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // For "64" the value goes from 0 to 6, then to 6 * 10 + 4 = 64.
        value = value * 10 + (c.unicode() - '0');
    }
    // "0" and "2049" pass the digit checks and are refused only here.
    if (value < smallestVaultSizeGB || value > largestVaultSizeGB)
        return std::nullopt;
    return value;
}

QString vaultSizeRangeText(VexaLanguage)
{
    // 0x2013 is the en dash between the two numbers. The language has no name here because the
    // text does not depend on it.
    return QString::number(smallestVaultSizeGB) + QChar(0x2013) +
           QString::number(largestVaultSizeGB) + QStringLiteral(" GB");
}

QString busyText(VexaLanguage language)
{
    return vexaText(QStringLiteral("Working… this can take a minute."),
                    QString::fromUtf8("Çalışıyor… bu bir dakika sürebilir."), {}, language);
}

QString busyText(std::optional<VaultCreatePhase> phase, VexaLanguage language)
{
    // Until a step is known, the general line of the other overload stands in.
    if (!phase)
        return busyText(language);
    switch (*phase) {
    case VaultCreatePhase::fileSystem:
        return vexaText(QString::fromUtf8("Making the file system…"),
                        QString::fromUtf8("Dosya sistemi oluşturuluyor…"), {}, language);
    case VaultCreatePhase::encrypting:
        return vexaText(QString::fromUtf8("Encrypting the vault…"),
                        QString::fromUtf8("Kasa şifreleniyor…"), {}, language);
    // Leaves the switch for the last return, so a phase added without its own case would also show
    // the key text.
    case VaultCreatePhase::keyDerivation:
        break;
    }
    return vexaText(QString::fromUtf8("Securing the key with your passphrase…"),
                    QString::fromUtf8("Anahtar parolanızla korunuyor…"), {}, language);
}

bool canRunImageUtility(bool isRunningVaultOp)
{
    return !isRunningVaultOp;
}

QList<UtilityButton> utilityButtons(VexaLanguage language, bool isRunningVaultOp)
{
    // Worked out once and captured by the lambda, so the four buttons are enabled or disabled
    // together.
    const bool enabled = canRunImageUtility(isRunningVaultOp);
    const auto button = [language, enabled](const char* action, const char* symbol, const char* en,
                                            const char* tr) {
        return UtilityButton{QString::fromUtf8(action), QString::fromUtf8(symbol),
                             vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language),
                             enabled};
    };
    // Only the last two strings of each entry are shown as text. The first is the action word,
    // which stays the same in both languages and must match what runImageUtility takes.
    return {
        button("mount", "externaldrive.badge.plus", "Mount IMG / ISO / Vault…",
               "IMG / ISO / Kasa Bağla…"),
        button("verify", "checkmark.seal.fill", "Verify Image Integrity…",
               "Kalıp Bütünlüğünü Doğrula…"),
        button("compact", "arrow.down.right.and.arrow.up.left",
               "Compact Sparse Image (Reclaim SSD)…", "Seyrek Kalıbı Sıkıştır (Alan Kurtar)…"),
        button("compress", "archivebox.fill", "Convert to Compressed Image (gzip)…",
               "Sıkıştırılmış Kalıba Dönüştür (gzip)…"),
    };
}

QList<Choice> containerTypeChoices(VexaLanguage language)
{
    QList<Choice> choices;
    // Walks the enum's own list of cases, so a type added to that list appears here without a
    // change.
    for (const DiskVaultType type : allCases<DiskVaultType>())
        choices.append({rawValue(type), DiskVaultTypes::displayName(type, language)});
    return choices;
}

QList<Choice> encryptionChoices()
{
    QList<Choice> choices;
    // A cipher's raw value serves as its text too, so no language is needed.
    for (const DiskVaultEncryption cipher : allCases<DiskVaultEncryption>())
        choices.append({rawValue(cipher), rawValue(cipher)});
    return choices;
}

} // namespace VaultsPresenter
