#pragma once
// The price stream behind the `Stocko` gateway. The gateway owns one and forwards its stream
// operations to it; the stream reads the feed address, the client id and the access token
// through `StockoStreamAccess` when it connects, so a token obtained at sign-in is used.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"

namespace vexlo {

struct StockoStreamAccess {
    std::string endpoint;  // the feed's base address (settings "websocket")
    std::string loginId;   // the client id the feed address carries
    std::string token;     // the access token of sign-in
};

class StockoStream {
  public:
    virtual ~StockoStream() = default;
    virtual void start_websocket(StreamCallbacks callbacks) = 0;
    virtual void subscribe(const std::vector<Instrument>& instruments) = 0;
    virtual void unsubscribe(const std::vector<Instrument>& instruments) = 0;
    virtual void close_websocket() = 0;
    // Ends the current connection and connects anew; the open callback renews subscriptions.
    virtual void restart_websocket() = 0;
};

// Makes the gateway's stream; `access` is called on each connection. Returns nullptr while this
// build has no Stocko stream.
std::unique_ptr<StockoStream> makeStockoStream(const Settings& settings,
                                               std::function<StockoStreamAccess()> access);

}  // namespace vexlo
