#include "Engine/EncryptedVaultEngine.h"

#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "Models/FlashImageFile.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaGraphemeCount.h"

#include "DeviceMapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A tool's error as a person reads it: without the "hdiutil: " our image tool puts before
// each line.
QString readableError(const QString& text)
{
    static const QRegularExpression toolName(QStringLiteral("^hdiutil: "),
                                             QRegularExpression::MultilineOption);
    return QString(text).remove(toolName).trimmed();
}

// The error of a finished run: standard error, else standard output.
QString failureText(const QString& stderrText, const QString& stdoutText)
{
    const QString err = stderrText.trimmed();
    return readableError(err.isEmpty() ? stdoutText : err);
}

// A finished run's answer: its trimmed standard output when it succeeded, else its failure.
QString trimmedOutput(const VexaProcessResult& result)
{
    if (result.exitCode == 0)
        return result.stdoutString().trimmed();
    throw DiskOperationError::vaultOperationFailed(
        failureText(result.stderrString(), result.stdoutString()));
}

constexpr const char* kCryptsetupPath = "/usr/sbin/cryptsetup";

// The image tool's exit statuses for a compaction that reclaimed nothing from an encrypted
// image because it could not look: its passphrase is needed, or this system cannot open it
// (which is also the status of an attach that cannot open one).
constexpr int kCompactNeedsPassphrase = 3;
constexpr int kToolNoDeviceMapper = 4;

// The image tool's reasons that a person reads in their own language; any other reason is
// shown in the tool's words.
QString personalReason(const QString& reason, const QString& image)
{
    const QString name = QFileInfo(image).fileName();
    if (reason.startsWith(QLatin1String("The disk is full:")))
        return vexaText(QStringLiteral("The disk is full: there is not enough free space for “%1” "
                                       "in “%2”."),
                        QStringLiteral("Disk dolu: “%2” içinde “%1” için yeterli boş alan yok."))
            .arg(name, QFileInfo(image).path());
    if (reason.contains(QLatin1String(": already attached as "))) {
        const qsizetype at = reason.indexOf(QLatin1String(": already attached as ")) + 22;
        const QString device = reason.mid(at, reason.indexOf(QLatin1Char(' '), at) - at);
        return vexaText(QStringLiteral("“%1” is already attached as %2 over a part of the file; "
                                       "detach it first."),
                        QStringLiteral("“%1” dosyanın bir bölümü üzerinden zaten %2 olarak "
                                       "bağlı; önce ayırın."))
            .arg(name, device);
    }
    return reason;
}

[[noreturn]] void throwToolFailure(const QString& reason, const QString& image)
{
    throw DiskOperationError::vaultOperationFailed(personalReason(reason, image));
}

// A failed attach: an encrypted image this system cannot open, as the tool's status says, else
// the tool's reason.
[[noreturn]] void throwAttachFailure(int status, const QString& reason, const QString& image)
{
    if (status == kToolNoDeviceMapper)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(QStringLiteral("“%1” cannot be opened: it is encrypted, and this system has "
                                    "no device-mapper (dm-crypt) to open it."),
                     QStringLiteral("“%1” açılamıyor: kalıp şifreli ve bu sistemde onu açacak "
                                    "device-mapper (dm-crypt) yok."))
                .arg(QFileInfo(image).fileName()));
    throwToolFailure(reason, image);
}

} // namespace

EncryptedVaultEngine::EncryptedVaultEngine()
    : hdiutil_(VexaBundle::main().helperPath(QStringLiteral("hdiutil")))
{
}

EncryptedVaultEngine::EncryptedVaultEngine(QString hdiutilPath) : hdiutil_(std::move(hdiutilPath))
{
}

QString EncryptedVaultEngine::StdinProcessOutput::combinedError() const
{
    return failureText(stderrText, stdoutText);
}

QString EncryptedVaultEngine::createEncryptedVault(const DiskVaultSpec& spec,
                                                   const QString& password,
                                                   const PhaseHandler& onPhase) const
{
    if (vexaGraphemeCount(password) < 6)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(QStringLiteral("Vault password must be at least 6 characters."),
                     QStringLiteral("Kasa parolası en az 6 karakter olmalıdır.")));
    // A destination that does not exist yet (a fresh account's documents folder) is made.
    if (!QFileInfo(spec.destinationDirectory).isDir() && !QDir().mkpath(spec.destinationDirectory))
        throw DiskOperationError::vaultOperationFailed(
            vexaText(QStringLiteral("Cannot create the folder “%1”."),
                     QStringLiteral("“%1” klasörü oluşturulamadı."))
                .arg(spec.destinationDirectory));
    const QString output = spec.outputURL();
    const QString volumeName =
        spec.volumeName.trimmed().isEmpty() ? QStringLiteral("VexaVault") : spec.volumeName;
    const QStringList arguments = {
        QStringLiteral("create"),
        QStringLiteral("-size"),
        QString::number(spec.sizeGB) + QLatin1Char('g'),
        QStringLiteral("-fs"),
        spec.caseSensitive ? QStringLiteral("Case-sensitive APFS") : QStringLiteral("APFS"),
        QStringLiteral("-volname"),
        volumeName,
        QStringLiteral("-type"),
        rawValue(spec.vaultType),
        QStringLiteral("-encryption"),
        rawValue(spec.encryption),
        QStringLiteral("-stdinpass"),
        QStringLiteral("-puppetstrings"),
        output,
    };
    // The tool says each step on a line of its own ("PHASE:<raw value>"); output arrives in
    // chunks that need not end at a line's end.
    QString pending;
    const auto onOutput = [&](const QString& chunk) {
        if (!onPhase)
            return;
        pending += chunk;
        qsizetype end;
        while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("PHASE:")))
                if (const auto phase = fromRawValue<VaultCreatePhase>(line.mid(6)))
                    onPhase(*phase);
        }
    };
    StdinProcessOutput result = runHdiutilWithStdinPassword(arguments, password, onOutput);
    if (result.status != 0) {
        static const QRegularExpression phaseLines(QStringLiteral("^PHASE:.*$\\n?"),
                                                   QRegularExpression::MultilineOption);
        result.stdoutText.remove(phaseLines);
        throwToolFailure(result.combinedError(), output);
    }
    return output;
}

QString EncryptedVaultEngine::attachImage(const QString& url,
                                          const std::optional<QString>& password) const
{
    if (password && !password->isEmpty()) {
        const StdinProcessOutput result = runHdiutilWithStdinPassword(
            {QStringLiteral("attach"), QStringLiteral("-stdinpass"), url}, *password);
        if (result.status != 0)
            throwAttachFailure(result.status, result.combinedError(), url);
        return result.stdoutText;
    }
    const VexaProcessResult result =
        VexaProcessRunner::run(hdiutil_, {QStringLiteral("attach"), url});
    if (result.exitCode == 0)
        return result.stdoutString();
    throwAttachFailure(result.exitCode, failureText(result.stderrString(), result.stdoutString()),
                       url);
}

std::optional<QString> EncryptedVaultEngine::attachEncryptedImage(const QString& url,
                                                                  const QString& passphrase) const
{
    if (passphrase.isEmpty())
        return std::nullopt;
    // The key slots are tried on the file itself, which needs neither a loop device nor
    // device-mapper nor administrator rights; cryptsetup exits with 2 when no slot opens.
    const StdinProcessOutput check =
        runWithStdinPassword(QString::fromLatin1(kCryptsetupPath),
                             {QStringLiteral("open"), QStringLiteral("--test-passphrase"),
                              QStringLiteral("--key-file"), QStringLiteral("-"), url},
                             passphrase, PasswordEnd::endOfInput);
    if (check.status == 2)
        return std::nullopt;
    if (check.status != 0)
        throw DiskOperationError::vaultOperationFailed(check.combinedError());
    return attachImage(url, passphrase);
}

bool EncryptedVaultEngine::isEncryptedImage(const QString& path)
{
    const std::optional<FlashImageFile> file = FlashImageFile::tryOpen(path);
    static const QByteArray magic("LUKS\xba\xbe", 6);
    QByteArray head(magic.size(), '\0');
    return file && file->readAt(0, head.data(), head.size()) == head.size() && head == magic;
}

bool EncryptedVaultEngine::kernelHasDeviceMapper()
{
    return vexa::kernelHasDeviceMapper();
}

QString EncryptedVaultEngine::runPlain(const QStringList& arguments) const
{
    return trimmedOutput(VexaProcessRunner::run(hdiutil_, arguments));
}

QString EncryptedVaultEngine::verifyImage(const QString& url) const
{
    return runPlain({QStringLiteral("verify"), url});
}

QString EncryptedVaultEngine::compactSparseImage(const QString& url) const
{
    const VexaProcessResult result =
        VexaProcessRunner::run(hdiutil_, {QStringLiteral("compact"), url});
    // An encrypted vault compacted without its passphrase, or where the system cannot open it:
    // the tool did no work and says so with a status of its own. That is no success to report.
    const QString name = QFileInfo(url).fileName();
    if (result.exitCode == kToolNoDeviceMapper)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(QStringLiteral("Nothing was reclaimed from “%1”: it is encrypted, and "
                                    "this system cannot open it to find the space its files "
                                    "no longer use (no device-mapper)."),
                     QStringLiteral("“%1” içinde yer geri kazanılmadı: kalıp şifreli ve bu "
                                    "sistem, dosyalarının artık kullanmadığı alanı bulmak "
                                    "için onu açamıyor (device-mapper yok)."))
                .arg(name));
    if (result.exitCode == kCompactNeedsPassphrase)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(QStringLiteral("Nothing was reclaimed from “%1”: it is encrypted, and the "
                                    "space its files no longer use can only be found with its "
                                    "passphrase."),
                     QStringLiteral("“%1” içinde yer geri kazanılmadı: kalıp şifreli ve "
                                    "dosyalarının artık kullanmadığı alan yalnızca parolasıyla "
                                    "bulunabilir."))
                .arg(name));
    return trimmedOutput(result);
}

QString EncryptedVaultEngine::convertImage(const QString& sourceURL, const QString& destinationURL,
                                           const QString& format) const
{
    static const QStringList allowed = {QStringLiteral("UDZO"), QStringLiteral("UDTO"),
                                        QStringLiteral("UDRW"), QStringLiteral("UDSP")};
    if (!allowed.contains(format))
        throw DiskOperationError::vaultOperationFailed(
            vexaText(QStringLiteral("Unsupported image format: "),
                     QStringLiteral("Desteklenmeyen kalıp biçimi: ")) +
            format);
    return runPlain({QStringLiteral("convert"), sourceURL, QStringLiteral("-format"), format,
                     QStringLiteral("-o"), destinationURL});
}

QString EncryptedVaultEngine::compressedDestination(const QString& sourceURL)
{
    const QFileInfo info(sourceURL);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(stem + QStringLiteral(".img.gz"));
}

EncryptedVaultEngine::StdinProcessOutput
EncryptedVaultEngine::runWithStdinPassword(const QString& program, const QStringList& arguments,
                                           const QString& password, PasswordEnd end,
                                           const std::function<void(const QString&)>& onOutput)
{
    QByteArray input = password.toUtf8();
    if (end == PasswordEnd::nulByte)
        input.append('\0');
    const VexaProcessResult result =
        VexaProcessRunner::runWithStandardInput(program, arguments, input, onOutput);
    input.fill('\0');
    return {result.exitCode, result.stdoutString(), result.stderrString()};
}

EncryptedVaultEngine::StdinProcessOutput EncryptedVaultEngine::runHdiutilWithStdinPassword(
    const QStringList& arguments, const QString& password,
    const std::function<void(const QString&)>& onOutput) const
{
    // The password's bytes and one NUL byte.
    return runWithStdinPassword(hdiutil_, arguments, password, PasswordEnd::nulByte, onOutput);
}
