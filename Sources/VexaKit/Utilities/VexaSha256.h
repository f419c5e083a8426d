#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

// SHA-256 of a stream of bytes. OpenSSL's libcrypto does the work where it is installed (it
// uses the processor's SHA instructions, several times faster on a disk image); it is loaded on
// the first hash, not at every start of the app, which seldom hashes. Without it Qt's own
// implementation gives the same digest, more slowly.
class VexaSha256 {
public:
    enum class Engine { fastest, qt };

    explicit VexaSha256(Engine engine = Engine::fastest);
    ~VexaSha256();
    VexaSha256(const VexaSha256&) = delete;
    VexaSha256& operator=(const VexaSha256&) = delete;

    void addData(const char* data, qint64 size);
    void addData(const QByteArray& data) { addData(data.constData(), data.size()); }
    // The 32 bytes of the digest; the hash takes no more data after it.
    QByteArray result();
    // The digest as 64 lower-case hexadecimal digits.
    QString hexResult() { return QString::fromLatin1(result().toHex()); }

    // Whether this hash runs on libcrypto.
    bool usesLibcrypto() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
