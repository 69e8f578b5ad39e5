#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace Tessera::Common {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of a stream of bytes (OpenSSL EVP), fed piece by piece. One thread at a time.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    void Update(std::span<const char> bytes);
    // The digest of everything fed so far; the hash then starts over.
    Sha256Digest Finish();

private:
    evp_md_ctx_st* m_context;
};

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const Sha256Digest& digest);
// Exactly 2 × out.size() hexadecimal digits (either case) as bytes into `out`; false, with `out`
// in an unspecified state, for anything else.
bool ParseHexBytes(std::string_view hex, std::span<std::uint8_t> out);

// 64 hexadecimal digits (either case) as a digest; none for anything else.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex);

} // namespace Tessera::Common
