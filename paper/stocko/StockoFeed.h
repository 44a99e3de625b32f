#pragma once
// The Stocko broker's market feed as the paper broker serves it, under /ws/v1/feeds: the peer
// signs in with "login_id" and "access_token" in the address, asks in JSON text
// ({"a": "subscribe", "v": [[2, 811]], "m": "compact_marketdata"}) and gets binary frames: a
// mode byte and a packed big-endian record, prices in paise, the long quantity fields 8 bytes
// wide. A subscription gets one frame of the current values at once and then a frame whenever
// they change.
//
// Fault switches: malformed frames of the kinds "short" (a compact frame one byte short),
// "unknown_mode" (a frame of mode 42) and "text" (a text frame); "feed_silent" (no frames; with
// "answer_pings" false not even pongs); a drop is the control's "drop" of every connection.
//
// Connections are the state's feed clients, so that the ping switches and the state's listing
// reach them. Runs under the state's lock and leaves its frames in the outbox.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "paper/stocko/StockoPaperFeed.h"

namespace vexlo::paper {

namespace stockofeed {

// The feed's code of an exchange, 0 for one it does not carry.
std::uint8_t exchangeCode(std::string_view exchange);
// Price units per rupee on an exchange (100, or ten million on CDS).
std::uint32_t priceDivisor(std::string_view exchange);
// The frame of a subscription mode (1 market data, 2 compact, 3 snap quote, 4 full snap quote)
// for a contract's quote.
std::string packFrame(int mode, const Contract& contract, const Quote& quote);
// The subscription mode of a mode name ("compact_marketdata" gives 2), 0 for an unknown one.
int modeOfName(const std::string& name);

}  // namespace stockofeed

class StockoFeed final : public StockoPaperFeed {
  public:
    // A connection is taken when its access token is one of the venue's sessions.
    explicit StockoFeed(BrokerState& state);

    void mount(net::HttpServer& server) override;
    std::string endpoint(const std::string& wsBase) const override;
    void publishPrices(Outbox& outbox, const PriceScope* moved) override;
    int sendMalformed(const std::string& kind, Outbox& outbox) override;

  private:
    struct Subscription {
        int mode = 2;
        std::string lastFrame;  // empty: not sent yet
    };
    using Subscriptions = std::map<const Contract*, Subscription>;

    // The user whose session the address's token is; empty when none (or no login id).
    std::string signedIn(const std::string& target) const;
    void onOpen(const std::shared_ptr<net::WsConnection>& connection);
    void onMessage(const std::shared_ptr<net::WsConnection>& connection, const std::string& data,
                   bool binary);
    void onClose(const std::shared_ptr<net::WsConnection>& connection);
    void serveRequest(const std::shared_ptr<net::WsConnection>& connection,
                      Subscriptions& subscriptions, const std::string& text, Outbox& outbox);

    BrokerState& state_;
    std::map<std::uint64_t, Subscriptions> subscriptions_;  // by connection
};

}  // namespace vexlo::paper
