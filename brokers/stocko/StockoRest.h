#pragma once
// Stocko's REST routes and the call helper: the route table with its place-holders, the
// headers chosen by the length of the access token, GET's "client_id" query, and any status
// other than 200 as a failure carrying the answer's text.

#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/HttpClient.h"

namespace vexlo::stocko {

using Json = nlohmann::ordered_json;

// The HTTP method of a call, with the broker API's own numbers.
enum class Requests { PUT = 1, DELETE = 2, GET = 3, POST = 4 };

// Values for a route's place-holders, by name ("exchange" -> "NFO").
using RouteParams = std::vector<std::pair<std::string, std::string>>;

struct Route {
    std::string_view name, path;
};
std::span<const Route> routes();
// The path of a route; std::out_of_range naming it when the table has none.
std::string_view routePath(std::string_view name);
// The path with every "{name}" replaced by the parameter's value, percent-encoded so that a
// value can never change the path or add to the query. std::invalid_argument for a
// place-holder without a value.
std::string fillPath(std::string_view path, const RouteParams& params);
// "client_id=<login id>" added to the query ("&" when the URL has one, else "?").
std::string withClientId(const std::string& url, const std::string& loginId);
// "Content-Type" and then, for a token longer than 100 characters, "X-Authorization-Token"
// and "Connection: keep-alive"; else "client_id" and "authorization: Bearer <token>".
net::HeaderList requestHeaders(const std::string& token, const std::string& loginId);

// A REST answer with a status other than 200. what() is the answer's body (never the request).
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& body) : std::runtime_error(body), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

class StockoRest {
  public:
    // `host` serves every route but "master_contract", which `contractsHost` serves.
    StockoRest(net::HttpClientOptions options, std::string host, std::string contractsHost);
    ~StockoRest();

    // A fresh HTTP session (no cookies) for `loginId`, without a token.
    void newSession(std::string loginId);
    void setSession(std::string loginId, std::string token);
    std::string loginId() const;
    std::string token() const;
    const std::string& host() const { return host_; }

    // One call by route name: the parsed answer. Throws HttpError for a status other than 200,
    // net::TransportError, and format::JsonError for an answer that is not JSON.
    Json api_call_helper(std::string_view name, Requests method, const RouteParams& params = {},
                         const Json& data = nullptr);
    // Sends one request with the session's headers; the raw answer, whatever its status.
    net::HttpResponse api_call(const std::string& url, Requests method, const Json& data);

    // The cookie-keeping session, shared with the sign-in, which runs while no other call does.
    net::HttpClient& http() { return *http_; }

  private:
    net::HttpClientOptions options_;
    // One session serves one request at a time; the desk's order worker and its broker worker
    // call at once.
    std::mutex httpMutex_;
    std::unique_ptr<net::HttpClient> http_;
    std::string host_, contractsHost_;
    mutable std::mutex sessionMutex_;
    std::string loginId_, token_;
};

}  // namespace vexlo::stocko
