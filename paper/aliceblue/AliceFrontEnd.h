#pragma once
// The AliceBlue trading service as the paper broker serves it, on the same market and accounts
// as the other front ends: REST under /rest/AliceBlueAPIService/api/, the contract files under
// /restpy/static/contract_master/, and the Noren-style feed at /NorenWS/ behind a feed session.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"
#include "paper/FrontEnd.h"
#include "paper/noren/ContractFiles.h"
#include "paper/noren/NorenFrontEnd.h"

namespace vexlo::paper {

class AliceFrontEnd : public FrontEnd {
  public:
    static constexpr const char* kRestBase = "/rest/AliceBlueAPIService/api/";
    static constexpr const char* kContractsBase = "/restpy/static/contract_master/";
    static constexpr const char* kFeedPath = "/NorenWS/";

    explicit AliceFrontEnd(BrokerState& state);

    void mount(net::HttpServer& server) override;
    std::map<std::string, std::string> endpoints(const std::string& base,
                                                 const std::string& wsBase) const override;
    DemoConfig demo() const override;
    // The Noren feed's prices and order events.
    void publishPrices(Outbox& outbox, const PriceScope* moved = nullptr) override;
    void publishOrders(const std::vector<std::string>& numbers, Outbox& outbox) override;
    int sendMalformed(const std::string& kind, Outbox& outbox) override;

    net::HttpReply rest(const net::HttpRequest& request);
    net::HttpReply contracts(const net::HttpRequest& request);
    net::WsHandlers websocketHandlers();

    // An order as AliceBlue's order book lists it.
    static Json orderJson(const Order& order);
    // The contract file of an exchange ("NFO", ..., "INDICES") as CSV text; nothing for an
    // unknown one.
    std::shared_ptr<const std::string> contractFile(const std::string& exchange);

  private:
    net::HttpReply serveRest(const net::HttpRequest& request);
    Json dispatch(const std::string& route, const std::string& uid, const Json& body,
                  const std::string& session, std::vector<std::string>& changed);
    Json encryptionKey(const Json& body);
    Json sessionData(const Json& body);
    Json placeOrder(const Json& body, const std::string& uid, std::vector<std::string>& changed);
    Json orderBook(const std::string& uid);
    Json limits(const std::string& uid);
    Json positions(const std::string& uid);
    Json modifyOrder(const Json& body, const std::string& uid, std::vector<std::string>& changed);
    Json cancelOrder(const Json& body, const std::string& uid, std::vector<std::string>& changed);
    std::optional<std::string> feedConnect(const Json& message, std::string& refusal);

    BrokerState& state_;
    // The Noren feed AliceBlue serves at /NorenWS/; its REST routes are not mounted.
    ContractFiles norenFiles_;
    NorenFrontEnd feed_;
    // Under the state's lock: the one-time key of each user's pending sign-in, and the sessions
    // whose feed session is open.
    std::map<std::string, std::string> encKeys_;
    std::set<std::string> feedSessions_;

    std::mutex filesMutex_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
};

}  // namespace vexlo::paper
