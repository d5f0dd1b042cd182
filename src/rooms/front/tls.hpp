// The server's TLS context, made from the certificate chain and key files. Made at start and
// again on each reload: a session keeps the context it began with, so swapping in a new one
// for new connections leaves running rooms untouched. Every context speaks TLS 1.3, and TLS 1.2
// only with ECDHE and AEAD suites.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace korvel::rooms {

struct TlsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads and checks both files (readable, PEM, key matching the certificate); throws TlsError
// saying what is wrong.
std::shared_ptr<boost::asio::ssl::context> load_tls(const std::string& cert_file, const std::string& key_file);

}  // namespace korvel::rooms
