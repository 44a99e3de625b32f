#pragma once
// The price stream of the paper broker's Stocko front end. The front end owns one and forwards
// its stream work to it; it reads the sessions of the venue (state.venue.sessionUser) to check
// the access token a connection carries.

#include <map>
#include <memory>
#include <string>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"

namespace vexlo::paper {

class StockoPaperFeed {
  public:
    virtual ~StockoPaperFeed() = default;
    virtual void mount(net::HttpServer& server) = 0;
    // The feed's member of the settings' endpoints ("websocket").
    virtual std::string endpoint(const std::string& wsBase) const = 0;
    virtual void publishPrices(Outbox& outbox, const PriceScope* moved) = 0;
    virtual int sendMalformed(const std::string& kind, Outbox& outbox) = 0;
};

// nullptr while this build has no Stocko paper feed.
std::unique_ptr<StockoPaperFeed> makeStockoPaperFeed(BrokerState& state);

}  // namespace vexlo::paper
