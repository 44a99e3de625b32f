#pragma once
// The test and demo control of the paper broker: read the whole state, move prices, force order
// statuses, place orders as the broker's own terminal would, and switch faults on and off. Served
// as JSON over HTTP under /control/ to loopback peers only, and callable in-process.

#include <functional>
#include <string>
#include <utility>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"

namespace vexlo::paper {

class FrontEnd;

class ControlApi {
  public:
    ControlApi(BrokerState& state, FrontEnd& frontEnd, std::function<int()> dropAllSockets);

    // `operation` is the path under the control base ("state", "spot", "price", "prices", "quote",
    // "order/status", "order/place", "fills", "match", "faults", "faults/clear", "drop",
    // "malformed"). Returns the
    // HTTP status and the reply. Takes the lock itself.
    std::pair<int, Json> execute(const std::string& operation, const Json& args);
    net::HttpReply http(const net::HttpRequest& request);

    // After the market moved: matches resting orders and sends the feed's updates. `moved`
    // limits the feed's look (nullptr: everything may have moved).
    void afterPriceChange(Outbox& outbox, const PriceScope* moved = nullptr);

  private:
    Json state();
    const Contract* contractOf(const Json& args) const;
    std::pair<int, Json> faults(const Json& args, Outbox& outbox);

    BrokerState& state_;
    FrontEnd& frontEnd_;
    std::function<int()> dropAllSockets_;
};

// 127.0.0.0/8 and ::1, with or without the IPv4-mapped prefix.
bool isLoopback(const std::string& address);

}  // namespace vexlo::paper
