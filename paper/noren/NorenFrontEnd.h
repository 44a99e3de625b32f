#pragma once
// The Noren trading API as a broker serves it. The Shoonya flavour: REST under
// /NorenWClientTP/, the WebSocket under /NorenWSTP/ and the zipped contract files under /.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"
#include "paper/FrontEnd.h"
#include "paper/noren/ContractFiles.h"

namespace vexlo::paper {

// What one broker's installation of the Noren API serves where.
struct NorenFlavour {
    std::string broker;         // the desk's broker name
    std::string restBase;       // "/NorenWClientTP/"
    std::string websocketPath;  // "/NorenWSTP"
    std::string contractsBase;  // "/"
    std::string contractType;   // of the contract files
    std::shared_ptr<const std::string> (ContractFiles::*contractFile)(const std::string& name);
    bool quickAuth = true;  // signs in with QuickAuth
};

NorenFlavour shoonyaFlavour();

class NorenFrontEnd : public FrontEnd {
  public:
    NorenFrontEnd(BrokerState& state, ContractFiles& files,
                  NorenFlavour flavour = shoonyaFlavour());

    void mount(net::HttpServer& server) override;
    std::map<std::string, std::string> endpoints(const std::string& base,
                                                 const std::string& wsBase) const override;
    DemoConfig demo() const override;

    // One REST call under the REST base. Takes the lock itself.
    net::HttpReply rest(const net::HttpRequest& request);
    // A GET of a contract file under the contracts base.
    net::HttpReply contracts(const net::HttpRequest& request);
    // Whom a feed's connect message signs in: the account's uid, or nothing with the refusal's
    // text in `refusal`. Runs under the state's lock.
    using ConnectCheck =
        std::function<std::optional<std::string>(const Json& message, std::string& refusal)>;
    // The feed with the Noren session check; with another check, the same feed for a broker
    // whose connect message differs (AliceBlue's at /NorenWS/).
    net::WsHandlers websocketHandlers();
    net::WsHandlers websocketHandlers(ConnectCheck check);

    // "tf" and "df" updates; "om" events to the connections that want them.
    void publishPrices(Outbox& outbox, const PriceScope* moved = nullptr) override;
    void publishOrders(const std::vector<std::string>& numbers, Outbox& outbox) override;
    int sendMalformed(const std::string& kind, Outbox& outbox) override;

    // An order as the order book lists it.
    static Json orderJson(const Order& order, SysTime now);

  private:
    net::HttpReply serveRest(const net::HttpRequest& request);
    net::HttpReply serveContracts(const net::HttpRequest& request);
    net::HttpReply internalError(const std::string& what);
    void serveFrame(const std::shared_ptr<net::WsConnection>& connection, const std::string& data,
                    bool binary, const ConnectCheck& check);
    std::optional<std::string> norenConnect(const Json& message, std::string& refusal);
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
                   bool binary, const ConnectCheck& check);
    void onPing(const std::shared_ptr<net::WsConnection>& connection, const std::string& payload);
    void onClose(const std::shared_ptr<net::WsConnection>& connection);

    BrokerState& state_;
    ContractFiles& files_;
    NorenFlavour flavour_;
};

// A front end of the flavour with its own contract files.
std::unique_ptr<FrontEnd> makeNorenFrontEnd(BrokerState& state, NorenFlavour flavour);

// Texts of a JSON scalar as the Noren service reads them ("" for null or absent).
std::string textOf(const Json& object, const char* key);
// What every front end writes: "%.2f" amounts, upper-cased names, JSON replies.
std::string fixed2(double value);
std::string upperText(std::string text);
net::HttpReply jsonReply(int status, const Json& body);

}  // namespace vexlo::paper
