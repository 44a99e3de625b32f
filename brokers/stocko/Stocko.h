#pragma once
// The Stocko broker's gateway: sign-in through the broker's OAuth pages in Chrome (or the cached
// access token), the REST routes, the contract files, orders, the order list and funds. The
// price stream is a `StockoStream` the gateway forwards to.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"
#include "brokers/stocko/StockoRest.h"
#include "brokers/stocko/StockoSignIn.h"

namespace vexlo::noren {
class ContractFiles;
}

namespace vexlo {

class StockoStream;

class Stocko : public BrokerGateway {
  public:
    static constexpr const char* PRODUCT_INTRADAY = "MIS";
    static constexpr const char* PRODUCT_COVER_ODRER = "CO";
    static constexpr const char* PRODUCT_CNC = "CNC";
    static constexpr const char* PRODUCT_BRACKET_ORDER = "BO";
    static constexpr const char* PRODUCT_NRML = "NRML";
    static constexpr const char* LIMIT_ORDER = "LIMIT";
    static constexpr const char* STOPLOSS_ORDER = "SL";
    static constexpr const char* MARKET_ORDER = "MARKET";
    static constexpr const char* BUY_ORDER = "BUY";
    static constexpr const char* SELL_ORDER = "SELL";
    static constexpr const char* RETENTION_DAY = "DAY";

    // Endpoints, CA file, deadlines and the browser from the settings; the token file lives in
    // `appFolder` (empty: the platform's app folder). Sends nothing.
    explicit Stocko(const Settings& settings = Settings::defaults(),
                    std::filesystem::path appFolder = {});
    ~Stocko() override;
    Stocko(const Stocko&) = delete;
    Stocko& operator=(const Stocko&) = delete;

    // `password` is the plain password, `totp` the TOTP secret itself, `api_key` the OAuth
    // client secret and `client_id` the OAuth client id. Reuses the cached token while the
    // broker accepts it, else signs in through the browser. {"status": "success", "login": true},
    // or "login": false with the reason in "emsg". Browser and transport failures throw.
    LoginResult login(const std::string& userid, const std::string& password,
                      const std::string& totp, const std::string& api_key,
                      const std::string& client_id);

    // The profile route's answer, unchanged.
    Json get_profile();
    // One call by route name (see StockoRest).
    Json api_call_helper(const std::string& name, stocko::Requests method,
                         const stocko::RouteParams& params = {}, const Json& data = nullptr);

    // The browser waits, shortened by tests.
    void setBrowserWaits(const stocko::BrowserWaits& waits) { waits_ = waits; }
    // Where the token is cached.
    std::filesystem::path tokenFile() const;

    std::string brokerName() const override { return "Stocko"; }
    const OrderCodes& codes() const override;

    void get_contract_master(const std::string& exchange) override;
    LookupResult get_instrument_by_symbol(const std::string& exchange,
                                          const std::string& symbol) override;
    LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                        const std::string& expiry_date, bool is_fut,
                                        long long strike, bool is_CE) override;

    PlaceOrderResult place_order(const OrderRequest& request) override;
    std::optional<std::vector<OrderRecord>> order_data() override;
    Json get_balance() override;
    OrderActionResult modify_order(const ModifyRequest& request) override;
    OrderActionResult cancel_order(const std::string& order_number) override;
    std::optional<std::vector<NetPosition>> positions() override;

    void start_websocket(StreamCallbacks callbacks) override;
    void subscribe(const std::vector<Instrument>& instruments) override;
    void unsubscribe(const std::vector<Instrument>& instruments) override;
    void close_websocket() override;
    void restart_websocket() override;

    ErrorResponse _error_response(const std::string& message) const;

  private:
    bool is_token_valid();
    // The browser flow and the token exchange; false when the broker refused the password.
    bool get_access_token();
    std::optional<Json> readTokenFile();
    void writeTokenFile(const std::string& token);
    StockoStream& stream();

    Settings settings_;
    std::filesystem::path appFolder_;
    stocko::BrowserWaits waits_;
    std::string password_, clientId_, clientSecret_, totpSecret_;
    std::unique_ptr<stocko::StockoRest> rest_;
    std::unique_ptr<noren::ContractFiles> files_;

    // Order numbers of this session's place-order answers: each number an answer or a listed
    // order may carry, to the NOrdNo the desk was given.
    std::mutex numbersMutex_;
    std::map<std::string, std::string> ourNumbers_;
    // NOrdNo to the broker's own (oms) number, for modifications and cancellations.
    std::map<std::string, std::string> brokerNumber_;
    std::string brokerNumberOf(const std::string& number);

    std::mutex streamMutex_;
    std::unique_ptr<StockoStream> stream_;
};

}  // namespace vexlo
