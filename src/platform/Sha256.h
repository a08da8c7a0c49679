/*
 * Keeps the OpenSSL context behind a forward-declared struct, so that code including the class
 * needs no OpenSSL headers.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// SHA-256 through libcrypto, for checking recovered bytes against known digests.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t length);
    // Ends the computation, so call either this or finishHex, once.
    std::array<uint8_t, 32> finish();
    std::string finishHex();
    static std::string hex(const void* data, size_t length);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
