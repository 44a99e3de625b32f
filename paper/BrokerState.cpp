/*
 * Supports the paper broker's request handling: it delivers queued frames, keeps a bounded request
 * log, masks secrets in what is logged and hands out planned faults. record() stores entries as
 * they come, so bodies and headers have to go through maskSecrets and recordTransport first; both
 * use one list of secret names. Counts share one convention: negative never runs out, zero is
 * spent, positive counts down.
 */
#include "paper/BrokerState.h"

#include <cctype>

namespace vexlo::paper {

void send(Outbox& outbox) {
    for (auto& frame : outbox) {
        if (!frame.connection) {
            continue;
        }
        if (frame.binary) {
            frame.connection->sendBinary(std::move(frame.data));
        } else {
            frame.connection->sendText(std::move(frame.data));
        }
    }
    outbox.clear();
}

// Members are initialised in the order the class declares them, not the order listed here. Since
// market reads the universe and clock members, and venue reads market, those must stay declared
// ahead of their users.
BrokerState::BrokerState(std::shared_ptr<const ContractUniverse> universe_, std::uint64_t seed,
                         bool deterministic, Clock clock_)
    : clock(std::move(clock_)),
      universe(std::move(universe_)),
      market(universe, seed, deterministic, clock),
      venue(market, clock) {}

void BrokerState::record(RequestRecord r) {
    requests.push_back(std::move(r));
    while (requests.size() > 1000) {
        requests.pop_front();
    }
}

// A count of 2 yields true, true, then false; a count of -1 yields true every time and stays -1.
bool takeCount(int& remaining) {
    if (remaining == 0)
        return false;
    if (remaining > 0)
        --remaining;
    return true;
}

namespace {
// Also Flattrade's sign-in: Password, PAN_DOB, api_secret, request_code and token.
const char* const kSecretKeys[] = {
    "pwd",       "appkey",   "factor2", "susertoken", "jKey",         "password", "userData",
    "sessionID", "Password", "PAN_DOB", "api_secret", "request_code", "token"};
}  // namespace

Json maskSecrets(Json value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            bool secret = false;
            for (const char* k : kSecretKeys) {
                secret = secret || key == k;
            }
            // A secret member is replaced whole, even when it holds an object or array; other
            // members are searched at every depth.
            if (secret) {
                member = "****";
            } else {
                member = maskSecrets(member);
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) {
            item = maskSecrets(item);
        }
    }
    return value;
}

std::string maskSecrets(const std::string& body) {
    // A Noren envelope: jData=<json>&jKey=<token>.
    std::string jsonPart = body;
    std::string tail;
    if (jsonPart.rfind("jData=", 0) == 0) {
        jsonPart = jsonPart.substr(6);
        // The last marker is taken, so the same text inside the JSON does not cut it short. For
        // example, jData={"pwd":"x"}&jKey=abc becomes jData={"pwd":"****"}&jKey=****.
        auto at = jsonPart.rfind("&jKey=");
        if (at != std::string::npos) {
            jsonPart.resize(at);
            tail = "&jKey=****";
        }
        auto parsed = Json::parse(jsonPart, nullptr, false);
        // Text that cannot be parsed cannot be masked by key, so only its size is kept.
        if (parsed.is_discarded()) {
            return "jData=<" + std::to_string(jsonPart.size()) + " bytes, not JSON>" + tail;
        }
        return "jData=" + maskSecrets(parsed).dump() + tail;
    }
    auto parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        return body.empty() ? body : "<" + std::to_string(body.size()) + " bytes, not JSON>";
    }
    return maskSecrets(parsed).dump();
}

void recordTransport(RequestRecord& record, const net::HttpRequest& request) {
    record.protocol = request.httpVersion == 20   ? "HTTP/2"
                      : request.httpVersion == 10 ? "HTTP/1.0"
                                                  : "HTTP/1.1";
    record.headers = request.headers;
    for (auto& [name, value] : record.headers) {
        std::string lower = name;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        bool secret = lower == "authorization" || lower == "proxy-authorization" ||
                      lower == "cookie" || lower == "x-authorization-token";
        // Listed keys are compared in their exact case, unlike the standard header names above.
        for (const char* k : kSecretKeys)
            secret = secret || name == k;
        if (secret)
            value = "****";
    }
}

std::optional<RestFault> BrokerState::takeRestFault(const std::string& route) {
    // The route's own entry comes before the "*" entry. Once its count is spent, the search falls
    // through to "*". The returned copy carries the count already lowered: an entry with 1 left
    // comes back with 0.
    for (const std::string& name : {route, std::string("*")}) {
        auto it = faults.rest.find(name);
        if (it == faults.rest.end() || it->second.remaining == 0)
            continue;
        if (it->second.remaining > 0)
            --it->second.remaining;
        return it->second;
    }
    return std::nullopt;
}

}  // namespace vexlo::paper
