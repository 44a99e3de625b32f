#pragma once
// The paper broker: a real server on loopback that speaks one broker's protocol (Shoonya's by
// default; see paper/FrontEnd.h for the choice), backed by one simulated market. Runs in-process
// (the desk's paper mode, the tests) or as the vexlo-paper program.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "paper/Accounts.h"
#include "paper/Clock.h"
#include "paper/DemoAccount.h"

namespace vexlo::paper {

struct PaperBrokerOptions {
    std::string broker = "Shoonya";  // whose front end is served: one of paperBrokerNames()
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;          // 0: an ephemeral port
    std::string tlsCertificateFile;  // both set: serve https and wss
    std::string tlsKeyFile;
    std::uint64_t seed = 1;
    bool deterministic = false;  // prices move only through the control operations
    int tickMs = 500;
    std::vector<Account> accounts;                    // in addition to the demo account
    std::optional<std::chrono::sys_days> tradingDay;  // default: today in IST
    Clock clock;                                      // default: the system clock
    int threads = 4;
    // Order numbers continue after this sequence number: a desk restarted on the same day
    // against a new broker must not see the numbers of its earlier orders again.
    long firstOrderSequence = 0;
};

struct PaperUrls {
    std::string rest;       // Shoonya: ".../NorenWClientTP/"
    std::string websocket;  // Shoonya: ".../NorenWSTP/"
    std::string contracts;  // Shoonya: ".../"
    std::string control;    // ".../control/"
    // Every endpoint of the broker played, under the keys of its settings.json entry.
    std::map<std::string, std::string> endpoints;
};

class PaperBroker {
  public:
    explicit PaperBroker(PaperBrokerOptions options = {});
    ~PaperBroker();  // stop()
    PaperBroker(const PaperBroker&) = delete;
    PaperBroker& operator=(const PaperBroker&) = delete;

    // Binds and serves. Throws std::runtime_error when it cannot.
    void start();
    // Closes every connection and joins the threads. Idempotent.
    void stop();

    PaperUrls urls() const;
    std::uint16_t port() const;
    // The broker played ("Shoonya", ...), and how the desk's configuration signs the demo
    // account in to it.
    const std::string& broker() const;
    DemoConfig demo() const;
    // {"endpoints": {BROKER: {"rest", "websocket", "contracts", ...}}, "ca_file": caFile} as
    // JSON text; ca_file is left out when empty.
    std::string settingsJson(const std::string& caFile = {}) const;
    // The one line vexlo-paper prints: the broker, its URLs and the settings fragment.
    std::string announcement(const std::string& caFile = {}) const;

    // The control operations in-process; the same as POST <control>/<operation>. Returns the
    // reply and sets `status` (HTTP status) when given.
    nlohmann::ordered_json control(const std::string& operation, const nlohmann::ordered_json& args,
                                   int* status = nullptr);
    nlohmann::ordered_json state();
    // Shortcuts over control(); each throws std::runtime_error with the broker's message when
    // refused.
    void setSpot(const std::string& underlying, double level);
    void setPrice(const std::string& exchange, const std::string& tradingSymbol, double price);
    void forceStatus(const std::string& norenordno, const std::string& status,
                     std::optional<double> averagePrice = std::nullopt);
    std::string placeOutsideOrder(const std::string& exchange, const std::string& tradingSymbol,
                                  const std::string& side, int quantity,
                                  const std::string& priceType = "MKT", double price = 0);

    // The trading day's contract lists.
    std::chrono::sys_days tradingDay() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::paper
