#include "base/sha256.hpp"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

namespace korvane {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

[[noreturn]] void digest_failed() { throw std::runtime_error("SHA-256 digest failed"); }

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256::hex_digest() const {
    // Finishing consumes a context, so finish a copy and keep the running one.
    Context copy;
    copy.md = EVP_MD_CTX_new();
    if (!copy.md || EVP_MD_CTX_copy_ex(copy.md, ctx_->md) != 1) digest_failed();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy.md, digest.data(), &length) != 1) digest_failed();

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
