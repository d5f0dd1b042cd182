#include "rooms/front/tls.hpp"

#include <openssl/ssl.h>

#include <fstream>

namespace korvel::rooms {

namespace asio = boost::asio;

namespace {

// TLS 1.2 suites with forward secrecy (ECDHE) and authenticated encryption (GCM, ChaCha20-
// Poly1305) only: no static RSA key exchange, no CBC with SHA-1. TLS 1.3's own suites all
// qualify and stay as OpenSSL has them.
constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void require_readable(const std::string& path, const char* what) {
    std::ifstream f(path);
    if (!f) throw TlsError(std::string("cannot read the ") + what + " file " + path);
}

}  // namespace

std::shared_ptr<asio::ssl::context> load_tls(const std::string& cert_file, const std::string& key_file) {
    require_readable(cert_file, "certificate");
    require_readable(key_file, "private key");
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    // Clients need no certificate of their own; TLS 1.2 is the oldest we speak.
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    if (SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(tls->native_handle(), TLS12_CIPHERS) != 1) {
        throw TlsError("the TLS library refuses our protocol settings");
    }
    boost::system::error_code ec;
    tls->use_certificate_chain_file(cert_file, ec);
    if (ec) throw TlsError("unusable certificate file " + cert_file + ": " + ec.message());
    tls->use_private_key_file(key_file, asio::ssl::context::pem, ec);
    if (ec) throw TlsError("unusable private key file " + key_file + ": " + ec.message());
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        throw TlsError("the private key does not match the certificate");
    }
    return tls;
}

}  // namespace korvel::rooms
