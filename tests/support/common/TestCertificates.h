#pragma once
// Certificates for TLS tests, made with the `openssl` command the first time a test asks for
// them and kept for the rest of the test process (removed at exit):
//   const auto& certs = vexlo::test::testCertificates();
//   client.setCaFile(certs.caFile);            // trust the test CA
//   TlsFiles{certs.serverCertificate, certs.serverKey}  // localhost + 127.0.0.1, signed by it
// `untrusted*` is signed by a second, unrelated CA ("unknown CA" tests); `wrongHost*` is signed
// by the trusted CA but names another host ("host mismatch" tests).

#include <string>

namespace vexlo::test {

struct TestCertificates {
    std::string folder;
    std::string caFile;  // PEM of the trusted test CA
    std::string serverCertificate;
    std::string serverKey;
    // Base64 of the SHA-256 of the server's public key: Chrome, which keeps its own trust store,
    // accepts that key alone with --ignore-certificate-errors-spki-list=<pin>.
    std::string serverKeyPin;
    std::string otherCaFile;  // PEM of the unrelated CA
    std::string untrustedCertificate;
    std::string untrustedKey;
    std::string wrongHostCertificate;
    std::string wrongHostKey;
};

// Throws std::runtime_error with openssl's output when the certificates cannot be made.
const TestCertificates& testCertificates();

}  // namespace vexlo::test
