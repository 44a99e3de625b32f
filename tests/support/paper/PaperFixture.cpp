/*
 * Runs a paper broker inside the test process and gives tests a handle to steer it. PaperFixture
 * builds and starts the broker, then wraps it in a PaperControl, which holds a reference to it and
 * must not outlive the fixture. Control calls go either directly to broker methods or through
 * call(), which turns a refusal into an exception. Contract lookups use the contract universe of
 * the broker's trading day, so the same arguments can give other symbols on another day.
 */
#include "tests/support/paper/PaperFixture.h"

#include <stdexcept>

#include "brokers/Settings.h"
#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "paper/Clock.h"
#include "paper/Contracts.h"
#include "paper/DemoAccount.h"
#include "tests/support/common/TestCertificates.h"

namespace vexlo::test {

using Json = nlohmann::ordered_json;

// The code depends on the current time, so get it just before signing in instead of keeping it.
std::string PaperCredentials::totpNow() const {
    return crypto::totpNow(totpSecret);
}

PaperCredentials PaperFixture::demo() {
    PaperCredentials c;
    c.loginId = paper::demo::kUserId;
    c.password = paper::demo::kPassword;
    // Derived from the password above, so the two can't drift apart.
    c.passwordSha256 = crypto::sha256Hex(c.password);
    c.totpSecret = paper::demo::kTotpSecret;
    c.apiKey = paper::demo::kApiSecret;
    c.vendorCode = paper::demo::kVendorCode;
    return c;
}

PaperFixture::PaperFixture(PaperFixtureOptions options) {
    paper::PaperBrokerOptions o;
    o.broker = options.broker;
    o.deterministic = options.deterministic;
    o.tickMs = options.tickMs;
    o.tradingDay = paper::parseIsoDate(options.tradingDay);
    o.accounts = options.accounts;
    // Without TLS no certificates are made and caFile_ stays empty.
    if (options.tls) {
        const auto& certs = testCertificates();
        o.tlsCertificateFile = certs.serverCertificate;
        o.tlsKeyFile = certs.serverKey;
        caFile_ = certs.caFile;
    }
    broker_ = std::make_unique<paper::PaperBroker>(o);
    // Started before the constructor returns, so urls() and writeSettings() can be used on a new
    // fixture at once.
    broker_->start();
    control_ = std::make_unique<PaperControl>(*broker_);
}

PaperFixture::~PaperFixture() {
    // Runs before the members go; control_ is then destroyed ahead of broker_, being declared
    // after it, so its reference never dangles.
    broker_->stop();
}

void PaperFixture::writeSettings(const std::filesystem::path& appFolder) const {
    std::filesystem::create_directories(appFolder);
    // Loading first keeps what the file already holds. Only this broker's endpoint keys and
    // ca_file are replaced, and without TLS ca_file becomes empty.
    Settings settings = Settings::load(appFolder);
    for (const auto& [key, url] : broker_->urls().endpoints)
        settings.endpoints[broker_->broker()][key] = url;
    settings.ca_file = caFile_;
    settings.save(appFolder);
}

PaperControl::PaperControl(paper::PaperBroker& broker) : broker_(broker) {}

Json PaperControl::call(const std::string& operation, const Json& args) {
    // Starts at 0, so a status that was never set counts as a refusal too.
    int status = 0;
    Json reply = broker_.control(operation, args, &status);
    if (status != 200) {
        throw std::runtime_error("paper control " + operation + ": " +
                                 reply.value("emsg", std::string("refused")));
    }
    return reply;
}

Json PaperControl::state() {
    return call("state");
}

// Unlike call(), this goes straight to the broker object, with no status to check; setPrice(),
// forceStatus() and placeOutsideOrder() do the same.
void PaperControl::setSpot(const std::string& underlying, double level) {
    broker_.setSpot(underlying, level);
}

void PaperControl::setPrice(const std::string& exchange, const std::string& tradingSymbol,
                            double price) {
    broker_.setPrice(exchange, tradingSymbol, price);
}

void PaperControl::forceStatus(const std::string& norenordno, const std::string& status,
                               std::optional<double> averagePrice) {
    broker_.forceStatus(norenordno, status, averagePrice);
}

std::string PaperControl::placeOutsideOrder(const std::string& exchange,
                                            const std::string& tradingSymbol,
                                            const std::string& side, int quantity,
                                            const std::string& priceType, double price) {
    return broker_.placeOutsideOrder(exchange, tradingSymbol, side, quantity, priceType, price);
}

// The reply is dropped, but a refused switch still throws from call().
void PaperControl::faults(const Json& switches) {
    call("faults", switches);
}

void PaperControl::clearFaults() {
    call("faults/clear");
}

int PaperControl::dropSockets() {
    // A reply without "dropped" counts as 0 sockets.
    return call("drop").value("dropped", 0);
}

namespace {
// Scans the day's contracts for one that matches in all four values and throws when there is none.
// The expiry is compared as ISO text, such as "2026-02-24", and the strike exactly, so 25800
// doesn't find 25800.5.
const paper::Contract& findOption(paper::PaperBroker& broker, const std::string& underlying,
                                  const std::string& expiry, double strike,
                                  const std::string& side) {
    auto universe = paper::ContractUniverse::forDay(broker.tradingDay());
    int ui = universe->underlyingIndex(underlying);
    for (const auto& c : universe->contracts()) {
        if (c.underlying == ui && c.optionType == side && c.strike == strike &&
            paper::isoDate(c.expiry) == expiry) {
            return c;
        }
    }
    throw std::runtime_error("the paper broker lists no " + underlying + " " + expiry + " " +
                             paper::strikeText(strike) + " " + side);
}
}  // namespace

std::string PaperControl::tradingSymbol(const std::string& underlying, const std::string& expiry,
                                        double strike, const std::string& side) {
    // Returns its own copy of the text, so the result doesn't depend on the contract it came from.
    return std::string(findOption(broker_, underlying, expiry, strike, side).tradingSymbol);
}

std::string PaperControl::token(const std::string& underlying, const std::string& expiry,
                                double strike, const std::string& side) {
    return std::string(findOption(broker_, underlying, expiry, strike, side).token);
}

std::vector<std::string> PaperControl::expiries(const std::string& underlying) {
    std::vector<std::string> out;
    for (auto d :
         paper::ContractUniverse::forDay(broker_.tradingDay())->optionExpiries(underlying)) {
        out.push_back(paper::isoDate(d));
    }
    return out;
}

double PaperControl::price(const std::string& exchange, const std::string& tradingSymbol) {
    auto universe = paper::ContractUniverse::forDay(broker_.tradingDay());
    // The quote operation takes a token, not a trading symbol, so the symbol is looked up first;
    // an unknown one throws here, before the broker is asked.
    const paper::Contract* c = universe->byTradingSymbol(exchange, tradingSymbol);
    if (!c) {
        throw std::runtime_error("the paper broker lists no " + exchange + " " + tradingSymbol);
    }
    // Throws if the reply has no "lp" or holds it as something other than a number.
    return call("quote", Json{{"exch", exchange}, {"token", c->token}}).at("lp").get<double>();
}

Json PaperControl::orders() {
    // Fetches the state anew on each call, so the list is a snapshot that later orders don't
    // change.
    return state().at("orders");
}

std::string PaperControl::lastOrderNumber() {
    auto list = orders();
    // Calling back() on an empty list would be undefined, so a test that asks before placing an
    // order gets a clear error.
    if (list.empty()) {
        throw std::runtime_error("the paper broker has no orders");
    }
    return list.back().at("norenordno").get<std::string>();
}

}  // namespace vexlo::test
