/*
 * Puts the program's own check of a server certificate in place of OpenSSL's default one, with a
 * process-wide callback that may overrule the result. AttachTo ties a context to one URL through a
 * Peer record and registers VerifyServer, which OpenSSL calls during the handshake. VerifyServer
 * checks the chain and the host name, gathers the failures as flags and hands them to the
 * callback, if one is set. The callback is looked up at each verification, so SetCallback also
 * affects contexts attached earlier.
 */
#include "download/ServerCertificateValidation.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace GamePreUpdate {
namespace {

struct CallbackSlot {
    std::mutex lock;
    std::shared_ptr<const RemoteCertificateValidationCallback> callback; // guarded by lock
};

CallbackSlot& Slot()
{
    static CallbackSlot slot;
    return slot;
}

// Hands out a shared owner rather than a reference, so the lock is not held while the callback
// runs, and a callback replaced meanwhile lives until the verification using it ends.
std::shared_ptr<const RemoteCertificateValidationCallback> CurrentCallback()
{
    std::lock_guard lock(Slot().lock);
    return Slot().callback;
}

// What a verification needs to know about its connection; owned by the TLS context.
struct Peer {
    std::string url;
    std::string host; // without the brackets of an IPv6 literal
};

std::string NameText(const X509_NAME* name)
{
    if (!name)
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return {};
    char* data = nullptr;
    // The buffer belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO goes.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

ServerCertificate Describe(X509* certificate)
{
    return {NameText(X509_get_subject_name(certificate)), NameText(X509_get_issuer_name(certificate))};
}

bool NamesHost(X509* certificate, const std::string& host)
{
    if (host.empty())
        return false;
    // An address literal must match an IP entry; a name is matched by the usual wildcard rules.
    if (X509_check_ip_asc(certificate, host.c_str(), 0) == 1)
        return true;
    return X509_check_host(certificate, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

int VerifyServer(X509_STORE_CTX* store, void* argument)
{
    const Peer& peer = *static_cast<const Peer*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(store);

    SslPolicyErrors errors = SslPolicyErrors::None;
    CertificateChain chain;
    ServerCertificate certificate;
    if (!leaf) {
        errors = errors | SslPolicyErrors::RemoteCertificateNotAvailable;
    } else {
        certificate = Describe(leaf);
        // With VerifyServer in place of OpenSSL's own verification, the chain is not checked
        // unless this is called. A failure is only noted, so that the name is checked too and the
        // callback sees both.
        if (X509_verify_cert(store) != 1) {
            errors = errors | SslPolicyErrors::RemoteCertificateChainErrors;
            chain.status = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        }
        if (!NamesHost(leaf, peer.host))
            errors = errors | SslPolicyErrors::RemoteCertificateNameMismatch;
        const STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(store);
        if (!built)
            built = X509_STORE_CTX_get0_untrusted(store);
        for (int i = 0; built && i < sk_X509_num(built); ++i)
            chain.elements.push_back(Describe(sk_X509_value(built, i)));
    }

    bool accepted = errors == SslPolicyErrors::None;
    if (const auto callback = CurrentCallback()) {
        try {
            accepted = (*callback)(peer.url, certificate, chain, errors);
        } catch (...) {
            // A callback that fails accepts nothing; the failure must not cross OpenSSL's frames.
            accepted = false;
        }
    }

    if (accepted) {
        // Clears an error left by the chain check when the callback accepted anyway; the
        // connection's verify result is taken from here.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // A name mismatch or a callback's refusal may leave no error in the store, so one is set to
    // give the failure a reason.
    if (X509_STORE_CTX_get_error(store) == X509_V_OK) {
        X509_STORE_CTX_set_error(store,
            HasFlag(errors, SslPolicyErrors::RemoteCertificateNameMismatch) ? X509_V_ERR_HOSTNAME_MISMATCH
                                                                            : X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return 0;
}

void FreePeer(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Peer*>(pointer); }

int PeerIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreePeer);
    return index;
}

std::string HostOf(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string text(host);
    curl_free(host);
    // "[::1]" becomes "::1", the form X509_check_ip_asc reads.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    return text;
}

} // namespace

void ServerCertificateValidation::SetCallback(RemoteCertificateValidationCallback callback)
{
    // An empty function is stored as null, so that HasCallback reports none and VerifyServer does
    // not call it.
    auto stored = callback ? std::make_shared<const RemoteCertificateValidationCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(Slot().lock);
    Slot().callback = std::move(stored);
}

bool ServerCertificateValidation::HasCallback() { return CurrentCallback() != nullptr; }

void ServerCertificateValidation::AttachTo(ssl_ctx_st* context, const std::string& url)
{
    const int index = PeerIndex();
    if (index < 0)
        throw std::runtime_error("cannot attach certificate validation to a TLS context");
    auto peer = std::make_unique<Peer>(Peer{url, HostOf(url)});
    delete static_cast<Peer*>(SSL_CTX_get_ex_data(context, index));
    if (SSL_CTX_set_ex_data(context, index, peer.get()) != 1)
        throw std::runtime_error("cannot attach certificate validation to a TLS context");
    // The context owns the Peer from here, through FreePeer; released any earlier, it would leak
    // if the call above failed.
    Peer* owned = peer.release();
    // Without SSL_VERIFY_PEER a client's handshake would go on even when VerifyServer returns 0.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &VerifyServer, owned);
}

} // namespace GamePreUpdate
