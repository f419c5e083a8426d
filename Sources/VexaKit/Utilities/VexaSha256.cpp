/*
 * Computes SHA-256 through libcrypto, found at run time, or through Qt when the library, one of
 * its functions or its setup fails. The constructor picks the engine for the life of the object;
 * data is then fed in, and the first request for the result closes the hash.
 */
#include "VexaSha256.h"

#include <QCryptographicHash>
#include <dlfcn.h>
#include <new>
#include <openssl/evp.h>
#include <optional>

namespace {

// The few libcrypto functions a digest needs, looked up once; `loaded` when all were found.
struct Libcrypto {
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    bool loaded = false;
};

template <typename Function> bool find(void* library, const char* name, Function& function)
{
    // The target field supplies the function type, so each name must be paired with the field
    // declared for it.
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const Libcrypto& libcrypto()
{
    // Loaded for the rest of the process on first use; a thread-safe static.
    static const Libcrypto functions = [] {
        Libcrypto l;
        // The handle is never closed, because the stored pointers need the library to stay mapped.
        void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return l;
        // The chain stops at the first missing symbol and leaves earlier pointers set, so test
        // `loaded`, not a single pointer.
        l.loaded = find(library, "EVP_MD_CTX_new", l.contextNew) &&
                   find(library, "EVP_MD_CTX_free", l.contextFree) &&
                   find(library, "EVP_sha256", l.sha256) &&
                   find(library, "EVP_DigestInit_ex", l.init) &&
                   find(library, "EVP_DigestUpdate", l.update) &&
                   find(library, "EVP_DigestFinal_ex", l.final);
        return l;
    }();
    return functions;
}

} // namespace

// After construction either `context` or `qt` is in use, never both. A filled `digest` marks the
// hash as finished.
struct VexaSha256::State {
    EVP_MD_CTX* context = nullptr; // libcrypto's, when it runs the hash
    std::optional<QCryptographicHash> qt;
    std::optional<QByteArray> digest;
};

VexaSha256::VexaSha256(Engine engine) : state_(std::make_unique<State>())
{
    if (engine == Engine::fastest) {
        const Libcrypto& lib = libcrypto();
        if (lib.loaded) {
            state_->context = lib.contextNew();
            if (state_->context && lib.init(state_->context, lib.sha256(), nullptr) != 1) {
                lib.contextFree(state_->context);
                state_->context = nullptr;
            }
        }
    }
    if (!state_->context)
        state_->qt.emplace(QCryptographicHash::Sha256);
}

VexaSha256::~VexaSha256()
{
    if (state_->context)
        libcrypto().contextFree(state_->context);
}

void VexaSha256::addData(const char* data, qint64 size)
{
    // Data that arrives after the result is ignored without an error.
    if (size <= 0 || state_->digest)
        return;
    if (state_->context) {
        // Switching to Qt is no longer possible here, since the earlier bytes were not kept.
        if (libcrypto().update(state_->context, data, size_t(size)) != 1)
            throw std::bad_alloc();
    } else {
        state_->qt->addData(QByteArrayView(data, size));
    }
}

QByteArray VexaSha256::result()
{
    // Finalizing happens once; later calls return the stored digest.
    if (!state_->digest) {
        if (state_->context) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (libcrypto().final(state_->context, digest, &length) != 1)
                throw std::bad_alloc();
            state_->digest = QByteArray(reinterpret_cast<const char*>(digest), int(length));
        } else {
            state_->digest = state_->qt->result();
        }
    }
    return *state_->digest;
}

bool VexaSha256::usesLibcrypto() const
{
    return state_->context != nullptr;
}
