#pragma once
// A blocking HTTP client on libcurl. One HttpClient is one session: it keeps one connection alive
// and reuses it (no new TLS handshake per request) and keeps the cookies the servers set, in
// memory. A session is used from one thread at a time; separate sessions may run in parallel.
//
// TLS verification of the peer and its host name is always on. The system's trust store is used,
// and `caFile` (PEM, one or more certificates) is trusted in addition to it. The proxy comes from
// the environment (https_proxy, no_proxy, ...), as libcurl does it; loopback never goes through a
// proxy. Transport failures throw TransportError; every HTTP status is a reply.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/TransportError.h"

namespace vexlo::net {

// The same alias as in HttpServer.h.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Post, Put, Delete };

struct HttpClientOptions {
    std::string caFile;           // trusted besides the system store; empty: the system store only
    std::string systemStoreFile;  // stands in for the system store (tests); empty: the system's
    bool http2 = false;           // offer HTTP/2 over TLS (ALPN); a server without it gets HTTP/1.1
    double connectTimeoutSeconds = 30;
    double timeoutSeconds = 30;  // the whole request, redirects included
    double downloadTimeoutSeconds = 300;
    bool followRedirects = false;
    long maxRedirects = 10;
    std::string userAgent = "Vexlo/0.1";  // a User-Agent header of the request wins
};

struct HttpCall {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Sent in this order after libcurl's own (Host, ...); a header given here replaces
    // libcurl's header of that name. An empty value sends the header with an empty value.
    HeaderList headers;
    std::string body;  // sent for POST and PUT even when empty (Content-Length: 0)
    // Unset: the session's option.
    std::optional<double> connectTimeoutSeconds;
    std::optional<double> timeoutSeconds;
    std::optional<bool> followRedirects;
    // On a connection of its own. libcurl sends a request again, unasked, when a reused
    // connection dies before any reply byte: for an order that could be a second order.
    bool freshConnection = false;
};

struct HttpResponse {
    int status = 0;
    std::string reason;   // "OK", "Unauthorized"; the standard phrase when the server gives none
    HeaderList headers;   // of the last reply when redirects were followed, in order
    std::string body;     // empty after download()
    std::string url;      // where the reply came from, after redirects
    int httpVersion = 0;  // 10, 11, 20
    long newConnections = 0;  // connections this request had to open (0: one was reused)

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    // Every value of that header, in order (Set-Cookie comes many times).
    std::vector<std::string> headerValues(std::string_view name) const;
};

class HttpClient {
  public:
    // Throws TransportError when `caFile` is given and cannot be read as PEM certificates.
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpCall& call);

    HttpResponse get(const std::string& url, const HeaderList& headers = {});
    HttpResponse post(const std::string& url, std::string body, const HeaderList& headers = {});
    // As post(), with "Content-Type: application/json" unless `headers` name a Content-Type.
    HttpResponse postJson(const std::string& url, std::string json, const HeaderList& headers = {});
    HttpResponse put(const std::string& url, std::string body, const HeaderList& headers = {});
    HttpResponse del(const std::string& url, const HeaderList& headers = {});

    // Streams the reply's body into `file` (for large contract files). The body goes to a
    // temporary file beside it that replaces `file` only when the transfer is whole, whatever
    // the status; a failed transfer leaves an existing `file` untouched. The call's timeout
    // defaults to the session's download timeout. Throws TransportError, also when the file
    // cannot be written.
    HttpResponse download(const HttpCall& call, const std::filesystem::path& file);

    // Forgets every cookie of the session.
    void clearCookies();
    // The session's cookies as "name=value" texts, for diagnostics and tests.
    std::vector<std::string> cookies() const;

    const HttpClientOptions& options() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::net
