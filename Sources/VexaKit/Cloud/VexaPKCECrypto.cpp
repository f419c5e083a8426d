/*
 * Makes unpadded base64url text from random bytes and from SHA-256 hashes, with base64URL as the
 * last step of both; the shorter randomBase64URL only supplies getrandom as the source.
 */
#include "Cloud/VexaPKCECrypto.h"

#include "Cloud/VexaCreditsError.h"
#include "Localization/VexaText.h"

#include <QCryptographicHash>
#include <cerrno>
#include <sys/random.h>

namespace {

bool systemRandom(unsigned char* buffer, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(buffer + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from where it
        // stopped.
        filled += std::size_t(n);
    }
    return true;
}

} // namespace

namespace VexaPKCECrypto {

QString base64URL(const QByteArray& bytes)
{
    // Every 3 bytes become 4 characters, and a remainder is not padded: 32 bytes give 43
    // characters.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomBase64URL(int byteCount)
{
    return randomBase64URL(byteCount, &systemRandom);
}

QString randomBase64URL(int byteCount,
                        const std::function<bool(unsigned char*, std::size_t)>& source)
{
    if (byteCount <= 0)
        return {};
    QByteArray bytes(byteCount, '\0');
    // The buffer starts as zeros, so a failed source must throw; otherwise a predictable value
    // would be returned.
    if (!source(reinterpret_cast<unsigned char*>(bytes.data()), std::size_t(byteCount)))
        throw VexaCreditsError::signInFailed(
            vexaText(QStringLiteral("Could not create a secure random value for the sign-in."),
                     QStringLiteral("Oturum açma için güvenli rastgele değer üretilemedi.")));
    return base64URL(bytes);
}

QString sha256Base64URL(const QString& text)
{
    return base64URL(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

} // namespace VexaPKCECrypto
