#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

// The PKCE pieces of the browser sign-in: random verifiers and states, and the challenge
// that binds a verifier to the connect request. Text forms are unpadded base64url.
namespace VexaPKCECrypto {

// `byteCount` bytes from the system's secure random source (getrandom) as unpadded base64url.
// Throws VexaCreditsError::signInFailed when the source fails: there is no weaker fallback.
// A count of 0 or below gives the empty text.
QString randomBase64URL(int byteCount);
// The same with another source, which fills the buffer and returns whether it could.
QString randomBase64URL(int byteCount,
                        const std::function<bool(unsigned char*, std::size_t)>& source);
// SHA-256 of the text's UTF-8 bytes as unpadded base64url.
QString sha256Base64URL(const QString& text);
// Standard base64 with "+" as "-", "/" as "_" and no "=" padding.
QString base64URL(const QByteArray& bytes);

} // namespace VexaPKCECrypto
