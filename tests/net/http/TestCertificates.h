#pragma once
// Certificate authorities and server certificates made at test time with the openssl command, in
// a temporary folder that goes away with the object.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vexlo::net::testing {

class TestCertificates {
  public:
    // One CA ("a") and a server certificate it signed for IP 127.0.0.1 only; a second, unrelated
    // CA ("b") with its own server certificate of the same kind.
    TestCertificates() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vexlo-certs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = pattern;
        std::ofstream(dir_ / "server.ext")
            << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
        for (const char* name : {"a", "b"}) {
            const std::string n = name;
            run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                " -keyout ca-" +
                n + ".key -out ca-" + n + ".pem -subj '/CN=Vexlo Test CA " + n +
                "' -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign,cRLSign");
            run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
                "server-" +
                n + ".key -out server-" + n + ".csr -subj '/CN=127.0.0.1'");
            run("openssl x509 -req -in server-" + n + ".csr -CA ca-" + n + ".pem -CAkey ca-" + n +
                ".key -CAcreateserial -days 2 -extfile server.ext -out server-" + n + ".pem");
        }
    }
    ~TestCertificates() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::string ca(const std::string& name) const { return file("ca-" + name + ".pem"); }
    std::string serverChain(const std::string& name) const {
        return file("server-" + name + ".pem");
    }
    std::string serverKey(const std::string& name) const { return file("server-" + name + ".key"); }

  private:
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    void run(const std::string& command) const {
        const std::string line = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) {
            throw std::runtime_error("failed: " + command);
        }
    }

    std::filesystem::path dir_;
};

}  // namespace vexlo::net::testing
