#include <atomic>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "net/HttpClient.h"
#include "net/HttpServer.h"
#include "tests/net/http/TestCertificates.h"

namespace vexlo::net {
namespace {

HttpClientOptions withCa(const std::string& file) {
    HttpClientOptions options;
    options.caFile = file;
    return options;
}

// The request as the server saw it: method, body and headers, one per line.
HttpReply echo(const HttpRequest& request) {
    HttpReply reply;
    reply.contentType = "text/plain";
    reply.body = request.method + "\n" + request.target + "\n[" + request.body + "]\n";
    for (const auto& [name, value] : request.headers) {
        reply.body += name + "=" + value + "\n";
    }
    return reply;
}

// What "/big" answers: about a megabyte.
std::string bigCsv() {
    std::string csv;
    for (int i = 0; i < 60000; ++i) {
        csv += "NFO," + std::to_string(i) + ",NIFTY,65\n";
    }
    return csv;
}

// Requests the "/order" route has seen; it drops each unanswered.
std::atomic<int> orderRequests{0};

std::unique_ptr<HttpServer> startServer(std::optional<TlsFiles> tls = std::nullopt,
                                        bool http2 = false) {
    HttpServerOptions options;
    options.tls = std::move(tls);
    options.http2 = http2;
    auto server = std::make_unique<HttpServer>(options);
    server->route("/echo", echo);
    server->route("/protocol", [](const HttpRequest& request) {
        HttpReply reply;
        reply.contentType = "text/plain";
        reply.body = std::to_string(request.httpVersion);
        return reply;
    });
    server->route("/later", [](const HttpRequest&) {
        HttpReply reply;
        reply.delay = std::chrono::milliseconds(50);
        reply.body = "{}";
        return reply;
    });
    // What a proxy is asked for: the whole address of another host.
    server->route("http://broker.invalid/", echo);
    server->route("/status/401", [](const HttpRequest&) {
        HttpReply reply;
        reply.status = 401;
        reply.body = R"({"stat":"Not_Ok"})";
        return reply;
    });
    server->route("/old", [](const HttpRequest&) {
        HttpReply reply;
        reply.status = 302;
        reply.headers = {{"Location", "/echo/new"}};
        return reply;
    });
    server->route("/login", [](const HttpRequest&) {
        HttpReply reply;
        reply.headers = {{"Set-Cookie", "sid=abc123; Path=/"}, {"Set-Cookie", "lang=en; Path=/"}};
        reply.body = "{}";
        return reply;
    });
    server->route("/slow", [](const HttpRequest&) {
        HttpReply reply;
        reply.delay = std::chrono::seconds(5);
        return reply;
    });
    server->route("/drop", [](const HttpRequest&) {
        HttpReply reply;
        reply.dropConnection = true;
        return reply;
    });
    server->route("/order", [](const HttpRequest&) {
        ++orderRequests;
        HttpReply reply;
        reply.dropConnection = true;
        return reply;
    });
    server->route("/big", [](const HttpRequest&) {
        HttpReply reply;
        reply.contentType = "text/csv";
        reply.body = bigCsv();
        return reply;
    });
    server->start();
    return server;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class HttpClientPlain : public ::testing::Test {
  protected:
    std::unique_ptr<HttpServer> server = startServer();
    std::string base = server->baseUrl();
};

TEST_F(HttpClientPlain, MethodsBodiesAndHeadersInTheCallersOrder) {
    HttpClient client;
    struct Case {
        HttpMethod method;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {HttpMethod::Get, "", "GET\n/echo/x?a=1\n[]\n"},
        {HttpMethod::Post, "jData={\"uid\":\"A1\"}&jKey=t",
         "POST\n/echo/x?a=1\n[jData={\"uid\":\"A1\"}&jKey=t]\n"},
        {HttpMethod::Post, "", "POST\n/echo/x?a=1\n[]\n"},
        {HttpMethod::Put, "{\"k\":1}", "PUT\n/echo/x?a=1\n[{\"k\":1}]\n"},
        {HttpMethod::Delete, "", "DELETE\n/echo/x?a=1\n[]\n"},
    };
    for (const auto& c : cases) {
        HttpCall call{c.method,
                      base + "/echo/x?a=1",
                      {{"X-Zeta", "1"},
                       {"Accept", "application/json"},
                       {"X-Alpha", "2"},
                       {"Authorization", ""}},
                      c.body,
                      {},
                      {},
                      {}};
        const HttpResponse response = client.send(call);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.reason, "OK");
        EXPECT_EQ(response.body.rfind(c.expected, 0), 0u) << response.body;
        const auto zeta = response.body.find("X-Zeta=1\n");
        const auto accept = response.body.find("Accept=application/json\n");
        const auto alpha = response.body.find("X-Alpha=2\n");
        EXPECT_TRUE(zeta < accept && accept < alpha && alpha != std::string::npos) << response.body;
        EXPECT_TRUE(contains(response.body, "Authorization=\n")) << response.body;
        if (c.method == HttpMethod::Post || c.method == HttpMethod::Put) {
            EXPECT_TRUE(
                contains(response.body, "Content-Length=" + std::to_string(c.body.size()) + "\n"))
                << response.body;
        }
    }
}

TEST_F(HttpClientPlain, JsonBodyGetsItsContentTypeUnlessOneIsGiven) {
    HttpClient client;
    EXPECT_TRUE(
        contains(client.postJson(base + "/echo", "{}").body, "Content-Type=application/json\n"));
    const auto own = client.postJson(base + "/echo", "{}", {{"content-type", "text/plain"}}).body;
    EXPECT_TRUE(contains(own, "content-type=text/plain\n")) << own;
    EXPECT_FALSE(contains(own, "application/json")) << own;
}

TEST_F(HttpClientPlain, StatusReasonAndHeadersOfTheReply) {
    HttpClient client;
    const HttpResponse refused = client.get(base + "/status/401");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.reason, "Unauthorized");
    EXPECT_EQ(refused.body, R"({"stat":"Not_Ok"})");
    EXPECT_EQ(refused.header("content-type"), "application/json");

    const HttpResponse login = client.get(base + "/login");
    const std::vector<std::string> cookies = login.headerValues("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0], "sid=abc123; Path=/");
    EXPECT_EQ(cookies[1], "lang=en; Path=/");
}

TEST_F(HttpClientPlain, RedirectsAreFollowedOnlyWhenAsked) {
    HttpClient client;
    const HttpResponse stay = client.get(base + "/old");
    EXPECT_EQ(stay.status, 302);
    EXPECT_EQ(stay.reason, "Found");
    EXPECT_EQ(stay.header("Location"), "/echo/new");

    HttpCall call{HttpMethod::Get, base + "/old", {}, {}, {}, {}, true};
    const HttpResponse moved = client.send(call);
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.url, base + "/echo/new");
    EXPECT_TRUE(contains(moved.body, "GET\n/echo/new\n")) << moved.body;
    EXPECT_EQ(moved.header("Location"), "");  // the headers are the last reply's
}

TEST_F(HttpClientPlain, CookiesAreKeptAcrossRequestsOfASession) {
    HttpClient client;
    client.get(base + "/login");
    const std::string seen = client.get(base + "/echo").body;
    EXPECT_TRUE(contains(seen, "sid=abc123") && contains(seen, "lang=en")) << seen;
    EXPECT_EQ(client.cookies().size(), 2u);

    HttpClient other;  // sessions share nothing
    EXPECT_FALSE(contains(other.get(base + "/echo").body, "sid="));

    client.clearCookies();
    EXPECT_FALSE(contains(client.get(base + "/echo").body, "sid="));
}

TEST_F(HttpClientPlain, OneConnectionServesTheWholeSession) {
    HttpClient client;
    EXPECT_EQ(client.get(base + "/echo").newConnections, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.post(base + "/echo", "x").newConnections, 0) << i;
    }
}

TEST_F(HttpClientPlain, ProxyFromTheEnvironmentCarriesOtherHostsButNotLoopback) {
    struct Proxy {
        explicit Proxy(const std::string& url) { ::setenv("http_proxy", url.c_str(), 1); }
        ~Proxy() { ::unsetenv("http_proxy"); }
    } proxy(base);
    HttpClient client;
    const HttpResponse proxied = client.get("http://broker.invalid/NorenWClientTP/QuickAuth");
    const HttpResponse direct = client.get(base + "/echo");
    EXPECT_TRUE(contains(proxied.body, "GET\nhttp://broker.invalid/NorenWClientTP/QuickAuth\n"))
        << proxied.body;
    EXPECT_TRUE(contains(direct.body, "GET\n/echo\n")) << direct.body;
}

TEST_F(HttpClientPlain, DelayedReplyRunsIntoTheDeadline) {
    HttpClientOptions options;
    options.timeoutSeconds = 0.4;
    HttpClient client(options);
    const auto start = std::chrono::steady_clock::now();
    try {
        client.get(base + "/slow?token=secret");
        FAIL() << "no exception";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Timeout);
        EXPECT_TRUE(contains(error.what(), "GET " + base + "/slow failed: Timeout"))
            << error.what();
        EXPECT_FALSE(contains(error.what(), "secret"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The session recovers after a failed request.
    EXPECT_EQ(client.get(base + "/echo").status, 200);
}

TEST_F(HttpClientPlain, DroppedConnectionIsATransportError) {
    HttpClient client;
    EXPECT_THROW(client.get(base + "/drop"), TransportError);
}

// A request on a connection of its own reaches the server once even when the server drops it
// unanswered: libcurl resends a request whose reused connection died, and an order sent twice
// is two orders.
TEST_F(HttpClientPlain, AFreshConnectionRequestIsNeverSentAgain) {
    HttpClient client;
    ASSERT_EQ(client.get(base + "/echo").status, 200);  // a connection to reuse
    HttpCall call;
    call.method = HttpMethod::Post;
    call.url = base + "/order";
    call.body = "jData={}";
    call.freshConnection = true;
    orderRequests = 0;
    EXPECT_THROW(client.send(call), TransportError);
    EXPECT_EQ(orderRequests.load(), 1);
    EXPECT_EQ(client.get(base + "/echo").status, 200);
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexlo-dl-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(HttpClientPlain, DownloadStreamsTheBodyToAFile) {
    const TempFolder folder;
    const auto file = folder.path / "NFO_symbols.txt.zip";
    HttpClient client;
    const HttpResponse response =
        client.download({HttpMethod::Get, base + "/big", {}, {}, {}, {}, {}}, file);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    const std::string bytes = readFile(file);
    EXPECT_EQ(bytes, client.get(base + "/big").body);
    EXPECT_GT(bytes.size(), 1'000'000u);

    // A transfer that breaks off leaves the earlier file as it was and no partial file.
    EXPECT_THROW(client.download({HttpMethod::Get, base + "/drop", {}, {}, {}, {}, {}}, file),
                 TransportError);
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);

    // A folder that does not exist cannot take the file.
    EXPECT_THROW(client.download({HttpMethod::Get, base + "/big", {}, {}, {}, {}, {}},
                                 folder.path / "no" / "x"),
                 TransportError);
}

class HttpClientTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { certs = new testing::TestCertificates(); }
    static void TearDownTestSuite() { delete certs; }

    static std::unique_ptr<HttpServer> serverOf(const std::string& ca) {
        return startServer(TlsFiles{certs->serverChain(ca), certs->serverKey(ca)});
    }
    static testing::TestCertificates* certs;
};
testing::TestCertificates* HttpClientTls::certs = nullptr;

TEST_F(HttpClientTls, ExtraCaIsTrustedBesideTheSystemStore) {
    const auto serverA = serverOf("a");
    const auto serverB = serverOf("b");
    // CA b stands in for the system store; CA a is the extra file.
    HttpClientOptions options = withCa(certs->ca("a"));
    options.systemStoreFile = certs->ca("b");
    HttpClient client(options);
    EXPECT_EQ(client.get(serverA->baseUrl() + "/echo").status, 200);
    EXPECT_EQ(client.get(serverB->baseUrl() + "/echo").status, 200);
}

TEST_F(HttpClientTls, UnknownCaIsRefusedWithAClearError) {
    const auto server = serverOf("b");
    HttpClient client(withCa(certs->ca("a")));
    try {
        client.get(server->baseUrl() + "/echo");
        FAIL() << "no exception";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Tls);
        EXPECT_TRUE(contains(error.what(), "GET " + server->baseUrl() + "/echo failed"))
            << error.what();
        EXPECT_TRUE(contains(error.what(), "certificate")) << error.what();
    }
}

TEST_F(HttpClientTls, HostNameMismatchIsRefused) {
    const auto server = serverOf("a");
    HttpClient client(withCa(certs->ca("a")));
    // The certificate names 127.0.0.1 only.
    const std::string url = "https://localhost:" + std::to_string(server->port()) + "/echo";
    try {
        client.get(url);
        FAIL() << "no exception";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Tls) << error.what();
    }
}

TEST_F(HttpClientTls, SessionReusesItsTlsConnectionAndFallsBackFromHttp2) {
    const auto server = serverOf("a");
    HttpClientOptions options = withCa(certs->ca("a"));
    options.http2 = true;
    HttpClient client(options);
    const HttpResponse first = client.get(server->baseUrl() + "/echo");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.newConnections, 1);
    EXPECT_EQ(first.httpVersion, 11);  // this server was not asked to speak HTTP/2
    EXPECT_EQ(client.post(server->baseUrl() + "/echo", "{}").newConnections, 0);
}

TEST_F(HttpClientTls, Http2ForClientsThatOfferItAndHttp11ForTheRest) {
    const auto server = startServer(TlsFiles{certs->serverChain("a"), certs->serverKey("a")}, true);
    const std::string base = server->baseUrl();
    HttpClientOptions options = withCa(certs->ca("a"));
    options.http2 = true;
    HttpClient client(options);

    // Methods, targets, headers, bodies and statuses pass as they do over HTTP/1.1.
    HttpCall call;
    call.method = HttpMethod::Post;
    call.url = base + "/echo/x?a=1";
    call.headers = {{"X-Zeta", "1"}, {"Origin", "https://o.in"}};
    call.body = "{}";
    HttpResponse r = client.send(call);
    EXPECT_EQ(r.httpVersion, 20);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_TRUE(contains(r.body, "POST\n/echo/x?a=1\n[{}]\n")) << r.body;
    for (const std::string& header :
         std::vector<std::string>{"x-zeta=1\n", "origin=https://o.in\n",
                                  "host=127.0.0.1:" + std::to_string(server->port())})
        EXPECT_TRUE(contains(r.body, header)) << header << " in:\n" << r.body;
    EXPECT_EQ(client.get(base + "/protocol").body, "20");
    EXPECT_EQ(client.get(base + "/status/401").status, 401);
    EXPECT_EQ(client.get(base + "/nothing").status, 404);
    EXPECT_EQ(client.get(base + "/login").headerValues("Set-Cookie").size(), 2u);
    EXPECT_TRUE(contains(client.get(base + "/echo").body, "sid=abc123")) << "cookies go back";

    // Bodies far beyond the flow-control windows, both ways, on the one connection.
    const std::string large(300'000, 'x');
    r = client.post(base + "/echo", large);
    EXPECT_TRUE(contains(r.body, "[" + large + "]"));
    r = client.get(base + "/big");
    EXPECT_EQ(r.body, bigCsv());
    EXPECT_EQ(r.newConnections, 0);

    // A delayed reply comes when due; a dropped one is a transport error.
    EXPECT_EQ(client.get(base + "/later").status, 200);
    EXPECT_THROW(client.get(base + "/drop"), TransportError);

    // A client that does not offer HTTP/2 gets HTTP/1.1 from the same server.
    HttpClient plain(withCa(certs->ca("a")));
    r = plain.get(base + "/protocol");
    EXPECT_EQ(r.httpVersion, 11);
    EXPECT_EQ(r.body, "11");
}

}  // namespace
}  // namespace vexlo::net
