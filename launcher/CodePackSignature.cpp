/*
 * Decodes a hexadecimal public key and checks a detached signature over a whole pack; each refusal
 * puts its reason in `why`, which success leaves untouched.
 */
#include "launcher/CodePackSignature.h"

#include "common/Sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace GamePreUpdate {

std::optional<std::array<std::uint8_t, kEd25519PublicKeyBytes>> ParsePublicKeyHex(std::string_view hex)
{
    std::array<std::uint8_t, kEd25519PublicKeyBytes> key{};
    if (!Tessera::Common::ParseHexBytes(hex, key))
        return std::nullopt;
    return key;
}

bool VerifyCodePackSignature(std::span<const std::uint8_t> pack, std::span<const std::uint8_t> signature,
    const std::array<std::uint8_t, kEd25519PublicKeyBytes>& publicKey, std::string& why)
{
    if (signature.size() != kEd25519SignatureBytes) {
        why = "the signature has " + std::to_string(signature.size()) + " bytes instead of " +
            std::to_string(kEd25519SignatureBytes);
        return false;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so OpenSSL wants the digest argument null here.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        why = "the code pack public key is not an Ed25519 key";
        return false;
    }
    // OpenSSL offers Ed25519 only as a one-shot call, hence the whole pack in memory. A mismatch
    // gives 0 and other errors may be negative, so only 1 counts as a match.
    if (EVP_DigestVerify(context.get(), signature.data(), signature.size(), pack.data(), pack.size()) != 1) {
        why = "the signature does not match the pack";
        return false;
    }
    return true;
}

} // namespace GamePreUpdate
