#pragma once
// The Noren trading API as the Shoonya broker serves it: REST under /NorenWClientTP/, the
// WebSocket under /NorenWSTP/ and the zipped contract files under /.

#include <memory>
#include <string>
#include <vector>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"

namespace vexlo::paper {

class ContractFiles;

class NorenFrontEnd {
  public:
    NorenFrontEnd(BrokerState& state, ContractFiles& files);

    // One REST call under the REST base. Takes the lock itself.
    net::HttpReply rest(const net::HttpRequest& request);
    // A GET of a contract file under the contracts base.
    net::HttpReply contracts(const net::HttpRequest& request);
    net::WsHandlers websocketHandlers();

    // The following run under the state's lock and leave frames in the outbox.
    // "tf" updates for every subscription whose values changed; `moved` limits the look to the
    // contracts whose prices may have moved (nullptr: all).
    void publishPrices(Outbox& outbox, const PriceScope* moved = nullptr);
    // "om" events for changed orders to the connections that want them.
    void publishOrders(const std::vector<std::string>& numbers, Outbox& outbox);
    // Malformed frames of a kind ("text", "binary", "no_t", "array", "unknown") to every
    // connection; returns how many were queued.
    int sendMalformed(const std::string& kind, Outbox& outbox);

    // An order as the order book lists it.
    static Json orderJson(const Order& order, SysTime now);

  private:
    net::HttpReply serveRest(const net::HttpRequest& request);
    net::HttpReply serveContracts(const net::HttpRequest& request);
    net::HttpReply internalError(const std::string& what);
    void serveFrame(const std::shared_ptr<net::WsConnection>& connection, const std::string& data,
                    bool binary);
    Json dispatch(const std::string& route, const Json& data, const std::string& jKey,
                  std::vector<std::string>& changedOrders);
    Json quickAuth(const Json& data);
    Json placeOrder(const Json& data, std::vector<std::string>& changedOrders);
    Json modifyOrder(const Json& data, std::vector<std::string>& changedOrders);
    Json cancelOrder(const Json& data, std::vector<std::string>& changedOrders);
    Json orderBook(const std::string& uid);
    Json positionBook(const std::string& uid);
    Json limits(const std::string& uid);
    Json searchScrip(const Json& data);
    Json touchline(const Contract& contract);

    void onOpen(const std::shared_ptr<net::WsConnection>& connection);
    void onMessage(const std::shared_ptr<net::WsConnection>& connection, const std::string& data,
                   bool binary);
    void onPing(const std::shared_ptr<net::WsConnection>& connection, const std::string& payload);
    void onClose(const std::shared_ptr<net::WsConnection>& connection);

    BrokerState& state_;
    ContractFiles& files_;
};

// Texts of a JSON scalar as the Noren service reads them ("" for null or absent).
std::string textOf(const Json& object, const char* key);

}  // namespace vexlo::paper
