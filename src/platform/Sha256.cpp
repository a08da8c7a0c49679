/*
 * Computes SHA-256 by feeding bytes to OpenSSL's EVP interface. The constructor starts the digest,
 * update adds bytes in call order, and finish or finishHex ends it, after which the object takes
 * no more data.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // Only an allocation failure can make these fail; the digest then reads as all zeros.
    if (context_->md)
        EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t length) {
    if (context_->md && length > 0)
        EVP_DigestUpdate(context_->md, data, length);
}

std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (context_->md)
        EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    return digest;
}

std::string Sha256::finishHex() {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : finish()) {
        // High half first: 0xa5 is written as "a5".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string Sha256::hex(const void* data, size_t length) {
    Sha256 s;
    s.update(data, length);
    return s.finishHex();
}
