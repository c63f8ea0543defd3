#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvane {

// An incremental SHA-256 digest over bytes, through OpenSSL's EVP interface.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);

    // The digest of everything fed so far, as 64 lowercase hexadecimal digits. Feeding may go on
    // afterwards: the running state is left as it was.
    [[nodiscard]] std::string hex_digest() const;

  private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// The digest of one piece of bytes, in lowercase hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace korvane
