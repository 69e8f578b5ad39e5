#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace PreUpdateTools {

// An Ed25519 key that cannot be read or used.
class SigningKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An Ed25519 key pair in PEM form (PKCS #8 private key, SubjectPublicKeyInfo public key), and
// the public key's 32 raw bytes in lower-case hex for settings that take it that way.
struct SigningKeyPair {
    std::string privateKeyPem;
    std::string publicKeyPem;
    std::string publicKeyHex;
};

// The file beside a signed file that holds its detached signature.
inline constexpr const char* kSignatureSuffix = ".sig";

SigningKeyPair GenerateSigningKeyPair();

// The 64-byte Ed25519 signature of `data`. Throws SigningKeyError for a key that is not an
// Ed25519 private key in PEM form.
std::vector<std::uint8_t> SignDetached(std::span<const std::uint8_t> data, const std::string& privateKeyPem);

// Whether `signature` is an Ed25519 signature of `data` by the key `publicKeyPem`. Throws
// SigningKeyError for a key that is not an Ed25519 public key in PEM form.
bool VerifyDetached(
    std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature, const std::string& publicKeyPem);

} // namespace PreUpdateTools
