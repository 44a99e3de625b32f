/*
 * Builds two small certificate authorities and three server certificates by running openssl in a
 * temp folder, then hands out their paths. The first testCertificates() call does the work under a
 * mutex, and later calls return the same stored object. A static Store owns the folder and removes
 * it when the process exits normally. Any failure on the way surfaces as an exception and leaves
 * nothing stored.
 */
#include "tests/support/common/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vexlo::test {

namespace fs = std::filesystem;

namespace {

// Single quotes keep a path with spaces as one shell argument.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("test certificates: cannot write " + file.string());
}

class CertificateMaker {
  public:
    explicit CertificateMaker(fs::path folder) : folder_(std::move(folder)) {}

    // Each command overwrites the same log, so the exception carries the output of the failed
    // command and not of earlier ones.
    void run(const std::string& command) {
        const auto log = folder_ / "openssl.log";
        const std::string full = command + " >" + quoted(log) + " 2>&1";
        if (std::system(full.c_str()) != 0) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            throw std::runtime_error("test certificates: command failed: " + command + "\n" +
                                     text.str());
        }
    }

    void makeCa(const std::string& name, const std::string& commonName) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            quoted(folder_ / (name + ".key")) + " -out " + quoted(folder_ / (name + ".pem")) +
            " -days 3 -subj '/CN=" + commonName + "'" +
            " -addext 'basicConstraints=critical,CA:TRUE'" +
            " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    }

    // Makes a key and a signing request, then has the named CA sign it. makeCa() must have run for
    // `ca` first, as its .pem and .key are read from the folder.
    void makeServer(const std::string& name, const std::string& ca, const std::string& altNames) {
        const auto key = folder_ / (name + ".key");
        const auto csr = folder_ / (name + ".csr");
        const auto ext = folder_ / (name + ".ext");
        // The host names a client checks come from subjectAltName here; the subject's CN is just
        // the file name, such as "server".
        writeText(ext, "subjectAltName=" + altNames +
                           "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,"
                           "keyEncipherment\nextendedKeyUsage=serverAuth\n");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
            quoted(key) + " -out " + quoted(csr) + " -subj '/CN=" + name + "'");
        std::random_device random;
        // Setting the lowest bit keeps the serial from being zero: 6 becomes 7, and 0 becomes 1.
        // The two days of validity end before the CA's three.
        run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(folder_ / (ca + ".pem")) +
            " -CAkey " + quoted(folder_ / (ca + ".key")) + " -set_serial " +
            std::to_string(random() | 1u) + " -days 2 -extfile " + quoted(ext) + " -out " +
            quoted(folder_ / (name + ".pem")));
    }

  private:
    fs::path folder_;
};

struct Store {
    TestCertificates certificates;
    ~Store() {
        std::error_code ec;
        // The folder is empty when make() threw before filling this Store; make() has then done
        // its own cleanup.
        if (!certificates.folder.empty())
            fs::remove_all(certificates.folder, ec);
    }
};

TestCertificates make() {
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path() / ("vexlo-test-ca-" + std::to_string(random()));
    fs::create_directories(folder);
    TestCertificates c;
    c.folder = folder.string();
    try {
        CertificateMaker maker(folder);
        maker.makeCa("ca", "Vexlo Test CA");
        maker.makeCa("other-ca", "Unrelated Test CA");
        maker.makeServer("server", "ca", "DNS:localhost,IP:127.0.0.1");
        maker.makeServer("untrusted", "other-ca", "DNS:localhost,IP:127.0.0.1");
        maker.makeServer("wrong-host", "ca", "DNS:wrong-host.invalid,IP:192.0.2.1");
        // Takes the public key out of the certificate, encodes it as DER, hashes it and writes the
        // 32-byte digest as 44 base64 characters. -A keeps them on one line, which the getline
        // below relies on.
        maker.run("openssl x509 -in " + quoted(folder / "server.pem") +
                  " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
                  "-binary | openssl base64 -A -out " +
                  quoted(folder / "server.pin"));
    } catch (...) {
        // The error_code overload keeps a failed cleanup from replacing the exception that is
        // rethrown.
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw;
    }
    auto p = [&](const std::string& name) { return (folder / name).string(); };
    c.caFile = p("ca.pem");
    c.serverCertificate = p("server.pem");
    c.serverKey = p("server.key");
    std::ifstream pin(folder / "server.pin");
    std::getline(pin, c.serverKeyPin);
    c.otherCaFile = p("other-ca.pem");
    c.untrustedCertificate = p("untrusted.pem");
    c.untrustedKey = p("untrusted.key");
    c.wrongHostCertificate = p("wrong-host.pem");
    c.wrongHostKey = p("wrong-host.key");
    return c;
}

}  // namespace

const TestCertificates& testCertificates() {
    static std::mutex mutex;
    static std::unique_ptr<Store> store;
    // Held while the certificates are made, so threads that ask at the same time wait for one set
    // instead of making several.
    std::lock_guard lock(mutex);
    if (!store) {
        auto made = std::make_unique<Store>();
        made->certificates = make();
        // Stored only once make() has succeeded; after an exception `store` is still null and the
        // next call tries again.
        store = std::move(made);
    }
    return store->certificates;
}

}  // namespace vexlo::test
