#pragma once

#include <functional>
#include <string>
#include <vector>

// OpenSSL's context type, without pulling its headers into every user of the callback.
struct ssl_ctx_st;

namespace GamePreUpdate {

// What the client's own validation of a server certificate found; a set of flags.
enum class SslPolicyErrors : unsigned {
    None = 0,
    // The server sent no certificate.
    RemoteCertificateNotAvailable = 1 << 0,
    // The certificate does not name the host that was asked for.
    RemoteCertificateNameMismatch = 1 << 1,
    // The chain does not lead to a trusted CA, or a certificate of it is invalid or expired.
    RemoteCertificateChainErrors = 1 << 2,
};

constexpr SslPolicyErrors operator|(SslPolicyErrors a, SslPolicyErrors b)
{
    return static_cast<SslPolicyErrors>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasFlag(SslPolicyErrors set, SslPolicyErrors flag)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

// A certificate as the callback sees it.
struct ServerCertificate {
    std::string subject; // one-line distinguished name
    std::string issuer;
};

// The chain the client built, leaf first, and the text of its validation's verdict.
struct CertificateChain {
    std::vector<ServerCertificate> elements;
    std::string status; // empty when the chain validated
};

// (sender: the URL being fetched, the server's certificate, the chain, the errors found) →
// accept. Called on the thread of the transfer.
using RemoteCertificateValidationCallback = std::function<bool(const std::string& sender,
    const ServerCertificate& certificate, const CertificateChain& chain, SslPolicyErrors errors)>;

// The process-wide server-certificate validation of the download client. With no callback
// installed a certificate is accepted exactly when the client's own validation found no error;
// an installed callback makes the decision for every later TLS handshake.
class ServerCertificateValidation {
public:
    ServerCertificateValidation() = delete;

    // Any thread. An empty callback restores the client's own decision.
    static void SetCallback(RemoteCertificateValidationCallback callback);
    static bool HasCallback();

    // Makes `context` (a new connection's TLS context) validate the server of `url` through
    // the process-wide decision. The host name is checked here, so the client's own host-name
    // check may stay off.
    static void AttachTo(ssl_ctx_st* context, const std::string& url);
};

} // namespace GamePreUpdate
