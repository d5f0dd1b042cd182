// The network tests' certificates: one throw-away CA and its server certificates per test
// program, made by make_test_certs.sh (beside this file) in a temporary folder that goes when
// the program ends.
#pragma once

#include <filesystem>
#include <string>

namespace korvel::test {

struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;
    // localhost and 127.0.0.1, signed by the CA.
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    // Signed by the CA for another host name only (other.example); other_key is also the key
    // to hand a server beside a certificate it does not belong to.
    std::filesystem::path other_cert;
    std::filesystem::path other_key;
    // localhost and 127.0.0.1, signed by itself.
    std::filesystem::path self_cert;
    std::filesystem::path self_key;
    // localhost and 127.0.0.1, signed by the CA, expired in 2020.
    std::filesystem::path expired_cert;
    std::filesystem::path expired_key;
    // localhost and 127.0.0.1, signed by the CA, with an RSA key allowed to encipher.
    std::filesystem::path rsa_cert;
    std::filesystem::path rsa_key;
};
// Made on first use; throws if openssl fails.
const TestPki& test_pki();

// One more certificate for localhost and 127.0.0.1 from the same CA, with a key of its own and
// `subject` ("/CN=localhost/O=...").
void issue_server_cert(const std::filesystem::path& cert, const std::filesystem::path& key, const std::string& subject);

// Makes OpenSSL in this process trust the test CA and nothing else (SSL_CERT_FILE set,
// SSL_CERT_DIR unset): clients that use the default verify paths then accept exactly the CA's
// certificates. Call it before the test starts threads.
void trust_test_ca_alone();

}  // namespace korvel::test
