#pragma once

#include <filesystem>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace TestSupport {

// A certificate authority made for one test: a fresh key and a self-signed CA certificate,
// able to issue server certificates (OpenSSL). Nothing is read from or trusted by the system.
class TestCertificateAuthority {
public:
    struct ServerFiles {
        std::filesystem::path certificate; // PEM
        std::filesystem::path key; // PEM, unencrypted
    };

    explicit TestCertificateAuthority(const std::string& commonName = "preupdate test authority");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // Writes the authority's certificate as PEM: the file a client trusts.
    void WriteCertificate(const std::filesystem::path& path) const;
    // Whether an issued certificate is valid now or ran out yesterday.
    enum class Validity { Current, Expired };

    // Issues a server certificate for `host` (an IP address such as "127.0.0.1", or a DNS
    // name) and writes it and its key as `baseName`.crt and `baseName`.key into `folder`.
    ServerFiles IssueServerCertificate(const std::string& host, const std::filesystem::path& folder,
        const std::string& baseName = "server", Validity validity = Validity::Current) const;

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_certificate = nullptr;
};

// A fresh authority (written as "authority.crt") and a server certificate for `host`
// ("server.crt", "server.key"), all in `folder`.
struct TestCertificateFiles {
    std::filesystem::path authority;
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificateFiles CreateTestCertificates(const std::filesystem::path& folder, const std::string& host = "127.0.0.1");

} // namespace TestSupport
