#pragma once
// The client of the AliceBlue trading service: the REST session from the user id and the API
// key, the contract files and the look-ups in them, orders, the order book, the limits and the
// market-data stream (the Noren feed at /NorenWS/ behind a feed session of its own).
//
// REST failures come back as {"stat": "Not_ok", "emsg": ..., "encKey": null}, never raised; a
// reply that is not JSON raises, as do the place-order type checks.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"
#include "brokers/aliceblue/AliceWire.h"
#include "brokers/noren/ContractFiles.h"
#include "brokers/noren/NorenStream.h"

namespace vexlo::net {
class HttpLanes;
class HttpClient;
}  // namespace vexlo::net

namespace vexlo {

class Aliceblue {
  public:
    // Keeps the user id upper-cased and the API key; makes no request.
    Aliceblue(const std::string& user_id, std::string api_key,
              const Settings& settings = Settings::defaults());
    ~Aliceblue();
    Aliceblue(const Aliceblue&) = delete;
    Aliceblue& operator=(const Aliceblue&) = delete;

    const std::string& userId() const { return userId_; }

    // The encryption key, then the session; the last reply (or the failure form).
    Json get_session_id();

    // Downloads "<EXCHANGE>.csv" into the current folder: an exchange of three letters or
    // "INDICES". The report is error-shaped, success included ("Today contract File
    // Downloaded"); a failed download keeps the earlier file and reports why.
    ErrorResponse get_contract_master(const std::string& exchange);

    LookupResult get_instrument_by_symbol(const std::string& exchange, const std::string& symbol);
    LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                        const std::string& expiry_date, bool is_fut = true,
                                        std::optional<double> strike = std::nullopt,
                                        std::optional<bool> is_CE = false);

    // An unset enumeration is a missing parameter: throws std::invalid_argument with the
    // broker client's message, and nothing is sent.
    Json place_order(std::optional<aliceblue::TransactionType> transaction_type,
                     const std::optional<Instrument>& instrument, long long quantity,
                     std::optional<aliceblue::OrderType> order_type,
                     std::optional<aliceblue::ProductType> product_type, double price = 0.0,
                     std::optional<double> trigger_price = std::nullopt,
                     std::optional<double> stop_loss = std::nullopt,
                     std::optional<double> square_off = std::nullopt,
                     std::optional<double> trailing_sl = std::nullopt, bool is_amo = false,
                     std::optional<std::string> order_tag = std::nullopt, bool is_ioc = false);
    Json modify_order(const aliceblue::ModifyOrder& modify);
    Json cancel_order(const std::string& exchange, const std::string& order_number,
                      const std::string& trading_symbol);

    // The broker's order book with the desk's keys filled in, or its reply when it is no list.
    Json order_data();
    Json get_balance();
    Json positionbook();

    // Makes the feed session (invalidate, create) and connects on the socket thread. Returns
    // nothing when it connects; otherwise the reply that stopped it (no session: nothing sent,
    // the failure form says so).
    std::optional<Json> start_websocket(StreamCallbacks callbacks);
    void stop_websocket();
    void subscribe(const std::vector<Instrument>& instruments);
    void unsubscribe(const std::vector<Instrument>& instruments);
    // Ends the current connection, as a silent one must be, and connects anew.
    void restart_websocket() { stream_.restart(); }
    std::string lastSubscriptionKeys() const { return stream_.lastKeys(); }

  private:
    Json request(net::HttpMethod method, std::string_view route, const Json* body);
    Json get(std::string_view route) { return request(net::HttpMethod::Get, route, nullptr); }
    Json post(std::string_view route, const Json& body) {
        return request(net::HttpMethod::Post, route, &body);
    }
    std::string sessionId() const;
    std::shared_ptr<const noren::ContractTable> contractTable(const std::string& exchange);
    // The same with the file's name, "<exchange>.csv", made already.
    std::shared_ptr<const noren::ContractTable> contractTable(const std::string& exchange,
                                                              const std::filesystem::path& file);
    void onStreamMessage(const std::string& text, const Json& message);
    int feedType() const;  // touchline, or depth with the depth flag

    std::string userId_;
    std::string apiKey_;
    Settings settings_;
    std::string restBase_, contractsBase_, websocket_;
    std::unique_ptr<net::HttpLanes> http_;
    mutable std::mutex sessionMutex_;
    std::string sessionId_;
    noren::ContractFiles exchangeFiles_, indexFiles_;

    StreamCallbacks callbacks_;  // set before the socket thread starts and only read there
    noren::NorenStream stream_;
};

}  // namespace vexlo
