#pragma once
// The gateway machinery every broker on the Noren trading API shares: the request envelope and
// route table, the session, the price stream with its connect message and acknowledgement,
// subscriptions, orders, the order list, funds, sign-out and the contract-file look-ups.
// `Shoonya` and `Flattrade` add their sign-in, their contract files and their index names.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"
#include "brokers/noren/ContractFiles.h"
#include "brokers/noren/NorenStream.h"
#include "brokers/noren/NorenWire.h"

namespace vexlo::net {
class HttpClient;
class HttpLanes;
struct HttpResponse;
}  // namespace vexlo::net

namespace vexlo {

class NorenApi : public BrokerGateway {
  public:
    static constexpr const char* BUY_ORDER = "B";
    static constexpr const char* SELL_ORDER = "S";
    static constexpr const char* MARKET_ORDER = "MKT";
    static constexpr const char* LIMIT_ORDER = "LMT";
    static constexpr const char* PRODUCT_NRML = "M";
    static constexpr const char* PRODUCT_INTRADAY = "I";
    static constexpr const char* PRODUCT_COVER_ODRER = "CO";
    static constexpr const char* PRODUCT_CNC = "CNC";
    static constexpr const char* PRODUCT_BRACKET_ORDER = "BO";
    static constexpr const char* STOPLOSS_ORDER = "SL";
    static constexpr const char* REGULAR_ORDER = "REGULAR";
    static constexpr const char* RETENTION_DAY = "DAY";

    ~NorenApi() override;
    NorenApi(const NorenApi&) = delete;
    NorenApi& operator=(const NorenApi&) = delete;

    std::string brokerName() const override { return broker_; }
    const OrderCodes& codes() const override;

    void start_websocket(StreamCallbacks callbacks) override;
    void close_websocket() override;
    void restart_websocket() override;
    void subscribe(const std::vector<Instrument>& instruments) override;
    void unsubscribe(const std::vector<Instrument>& instruments) override;
    void subscribe(const std::vector<Instrument>& instruments, noren::FeedType feed);
    void unsubscribe(const std::vector<Instrument>& instruments, noren::FeedType feed);
    // The same messages for ready-made keys ("NFO|54957").
    void subscribe1(const std::vector<std::string>& keys, int feedType = 1);
    void unsubscribe1(const std::vector<std::string>& keys, int feedType = 1);

    LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                        const std::string& expiry_date, bool is_fut,
                                        long long strike, bool is_CE) override;

    PlaceOrderResult place_order(const OrderRequest& request) override;
    std::optional<std::vector<OrderRecord>> order_data() override;
    Json get_balance() override;
    OrderActionResult modify_order(const ModifyRequest& request) override;
    OrderActionResult cancel_order(const std::string& order_number) override;
    std::optional<std::vector<NetPosition>> positions() override;
    Json get_balance(const noren::LimitsQuery& query);
    // The broker's reply, or nullopt when it refuses; the session is cleared on success.
    std::optional<Json> logout();

    ErrorResponse _error_response(const std::string& message) const {
        return noren::_error_response(message);
    }

    // The key list of the last subscription message sent.
    std::string lastSubscriptionKeys() const;
    // Whether a connection is up (the connect message may not yet be acknowledged).
    bool connected() const { return stream_.connected(); }

    // Where the stream's named warnings go ("websocket run forever ended in exception, ...").
    // The program points this at its log; by default they go to standard error.
    using NamedLog = std::function<void(const std::string& name, const std::string& text)>;
    static void setWarningLog(NamedLog log);

    struct Endpoints {
        std::string rest, websocket, contracts;
    };

  protected:
    NorenApi(std::string broker, const Settings& settings, Endpoints endpoints,
             std::span<const noren::Route> routes, noren::ContractColumns columns);

    // POSTs the envelope "jData=<json>[&jKey=<token>]" to a route and reads the reply as JSON.
    // With `logAddress` the address is logged, never the body. Throws net::TransportError, or
    // std::runtime_error for a reply that is not JSON.
    Json post(std::string_view routeName, const Json& request, bool withToken = true,
              bool logAddress = false);
    // The last reply's text, for the routes whose replies are logged (they hold no secret).
    // A copy: the worker thread's next call may replace it meanwhile.
    std::string lastReplyText() const {
        std::lock_guard lock(replyMutex_);
        return lastReply_;
    }

    void setSession(const std::string& uid, const std::string& password, const std::string& token);
    std::string userId() const;

    // The parsed "<exchange>.csv" of the current folder; nullptr when missing. With
    // `fetchWhenMissing` a missing file is downloaded once first.
    std::shared_ptr<const noren::ContractTable> contractTable(const std::string& exchange,
                                                              bool fetchWhenMissing);
    // The same with the file's name, "<exchange>.csv", made already.
    std::shared_ptr<const noren::ContractTable> contractTable(const std::string& exchange,
                                                              const std::filesystem::path& file,
                                                              bool fetchWhenMissing);
    // After the gateway rewrote a contract file.
    void forgetContractFile(const std::filesystem::path& file) { files_.forget(file); }
    // GETs the contract-master base URL followed by `name`, following redirects, into `file`;
    // the address is logged.
    net::HttpResponse downloadContractFile(const std::string& name,
                                           const std::filesystem::path& file);
    // Reads the CSV table `from`, gives its Expiry column the header `Expiry Date` with
    // YYYY-MM-DD dates, and writes it to `to` without row numbers.
    void convertContractFile(const std::filesystem::path& from, const std::filesystem::path& to);
    // The same for a file's text already in memory; `name` names it in a parse failure.
    void convertContractText(std::string bytes, const std::string& name,
                             const std::filesystem::path& to);
    void writeContractFile(format::CsvTable table, const std::filesystem::path& to);
    // The row of "<exchange>.csv" whose Symbol or trading symbol is `symbol` upper-cased,
    // fetching the file when missing.
    LookupResult lookupListed(const std::string& exchange, const std::string& symbol);
    // An index by the name "<exchange>.csv" lists it under (letter case aside). No download:
    // the desk fetched the file at sign-in; throws std::runtime_error when it is missing.
    LookupResult lookupIndex(const std::string& exchange, const std::string& listedName);
    // The desk's NSE index names looked up in NSE.csv, where the broker lists NIFTY FIN SERVICE
    // as `finService`; nullopt for another name.
    std::optional<LookupResult> lookupNseIndex(const std::string& symbol,
                                               const std::string& finService);
    // The derivative look-up's name for a desk symbol (Shoonya lists BFO options as BSXOPT):
    // `symbol` itself or a text that lives as long as the program, never a copy.
    virtual const std::string& derivativeSymbol(const std::string& symbol) const { return symbol; }

    net::HttpClient& http();
    const Settings& settings() const { return settings_; }
    const Endpoints& endpoints() const { return endpoints_; }
    static void log(const std::string& line);
    void warn(const std::string& text) const;

  private:
    void onStreamMessage(const Json& message);

    std::string broker_;
    Endpoints endpoints_;
    std::span<const noren::Route> routes_;
    Settings settings_;
    std::unique_ptr<net::HttpLanes> http_;
    mutable std::mutex replyMutex_;  // guards lastReply_ only, so reading it waits for no call
    std::string lastReply_;
    noren::ContractFiles files_;

    mutable std::mutex sessionMutex_;
    std::string uid_, actid_, password_, token_;

    // The callbacks are set before the socket thread starts and only read there.
    StreamCallbacks callbacks_;
    noren::NorenStream stream_;
};

}  // namespace vexlo
