#pragma once
// One broker's face of the paper broker: the routes it serves on the loopback server, the
// endpoints a desk configures for it, the demo account's configuration, and its price and order
// messages. Every front end sits on the same market and accounts (BrokerState).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"
#include "paper/DemoAccount.h"

namespace vexlo::paper {

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // Puts this broker's REST, WebSocket and file routes on the server.
    virtual void mount(net::HttpServer& server) = 0;
    // The broker's members of settings.json "endpoints" for a server at `base`
    // ("https://127.0.0.1:PORT") and `wsBase` ("wss://127.0.0.1:PORT").
    virtual std::map<std::string, std::string> endpoints(const std::string& base,
                                                         const std::string& wsBase) const = 0;
    virtual DemoConfig demo() const = 0;
    // Whether the server answers HTTP/2 to TLS clients that offer it (the broker's own does).
    virtual bool http2() const { return false; }

    // These run under the state's lock and leave frames in the outbox. Prices: updates for
    // every subscription whose values changed; `moved` limits the look to the contracts whose
    // prices may have moved (nullptr: all). Orders: events for changed orders.
    virtual void publishPrices(Outbox& outbox, const PriceScope* moved = nullptr) = 0;
    virtual void publishOrders(const std::vector<std::string>& numbers, Outbox& outbox) = 0;
    // Malformed frames of a kind ("text", "binary", "no_t", "array", "unknown") to every
    // connection; returns how many were queued, -1 for a kind this broker does not know.
    virtual int sendMalformed(const std::string& kind, Outbox& outbox) = 0;
};

using FrontEndFactory = std::function<std::unique_ptr<FrontEnd>(BrokerState&)>;

// The brokers the paper broker can play, by the desk's broker name; the first is the default.
const std::vector<std::pair<std::string, FrontEndFactory>>& frontEnds();
std::vector<std::string> paperBrokerNames();
// Throws std::invalid_argument naming the broker and the choices when it is not one of them.
std::unique_ptr<FrontEnd> makeFrontEnd(const std::string& broker, BrokerState& state);

}  // namespace vexlo::paper
