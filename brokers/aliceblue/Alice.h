#pragma once
// The AliceBlue broker's gateway, as the desk sees it: one Aliceblue client, the desk's order
// codes turned into the client's enumerations, and every failure but the derivative look-up's
// caught and printed as "Module: aliceblue - Function: NAME - text", so that the desk goes on.

#include <memory>
#include <optional>
#include <string>

#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"
#include "brokers/aliceblue/Aliceblue.h"

namespace vexlo {

class Alice : public BrokerGateway {
  public:
    static constexpr const char* PRODUCT_INTRADAY = "MIS";
    static constexpr const char* PRODUCT_COVER_ODRER = "CO";
    static constexpr const char* PRODUCT_CNC = "CNC";
    static constexpr const char* PRODUCT_BRACKET_ORDER = "BO";
    static constexpr const char* PRODUCT_NRML = "NRML";
    static constexpr const char* REGULAR_ORDER = "REGULAR";
    static constexpr const char* LIMIT_ORDER = "L";
    static constexpr const char* STOPLOSS_ORDER = "SL";
    static constexpr const char* MARKET_ORDER = "MKT";
    static constexpr const char* BUY_ORDER = "BUY";
    static constexpr const char* SELL_ORDER = "SELL";

    Alice(const std::string& userid, const std::string& apikey,
          const Settings& settings = Settings::defaults());

    std::string brokerName() const override { return "Aliceblue"; }
    const OrderCodes& codes() const override;

    // The session reply; with "login": false unless its "stat" is "Ok". Nothing when the call
    // failed.
    std::optional<LoginResult> get_session_id();

    void get_contract_master(const std::string& exchange) override;
    void start_websocket(StreamCallbacks callbacks) override;
    void close_websocket() override;
    void restart_websocket() override;
    void subscribe(const std::vector<Instrument>& instruments) override;
    void unsubscribe(const std::vector<Instrument>& instruments) override;
    LookupResult get_instrument_by_symbol(const std::string& exchange,
                                          const std::string& symbol) override;
    // Not caught: a failure here reaches the caller.
    LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                        const std::string& expiry_date, bool is_fut,
                                        long long strike, bool is_CE) override;
    PlaceOrderResult place_order(const OrderRequest& request) override;
    std::optional<std::vector<OrderRecord>> order_data() override;
    Json get_balance() override;
    OrderActionResult modify_order(const ModifyRequest& request) override;
    OrderActionResult cancel_order(const std::string& order_number) override;
    std::optional<std::vector<NetPosition>> positions() override;

    Aliceblue& client() { return client_; }

  private:
    // The order of a number, from the broker's book: a cancellation names its exchange and
    // trading symbol.
    std::optional<OrderRecord> findOrder(const std::string& order_number);

    Aliceblue client_;
};

}  // namespace vexlo
