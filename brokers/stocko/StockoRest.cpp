/*
 * Turns a route name and its values into an HTTP request to the broker and the answer into JSON.
 * The name is looked up in a fixed table, the place-holders of its path are filled, and the result
 * is joined to a host; the sending step then adds the session's headers and, by method, a query
 * parameter or a body. The login id and token sit behind one mutex and the HTTP client behind
 * another, and neither lock is taken while the other is held.
 */
#include "brokers/stocko/StockoRest.h"

#include <algorithm>

#include "format/FormEncoding.h"
#include "format/JsonText.h"

namespace vexlo::stocko {

namespace {

// The names in braces must equal the keys callers pass as RouteParams. Some entries share a path
// and differ only by the method used with them, as place_order and modify_order do. A place-holder
// split over two adjacent literals is still one name, {leg_order_id}, once the literals are
// joined.
constexpr Route kRoutes[] = {
    {"authurl", "/oauth2/auth"},
    {"tokenurl", "/oauth2/token"},
    {"login", "/api/v3/user/login"},
    {"validatetotp", "/api/v3/user/validatetotp"},
    {"profile", "/api/v1/user/profile"},
    {"master_contract", "/api/v2/contracts.json?exchanges={exchange}"},
    {"holdings", "/api/v1/holdings"},
    {"balance", "/api/v1/funds/view?type=all"},
    {"funds", "/api/v1/funds/view?type={fund_type}"},
    {"positions_daywise", "/api/v1/positions?type=live"},
    {"positions_netwise", "/api/v1/positions?type=historical"},
    {"positions_holdings", "/api/v1/holdings"},
    {"place_order", "/api/v1/orders"},
    {"place_amo", "/api/v1/orders/amo"},
    {"place_bracket_order", "/api/v1/orders/bracket"},
    {"place_basket_order", "/api/v1/orders/basket"},
    {"orders", "/api/v1/orders?type={order_type}"},
    {"get_order_info", "/api/v1/order/{order_id}/history"},
    {"modify_order", "/api/v1/orders"},
    {"cancel_order", "/api/v1/order?oms_order_id={order_id}&order_status=open"},
    {"cancel_bo_order",
     "/api/v1/order/bracket?oms_order_id={order_id}&order_status=open&leg_order_indicator={leg_"
     "order_id}"},
    {"cancel_co_order",
     "/api/v1/order/cover?oms_order_id={order_id}&order_status=open&leg_order_indicator={leg_"
     "order_id}"},
    {"trade_book", "/api/v1/trades"},
    {"scripinfo", "/api/v1/contract/{exchange}?info=scrip&token={token}"},
    {"contract", "/api/v1/contract/{exchange}"},
    {"search", "/api/v1/search?key={symbol}"},
    {"positions", "/api/v1/positions?type={position_type}"},
};

net::HttpMethod httpMethod(Requests method) {
    switch (method) {
        case Requests::PUT:
            return net::HttpMethod::Put;
        case Requests::DELETE:
            return net::HttpMethod::Delete;
        case Requests::GET:
            return net::HttpMethod::Get;
        case Requests::POST:
            return net::HttpMethod::Post;
    }
    // Reached only by a value cast into the enum from outside its four members, as each member
    // returns above.
    throw std::invalid_argument("unknown request method");
}

}  // namespace

std::span<const Route> routes() {
    return kRoutes;
}

// The match is exact and case-sensitive. The returned view points into string literals, so it
// stays valid for the whole run.
std::string_view routePath(std::string_view name) {
    for (const Route& r : kRoutes)
        if (r.name == name)
            return r.path;
    throw std::out_of_range("Stocko has no route \"" + std::string(name) + "\"");
}

// Copies literal text and encoded values in turn, scanning only the template, so a brace inside a
// value is never taken for a place-holder. With "/api/v1/orders?type={order_type}", open is 20 and
// close is 31, so the name is the 10 characters from 21. Parameters that the path doesn't name are
// ignored, and of two with the same name the first is used.
std::string fillPath(std::string_view path, const RouteParams& params) {
    std::string out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t open = path.find('{', at);
        if (open == std::string_view::npos) {
            out.append(path.substr(at));
            break;
        }
        const std::size_t close = path.find('}', open);
        if (close == std::string_view::npos)
            throw std::invalid_argument("unclosed place-holder in " + std::string(path));
        out.append(path.substr(at, open - at));
        const std::string_view name = path.substr(open + 1, close - open - 1);
        auto it = std::find_if(params.begin(), params.end(),
                               [&](const auto& p) { return p.first == name; });
        if (it == params.end())
            throw std::invalid_argument("no value for {" + std::string(name) + "} of " +
                                        std::string(path));
        out.append(format::percentEncode(it->second));
        at = close + 1;
    }
    return out;
}

std::string withClientId(const std::string& url, const std::string& loginId) {
    const char joint = url.find('?') == std::string::npos ? '?' : '&';
    return url + joint + "client_id=" + format::percentEncode(loginId);
}

net::HeaderList requestHeaders(const std::string& token, const std::string& loginId) {
    net::HeaderList headers{{"Content-Type", "application/json"}};
    // The length alone picks the scheme: 100 characters still go out as Bearer, 101 as
    // X-Authorization-Token. The empty token left by newSession takes the Bearer branch.
    if (token.size() > 100) {
        headers.emplace_back("X-Authorization-Token", token);
        headers.emplace_back("Connection", "keep-alive");
    } else {
        headers.emplace_back("client_id", loginId);
        headers.emplace_back("authorization", "Bearer " + token);
    }
    return headers;
}

// http_ is built from the member options_, since the parameter has been moved from by then. This
// relies on options_ being declared before http_ in the class.
StockoRest::StockoRest(net::HttpClientOptions options, std::string host, std::string contractsHost)
    : options_(std::move(options)),
      http_(std::make_unique<net::HttpClient>(options_)),
      host_(std::move(host)),
      contractsHost_(std::move(contractsHost)) {}

StockoRest::~StockoRest() = default;

void StockoRest::newSession(std::string loginId) {
    {
        // Waits for a request in flight to end before its client is destroyed. A reference
        // obtained earlier from http() is dangling afterwards and must be fetched again.
        std::lock_guard lock(httpMutex_);
        http_ = std::make_unique<net::HttpClient>(options_);
    }
    setSession(std::move(loginId), {});
}

void StockoRest::setSession(std::string loginId, std::string token) {
    std::lock_guard lock(sessionMutex_);
    loginId_ = std::move(loginId);
    token_ = std::move(token);
}

std::string StockoRest::loginId() const {
    std::lock_guard lock(sessionMutex_);
    return loginId_;
}

std::string StockoRest::token() const {
    std::lock_guard lock(sessionMutex_);
    return token_;
}

Json StockoRest::api_call_helper(std::string_view name, Requests method, const RouteParams& params,
                                 const Json& data) {
    const std::string& base = name == "master_contract" ? contractsHost_ : host_;
    std::string url = base + fillPath(routePath(name), params);
    net::HttpResponse response = api_call(url, method, data);
    // Checked before parsing, so an error page that isn't JSON surfaces as HttpError with its text
    // and not as a parse error. Other success codes such as 201 or 204 throw too.
    if (response.status != 200)
        throw HttpError(response.status, response.body);
    return format::parseJson(response.body);
}

net::HttpResponse StockoRest::api_call(const std::string& url, Requests method, const Json& data) {
    std::string loginId, token;
    {
        // Copies both values under one lock, so a request can't pair one session's id with
        // another's token. The lock ends here, which lets loginId() and token() answer while a
        // slow request is running.
        std::lock_guard lock(sessionMutex_);
        loginId = loginId_;
        token = token_;
    }
    net::HttpCall call;
    call.method = httpMethod(method);
    call.url = method == Requests::GET ? withClientId(url, loginId) : url;
    call.headers = requestHeaders(token, loginId);
    // GET and DELETE carry no body, so data is dropped for them.
    if (method == Requests::POST || method == Requests::PUT)
        call.body = format::toJsonText(data);
    // Placing, changing and cancelling orders: never sent twice by the transport.
    call.freshConnection = method != Requests::GET;
    // Held until the answer is in, so concurrent callers queue here for the single client.
    std::lock_guard lock(httpMutex_);
    return http_->send(call);
}

}  // namespace vexlo::stocko
