#pragma once
// Everything the paper broker's front ends share, behind one lock. Front ends build WebSocket
// frames under the lock and send them after releasing it (see Outbox).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/HttpServer.h"
#include "paper/Clock.h"
#include "paper/Contracts.h"
#include "paper/Market.h"
#include "paper/Venue.h"

namespace vexlo::paper {

using Json = nlohmann::ordered_json;

struct RestFault {
    int status = 0;  // 0: answer normally (after the delay)
    std::chrono::milliseconds delay{0};
    std::optional<std::string> body;
    bool drop = false;   // close the connection without an answer
    int remaining = -1;  // calls it applies to; -1: until cleared
};

struct Faults {
    // By route name ("PlaceOrder", "contracts", "ftauth", "*").
    std::map<std::string, RestFault> rest;
    // Switches of one broker's front end by name (the Stocko sign-in pages' "wrong_totp", ...).
    std::map<std::string, nlohmann::ordered_json> frontEnd;
    int refuseLogins = 0;  // -1: until cleared
    std::string refuseLoginMessage;
    int dropEverySeconds = 0;  // 0: never
    bool answerPings = true;
    bool orderEvents = false;  // send "om" to every accepted connection of the account
    // The Stocko feed sends nothing while set (pings go on by answer_pings); what changed
    // meanwhile goes out when it is cleared.
    bool feedSilent = false;
    // Flattrade's sign-in: calls each applies to; -1 until cleared.
    int emptyTokens = 0;            // "/trade/apitoken" answers an empty token
    std::string emptyTokenMessage;  // its emsg
    int redirectsWithoutCode = 0;   // "/ftauth" answers a RedirectURL without "code"
};

// Under the lock: true once per call while the counter is not 0, which it counts down.
bool takeCount(int& remaining);

struct Counters {
    long restRequests = 0;
    long malformedEnvelopes = 0;
    long malformedJson = 0;
    long unknownRoutes = 0;
    long refusedControl = 0;  // control calls from outside loopback
    long wsConnections = 0;
    long wsFrames = 0;
    long badFrames = 0;
    long pings = 0;
    long droppedSockets = 0;
    long internalErrors = 0;  // requests that failed inside the broker
    std::string lastPingPayload;
};

struct RequestRecord {
    std::string time;
    std::string channel;  // "rest", "ws", "contracts", "control"
    std::string route;
    std::string remote;
    int status = 0;
    std::string body;              // with secrets masked
    std::string protocol{};        // "HTTP/1.1", "HTTP/2"; empty for what came on no request
    net::HeaderList headers = {};  // as received, credentials masked
};

// The request's protocol and headers into its record.
void recordTransport(RequestRecord& record, const net::HttpRequest& request);

struct FeedClient {
    std::shared_ptr<net::WsConnection> connection;
    std::string uid;
    bool accepted = false;
    bool orders = false;  // subscribed to order events
    // Touchline and depth subscriptions, by "EXCH|TOKEN": the fields last sent.
    std::map<std::string, Json> touchline;
    std::map<std::string, Json> depth;
};

// What a price change touched: whole underlyings (a spot move) and single contracts.
struct PriceScope {
    std::set<int> underlyings;
    std::set<const Contract*> contracts;
    bool covers(const Contract& c) const {
        return contracts.count(&c) > 0 ||
               (c.underlying >= 0 && underlyings.count(c.underlying) > 0);
    }
};

struct OutgoingFrame {
    std::shared_ptr<net::WsConnection> connection;
    std::string data;
    bool binary = false;
};
using Outbox = std::vector<OutgoingFrame>;
void send(Outbox& outbox);

struct BrokerState {
    BrokerState(std::shared_ptr<const ContractUniverse> universe, std::uint64_t seed,
                bool deterministic, Clock clock);

    std::mutex mutex;
    Clock clock;
    std::shared_ptr<const ContractUniverse> universe;
    Market market;
    Venue venue;
    Faults faults;
    Counters counters;
    std::deque<RequestRecord> requests;
    std::map<std::uint64_t, FeedClient> feedClients;

    void record(RequestRecord record);  // keeps the last 1000

    // The fault switched on for a route (by its name, else "*"), counted as used; nothing when
    // the route is to be answered normally.
    std::optional<RestFault> takeRestFault(const std::string& route);
};

// Secrets of a request body replaced by "****": pwd, appkey, factor2, susertoken, jKey.
std::string maskSecrets(const std::string& body);
Json maskSecrets(Json value);

}  // namespace vexlo::paper
