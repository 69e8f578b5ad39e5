#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace GamePreUpdate {

// The detached signature of the code pack: an Ed25519 signature (64 bytes) over the pack file's
// bytes, kept beside it as the pack's name + ".sig".
inline constexpr std::string_view kCodePackSignatureSuffix = ".sig";
inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;

// 64 hexadecimal digits as the key's 32 bytes; none for anything else.
std::optional<std::array<std::uint8_t, kEd25519PublicKeyBytes>> ParsePublicKeyHex(std::string_view hex);

// Whether `signature` is `publicKey`'s Ed25519 signature over `pack` (OpenSSL). On false, `why`
// says what failed. Any thread.
bool VerifyCodePackSignature(std::span<const std::uint8_t> pack, std::span<const std::uint8_t> signature,
    const std::array<std::uint8_t, kEd25519PublicKeyBytes>& publicKey, std::string& why);

} // namespace GamePreUpdate
