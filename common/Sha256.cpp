#include "common/Sha256.h"

#include "engine/AsciiText.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace Tessera::Common {
namespace {

// Looked up once for the process: a start by EVP_sha256() looks the algorithm up in the
// provider's tables each time, under a lock every hashing thread takes (a few microseconds per
// start, twice per file, where a 16 KiB file hashes in about ten). Kept for the life of the
// process.
const EVP_MD* Algorithm()
{
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!algorithm)
        throw std::runtime_error("SHA-256 is not available");
    return algorithm;
}

} // namespace

Sha256::Sha256()
{
    const EVP_MD* algorithm = Algorithm();
    m_context = EVP_MD_CTX_new();
    if (!m_context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex2(m_context, algorithm, nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_context); }

void Sha256::Update(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty() && EVP_DigestUpdate(m_context, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

void Sha256::Update(std::span<const char> bytes)
{
    Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex2(m_context, Algorithm(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.Finish();
}

std::string Sha256Hex(const Sha256Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

bool ParseHexBytes(std::string_view hex, std::span<std::uint8_t> out)
{
    if (hex.size() != 2 * out.size())
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = EngineHost::HexDigitValue(hex[2 * i]);
        const int low = EngineHost::HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex)
{
    Sha256Digest digest{};
    if (!ParseHexBytes(hex, digest))
        return std::nullopt;
    return digest;
}

} // namespace Tessera::Common
