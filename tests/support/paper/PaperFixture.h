#pragma once
// The paper broker for gateway and desk tests: in-process, deterministic, on an ephemeral
// loopback port with TLS from the test CA.
//
//   vexlo::test::PaperFixture paper;                 // started
//   paper.writeSettings(appFolder);                  // settings.json: endpoints, ca_file
//   auto who = vexlo::test::PaperFixture::demo();     // login id, password, TOTP secret, ...
//   auto& ctl = paper.control();
//   std::string tsym = ctl.tradingSymbol("NIFTY", "2026-02-24", 25800, "CE");
//   ctl.setPrice("NFO", tsym, 101.5);                // subscribers get "tf"
//   ctl.forceStatus(ctl.lastOrderNumber(), "COMPLETE", 101.5);
//
// The trading day defaults to Monday 2026-02-23: NIFTY's weekly and February monthly expire on
// Tuesday the 24th, SENSEX's on Thursday the 26th.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "paper/PaperBroker.h"

namespace vexlo::test {

// The demo account as the desk's configuration holds it.
struct PaperCredentials {
    std::string loginId;         // config "loginid"
    std::string password;        // typed by the trader; the desk stores passwordSha256
    std::string passwordSha256;  // what the Shoonya sign-in sends as pwd
    std::string totpSecret;      // config "totptoken"
    std::string apiKey;          // config "APIKey": the API secret of the appkey digest
    std::string vendorCode;      // loginId + "_U"
    std::string totpNow() const;
};

struct PaperFixtureOptions {
    std::string broker = "Shoonya";  // the broker the paper broker plays
    bool tls = true;
    std::string tradingDay = "2026-02-23";
    bool deterministic = true;
    int tickMs = 500;
    std::vector<paper::Account> accounts;  // besides the demo account
};

class PaperControl {
  public:
    explicit PaperControl(paper::PaperBroker& broker);

    nlohmann::ordered_json state();
    // Any control operation; throws std::runtime_error with the broker's message when refused.
    nlohmann::ordered_json call(const std::string& operation, const nlohmann::ordered_json& args =
                                                                  nlohmann::ordered_json::object());

    void setSpot(const std::string& underlying, double level);
    void setPrice(const std::string& exchange, const std::string& tradingSymbol, double price);
    void forceStatus(const std::string& norenordno, const std::string& status,
                     std::optional<double> averagePrice = std::nullopt);
    // As if from the broker's own terminal, for the demo account.
    std::string placeOutsideOrder(const std::string& exchange, const std::string& tradingSymbol,
                                  const std::string& side, int quantity,
                                  const std::string& priceType = "MKT", double price = 0);
    // Fault switches, e.g. {"rest": {"PlaceOrder": {"status": 500, "count": 1}}},
    // {"refuse_logins": {"count": 1, "message": "..."}}, {"reject_orders": {"message": "..."}},
    // {"drop_every_seconds": 2}, {"answer_pings": false}, {"malformed_frames": ["text"]};
    // as Flattrade also {"rest": {"ftauth": {...}}}, {"empty_token": {"count": 1}},
    // {"redirect_without_code": {"count": 1}}.
    void faults(const nlohmann::ordered_json& switches);
    void clearFaults();
    int dropSockets();

    // The day's contracts.
    std::string tradingSymbol(const std::string& underlying, const std::string& expiry,
                              double strike, const std::string& side);
    std::string token(const std::string& underlying, const std::string& expiry, double strike,
                      const std::string& side);
    std::vector<std::string> expiries(const std::string& underlying);
    double price(const std::string& exchange, const std::string& tradingSymbol);

    // The order list of the state, oldest first, and its newest entry.
    nlohmann::ordered_json orders();
    std::string lastOrderNumber();

  private:
    paper::PaperBroker& broker_;
};

class PaperFixture {
  public:
    explicit PaperFixture(PaperFixtureOptions options = {});
    ~PaperFixture();
    PaperFixture(const PaperFixture&) = delete;
    PaperFixture& operator=(const PaperFixture&) = delete;

    paper::PaperBroker& broker() { return *broker_; }
    PaperControl& control() { return *control_; }
    paper::PaperUrls urls() const { return broker_->urls(); }
    // The test CA's PEM file; empty without TLS.
    const std::string& caFile() const { return caFile_; }

    static PaperCredentials demo();
    // Writes <appFolder>/settings.json with the played broker's endpoints pointing here and
    // ca_file set, keeping any other member an existing file holds.
    void writeSettings(const std::filesystem::path& appFolder) const;

  private:
    std::string caFile_;
    std::unique_ptr<paper::PaperBroker> broker_;
    std::unique_ptr<PaperControl> control_;
};

}  // namespace vexlo::test
