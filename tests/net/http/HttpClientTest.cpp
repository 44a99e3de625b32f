#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "net/HttpClient.h"

namespace vexlo::net {
namespace {

HttpClientOptions withCa(const std::string& file) {
    HttpClientOptions options;
    options.caFile = file;
    return options;
}

// A loopback listener that accepts connections in the kernel's backlog but never answers.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on loopback that nothing listens on.
int closedPort() {
    const SilentListener listener;
    return listener.port();
}

TEST(RedactUrl, DropsQueryFragmentAndUserInformation) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://h.example/a/b?token=secret", "https://h.example/a/b"},
        {"wss://h.example:443/ws/v1/feeds?login_id=1&access_token=x",
         "wss://h.example:443/ws/v1/feeds"},
        {"https://user:pass@h.example/x#frag", "https://h.example/x"},
        {"http://127.0.0.1:8080//NorenWClientTP//QuickAuth",
         "http://127.0.0.1:8080//NorenWClientTP//QuickAuth"},
        {"https://h.example/path@with-at", "https://h.example/path@with-at"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(redactUrl(url), expected) << url;
    }
}

TEST(HttpClientTransport, RefusedConnectionThrowsTransportError) {
    HttpClient client;
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x?jKey=secret";
    try {
        client.post(url, "jData={\"pwd\":\"digest\"}");
        FAIL() << "no exception";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Refused);
        const std::string text = error.what();
        EXPECT_NE(text.find("POST http://127.0.0.1:"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("digest"), std::string::npos) << text;
    }
}

TEST(HttpClientTransport, SilentServerRunsIntoTheDeadline) {
    const SilentListener listener;
    HttpClient client;
    HttpCall call;
    call.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/slow";
    call.timeoutSeconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    try {
        client.send(call);
        FAIL() << "no exception";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Timeout) << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(HttpClientTransport, UnreadableCaFileIsRefusedAtConstruction) {
    const auto missing = std::filesystem::temp_directory_path() / "vexlo-no-such-ca.pem";
    EXPECT_THROW(HttpClient(withCa(missing.string())), TransportError);

    const auto notPem = std::filesystem::temp_directory_path() / "vexlo-not-a-ca.pem";
    std::ofstream(notPem) << "not a certificate\n";
    EXPECT_THROW(HttpClient(withCa(notPem.string())), TransportError);
    std::filesystem::remove(notPem);
}

TEST(HttpClientTransport, HeaderWithLineBreakIsRefused) {
    HttpClient client;
    EXPECT_THROW(client.get("http://127.0.0.1:1/", {{"X-Token", "a\r\nInjected: 1"}}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace vexlo::net
