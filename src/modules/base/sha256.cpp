#include "base/sha256.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include <dlfcn.h>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

namespace korvane {

namespace {

// OpenSSL's library, loaded by the first digest and kept to the end of the process: linked,
// it would be loaded and set up at every start of every program, which takes a few
// milliseconds, while most runs never take a digest. The functions keep the types that the
// headers give them.
#define KORVANE_STRINGIFY_(x) #x
#define KORVANE_STRINGIFY(x) KORVANE_STRINGIFY_(x)
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so." KORVANE_STRINGIFY(OPENSSL_VERSION_MAJOR);
#undef KORVANE_STRINGIFY
#undef KORVANE_STRINGIFY_

struct Crypto {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_MD_CTX_copy_ex) md_ctx_copy = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    std::string failure;  // why the library could not be loaded; empty when it was
};

template <class Function>
bool _resolve(void* library, const char* name, Function& function, std::string& failure) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        failure = std::string(CRYPTO_LIBRARY) + " has no " + name;
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

Crypto _load_crypto() {
    Crypto crypto;
    void* library = ::dlopen(CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* message = ::dlerror();
        crypto.failure = message != nullptr ? message : std::string(CRYPTO_LIBRARY) + " is missing";
        return crypto;
    }
    // Never unloaded, even where a function is missing: the library may have set up state
    // that it cleans up at exit. The first function missing stops the rest.
    std::string& failure = crypto.failure;
    (void)(_resolve(library, "EVP_MD_CTX_new", crypto.md_ctx_new, failure) &&
           _resolve(library, "EVP_MD_CTX_free", crypto.md_ctx_free, failure) &&
           _resolve(library, "EVP_MD_CTX_copy_ex", crypto.md_ctx_copy, failure) &&
           _resolve(library, "EVP_sha256", crypto.sha256, failure) &&
           _resolve(library, "EVP_DigestInit_ex", crypto.init, failure) &&
           _resolve(library, "EVP_DigestUpdate", crypto.update, failure) &&
           _resolve(library, "EVP_DigestFinal_ex", crypto.final, failure));
    return crypto;
}

const Crypto& _crypto() {
    static const Crypto loaded = _load_crypto();
    if (!loaded.failure.empty())
        throw std::runtime_error("SHA-256 is unavailable: " + loaded.failure);
    return loaded;
}

[[noreturn]] void digest_failed() { throw std::runtime_error("SHA-256 digest failed"); }

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() {
        if (md != nullptr) _crypto().md_ctx_free(md);  // loaded: it made md
    }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
    const Crypto& crypto = _crypto();
    ctx_->md = crypto.md_ctx_new();
    if (!ctx_->md || crypto.init(ctx_->md, crypto.sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    if (_crypto().update(ctx_->md, bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256::hex_digest() const {
    // Finishing consumes a context, so finish a copy and keep the running one.
    const Crypto& crypto = _crypto();
    Context copy;
    copy.md = crypto.md_ctx_new();
    if (!copy.md || crypto.md_ctx_copy(copy.md, ctx_->md) != 1) digest_failed();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (crypto.final(copy.md, digest.data(), &length) != 1) digest_failed();

    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

}  // namespace korvane
