/*
 * Builds the network tests' certificates once per process by running the certificate script into a
 * temporary folder, and hands out their paths. Further server certificates are issued from that
 * same CA folder, and the process environment can be pointed at that CA alone.
 */
#include "support/pki.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace korvel::test {
namespace {

// Runs the script under bash with the given arguments and waits up to 60 seconds for it. Any
// nonzero status from wait_exit throws.
void make_certs(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash", KORVEL_TEST_CERTS_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    Child maker(argv);
    const auto status = maker.wait_exit(std::chrono::seconds(60));
    if (status != 0) throw std::runtime_error("make_test_certs.sh failed (see its output above)");
}

struct PkiOwner {
    TempDir folder{"korvel-pki"};
    TestPki pki;

    // folder is declared before pki, so it exists before the script fills it. The paths are then
    // named after the files the script writes there, in TestPki's field order.
    PkiOwner() {
        const auto& d = folder.path();
        make_certs({d.string()});
        pki = {d,
               d / "ca.pem",
               d / "good.pem",
               d / "good.key",
               d / "other.pem",
               d / "other.key",
               d / "self.pem",
               d / "self.key",
               d / "expired.pem",
               d / "expired.key",
               d / "rsa.pem",
               d / "rsa.key"};
    }
};

}  // namespace

const TestPki& test_pki() {
    // This is a function-local static, so the script runs on the first call only. If that call
    // throws, initialisation is tried again on the next call.
    static const PkiOwner owner;
    return owner.pki;
}

void issue_server_cert(const std::filesystem::path& cert, const std::filesystem::path& key,
                       const std::string& subject) {
    // Issues from the CA in test_pki().dir, so calling this first also builds the whole set if it
    // was not made yet.
    make_certs({"--issue", test_pki().dir.string(), cert.string(), key.string(), subject});
}

void trust_test_ca_alone() {
    ::setenv("SSL_CERT_FILE", test_pki().ca_cert.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
}

}  // namespace korvel::test
