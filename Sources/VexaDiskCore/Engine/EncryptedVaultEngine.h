#pragma once

#include "Models/DiskVaultSpec.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The steps of making a vault, as the disk-image tool announces them (its raw values): the
// file system, its encryption in place (only where the vault is made offline) and the hashing
// of the password into the key slot.
enum class VaultCreatePhase { fileSystem, encrypting, keyDerivation };
template <> struct VexaEnumTraits<VaultCreatePhase> {
    static constexpr std::array entries{
        VexaEnumEntry{VaultCreatePhase::fileSystem, u"filesystem"},
        VexaEnumEntry{VaultCreatePhase::encrypting, u"encrypting"},
        VexaEnumEntry{VaultCreatePhase::keyDerivation, u"key"},
    };
};

// Creates password-protected vaults and runs the disk-image tool's utilities (attach, verify,
// compact, convert). A password reaches the tool only on its standard input.
class EncryptedVaultEngine {
public:
    // The disk-image tool; by default the running bundle's helper.
    EncryptedVaultEngine();
    explicit EncryptedVaultEngine(QString hdiutilPath);

    // Returns the path of the new vault; a destination folder that does not exist yet is made.
    // `onPhase` hears each step as it begins, on the calling thread.
    using PhaseHandler = std::function<void(VaultCreatePhase)>;
    QString createEncryptedVault(const DiskVaultSpec& spec, const QString& password,
                                 const PhaseHandler& onPhase = {}) const;
    QString attachImage(const QString& url,
                        const std::optional<QString>& password = std::nullopt) const;
    // Opens an encrypted image: the passphrase is first tried against its key slots, then the
    // image is attached and mounted with it. Nothing when the passphrase opens no key slot
    // (nothing was attached then); else the tool's output. Other failures throw.
    std::optional<QString> attachEncryptedImage(const QString& url,
                                                const QString& passphrase) const;
    QString verifyImage(const QString& url) const;
    QString compactSparseImage(const QString& url) const;
    QString convertImage(const QString& sourceURL, const QString& destinationURL,
                         const QString& format) const;

    // The destination the compress utility writes beside a source, a gzip file: the path
    // without its extension, plus "img.gz" (Vault.img and Vault.dmg give Vault.img.gz).
    static QString compressedDestination(const QString& sourceURL);
    // Whether the file at `path` is an encrypted (LUKS) container: it starts with the LUKS
    // magic, whatever its name. A folder, a FIFO, a device, a short or an unreadable file is
    // not (FlashImageFile: the check never waits).
    static bool isEncryptedImage(const QString& path);
    // Whether the running kernel offers device-mapper: the disk-image tool formats a sparse
    // vault made as root through it, so that the vault stays sparse.
    static bool kernelHasDeviceMapper();

    struct StdinProcessOutput {
        int status = -1;
        QString stdoutText;
        QString stderrText;
        // The trimmed standard error when not empty, else the trimmed standard output.
        QString combinedError() const;
    };

private:
    // How the password's bytes end on standard input: the disk-image tool reads up to a NUL
    // byte, cryptsetup takes every byte it is given.
    enum class PasswordEnd { nulByte, endOfInput };
    // The one routine that hands a password to a tool: on its standard input only.
    static StdinProcessOutput
    runWithStdinPassword(const QString& program, const QStringList& arguments,
                         const QString& password, PasswordEnd end,
                         const std::function<void(const QString&)>& onOutput = {});
    StdinProcessOutput
    runHdiutilWithStdinPassword(const QStringList& arguments, const QString& password,
                                const std::function<void(const QString&)>& onOutput = {}) const;
    QString runPlain(const QStringList& arguments) const;

    QString hdiutil_;
};
