#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// PEM files of a certificate and its private key.
struct PemPair {
    std::string certificatePath;
    std::string keyPath;
};

// A throw-away certificate authority for HTTPS tests, generated in memory with OpenSSL.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName = "Preupdate Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // Writes the CA certificate (what a client trusts) as PEM; returns the path.
    std::string WriteCertificate(const std::filesystem::path& path) const;

    // A server certificate for `names` (host names, or addresses such as "127.0.0.1"), signed
    // by this authority, written as <folder>/<baseName>.crt and .key.
    PemPair IssueServerCertificate(const std::filesystem::path& folder, const std::string& baseName,
                                   const std::vector<std::string>& names) const;

    // A server certificate for `names` that signs itself.
    static PemPair SelfSignedServerCertificate(const std::filesystem::path& folder, const std::string& baseName,
                                               const std::vector<std::string>& names);

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
};

} // namespace TestSupport
