#include "app/PaperMode.h"

#include <chrono>
#include <stdexcept>

#ifdef VEXLO_HAS_PAPER
#include "brokers/ConfigFile.h"
#include "brokers/Settings.h"
#include "paper/DemoAccount.h"
#include "paper/PaperBroker.h"
#endif

namespace vexlo {

namespace fs = std::filesystem;

#ifdef VEXLO_HAS_PAPER

bool paperModeAvailable() {
    return true;
}

namespace {

// Each start of the day numbers its orders after every earlier start's: the order book kept in
// the day folder then never meets an old number again. A thousand numbers for each second
// since midnight in India, the trading day of the numbers.
paper::PaperBrokerOptions paperOptions() {
    using namespace std::chrono;
    const long long ist =
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 19800;
    paper::PaperBrokerOptions options;
    options.firstOrderSequence = static_cast<long>(ist % 86400) * 1000;
    return options;
}

}  // namespace

struct PaperMode::Impl {
    paper::PaperBroker broker{paperOptions()};
};

PaperMode::PaperMode(const fs::path& appFolder) : impl_(std::make_unique<Impl>()) {
    impl_->broker.start();
    fs::create_directories(appFolder);

    // The ports change at every start, so the endpoints are written each time.
    Settings settings = Settings::load(appFolder);
    const paper::PaperUrls urls = impl_->broker.urls();
    // The paper broker speaks Shoonya's protocol. Every other broker's endpoints lead to it
    // too, where they find nothing: a real account configured in the paper folder can then
    // never trade while the window says PAPER TRADING.
    const std::string nowhere = "paper-trading-serves-Shoonya-only/";
    const std::string wsBase =
        urls.websocket.substr(0, urls.websocket.find('/', urls.websocket.find("://") + 3) + 1);
    for (auto& [broker, endpoints] : settings.endpoints)
        for (auto& [key, url] : endpoints)
            url = (key.find("websocket") != std::string::npos ? wsBase : urls.contracts) + nowhere;
    auto& shoonya = settings.endpoints["Shoonya"];
    shoonya["rest"] = urls.rest;
    shoonya["websocket"] = urls.websocket;
    shoonya["contracts"] = urls.contracts;
    settings.save(appFolder);

    // The trader's own paper configuration is kept; a new folder signs in as the demo account.
    if (!fs::exists(appFolder / "config.json")) {
        const Credentials demo{"Shoonya",
                               paper::demo::kUserId,
                               paper::demo::kApiSecret,
                               paper::demo::kPassword,
                               paper::demo::kTotpSecret,
                               "",
                               ""};
        makeConfig(demo, "").write(appFolder / "config.json");
    }
}

PaperMode::~PaperMode() {
    if (impl_)
        impl_->broker.stop();
}

std::string PaperMode::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->broker.port()) + "/";
}

#else

bool paperModeAvailable() {
    return false;
}

struct PaperMode::Impl {};

PaperMode::PaperMode(const fs::path&) {
    throw std::runtime_error("the paper broker is not part of this build");
}

PaperMode::~PaperMode() = default;

std::string PaperMode::address() const {
    return {};
}

#endif

}  // namespace vexlo
