#pragma once
// The Stocko broker as the paper broker serves it: the OAuth 2.0 sign-in pages (login form,
// TOTP form, the redirect with code and state), the token endpoint, the REST routes (profile,
// contracts JSON and the Compact archive, orders, funds, positions) and the price stream.
//
// Front-end switches (control "faults" {"front_end": {...}}): "wrong_totp" (count of TOTP
// submissions refused, -1 for all), "slow_login_form_ms" (the login form appears only after
// that long), "refuse_token" (count of token requests refused), "profile_error" (the profile
// answers this message with "status" "error"), "listed_numbers_differ" (true: the order lists
// show another oms_order_id than the place-order answer, with the answer's number as
// "client_order_id"). "refuse_logins" refuses passwords; rest faults go by route name
// ("authurl", "tokenurl", "profile", "master_contract", "compact", "place_order",
// "modify_order", "cancel_order", "orders", "funds", "positions").

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "paper/FrontEnd.h"
#include "paper/stocko/StockoPaperFeed.h"

namespace vexlo::paper {

class StockoFrontEnd : public FrontEnd {
  public:
    explicit StockoFrontEnd(BrokerState& state);
    ~StockoFrontEnd() override;

    void mount(net::HttpServer& server) override;
    std::map<std::string, std::string> endpoints(const std::string& base,
                                                 const std::string& wsBase) const override;
    DemoConfig demo() const override;

    void publishPrices(Outbox& outbox, const PriceScope* moved = nullptr) override;
    void publishOrders(const std::vector<std::string>& numbers, Outbox& outbox) override;
    int sendMalformed(const std::string& kind, Outbox& outbox) override;

    // The OAuth client id of an account's app.
    static std::string clientIdOf(const std::string& uid) { return uid + "-APP"; }

    net::HttpReply pages(const net::HttpRequest& request);
    net::HttpReply api(const net::HttpRequest& request);

  private:
    struct Pending;
    struct Grant;
    net::HttpReply servePages(const net::HttpRequest& request);
    net::HttpReply serveApi(const net::HttpRequest& request);
    net::HttpReply authorize(const net::HttpRequest& request);
    net::HttpReply submitLogin(const net::HttpRequest& request);
    net::HttpReply submitTotp(const net::HttpRequest& request);
    net::HttpReply token(const net::HttpRequest& request);
    Json route(const std::string& name, const std::string& method, const net::HttpRequest& request,
               const std::string& uid, int& status);
    Json placeOrder(const Json& body, const std::string& uid, int& status);
    Json modifyOrder(const Json& body, const std::string& uid, int& status);
    Json cancelOrder(const std::string& number, const std::string& uid);
    Json orderList(const std::string& uid, const std::string& type);
    Json orderJson(const Order& order) const;
    Json funds(const std::string& uid);
    Json positions(const std::string& uid);
    std::shared_ptr<const std::string> contractsJson(const std::string& exchange);
    std::shared_ptr<const std::string> compactArchive();
    bool countDown(const char* switchName);
    std::string venueNumber(const std::string& listed) const;

    BrokerState& state_;
    std::unique_ptr<StockoPaperFeed> feed_;
    std::map<std::string, std::unique_ptr<Pending>> pending_;  // by the form's txn
    std::map<std::string, std::unique_ptr<Grant>> grants_;     // by authorisation code
    std::mutex filesMutex_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
};

std::unique_ptr<FrontEnd> makeStockoFrontEnd(BrokerState& state);

}  // namespace vexlo::paper
