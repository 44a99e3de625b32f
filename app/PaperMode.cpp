#include "app/PaperMode.h"

#include <chrono>
#include <iostream>
#include <stdexcept>

#ifdef VEXLO_HAS_PAPER
#include <fstream>

#include <nlohmann/json.hpp>

#include "brokers/ConfigFile.h"
#include "brokers/Settings.h"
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
paper::PaperBrokerOptions paperOptions(const std::string& broker) {
    using namespace std::chrono;
    const long long ist =
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 19800;
    paper::PaperBrokerOptions options;
    options.broker = broker;
    options.firstOrderSequence = static_cast<long>(ist % 86400) * 1000;
    return options;
}

// The broker config.json names, empty when there is none to read.
std::string configuredBroker(const fs::path& configFile, std::string* loginid = nullptr) {
    try {
        const ConfigFile config = ConfigFile::read(configFile);
        if (loginid)
            *loginid = config.loginid;
        return config.broker;
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the folder's settings.json itself says if the sign-in's browser shows its window.
bool headlessChosen(const fs::path& appFolder) {
    std::ifstream in(appFolder / "settings.json", std::ios::binary);
    const auto root = nlohmann::json::parse(in, nullptr, false);
    if (!root.is_object())
        return false;
    const auto chrome = root.find("chrome");
    return chrome != root.end() && chrome->is_object() && chrome->contains("headless");
}

}  // namespace

struct PaperMode::Impl {
    explicit Impl(const std::string& name) : broker(paperOptions(name)) {}
    paper::PaperBroker broker;
    std::map<std::string, std::map<std::string, std::string>> endpoints;
};

PaperMode::PaperMode(const fs::path& appFolder, const std::string& broker)
    : impl_(std::make_unique<Impl>(broker)) {
    impl_->broker.start();
    fs::create_directories(appFolder);

    // The ports change at every start, so the endpoints are written each time.
    Settings settings = Settings::load(appFolder);
    const paper::PaperUrls urls = impl_->broker.urls();
    // The paper broker speaks one broker's protocol. Every other broker's endpoints lead to it
    // too, where they find nothing: a real account configured in the paper folder can then
    // never trade while the window says PAPER TRADING.
    const std::string nowhere = "paper-trading-serves-" + broker + "-only/";
    const std::string base = urls.control.substr(0, urls.control.size() - 8);  // ".../"
    const std::string wsBase = "ws" + base.substr(4);
    for (auto& [name, endpoints] : settings.endpoints)
        for (auto& [key, url] : endpoints)
            url = (key.find("websocket") != std::string::npos ? wsBase : base) + nowhere;
    for (const auto& [key, url] : urls.endpoints)
        settings.endpoints[broker][key] = url;
    // Paper trading signs in through a browser the trader need not see, unless told otherwise.
    if (!headlessChosen(appFolder))
        settings.chrome.headless = true;
    impl_->endpoints = settings.endpoints;
    settings.save(appFolder);

    // The trader's own paper configuration is kept. A new folder, or one whose demo account
    // was written for another broker, signs in as the demo account of this one.
    const fs::path config = appFolder / "config.json";
    const paper::DemoConfig d = impl_->broker.demo();
    std::string loginid;
    const std::string configured = configuredBroker(config, &loginid);
    if (configured == broker)
        return;
    if (fs::exists(config) && loginid != d.loginid) {
        std::cout << "Paper trading as " << broker << ": config.json names "
                  << (configured.empty() ? std::string("no broker") : configured)
                  << " and is kept; its sign-in cannot reach the paper broker" << std::endl;
        return;
    }
    const Credentials demo{broker,       d.loginid,   d.apiKey,  d.password,
                           d.totpSecret, d.apiSecret, d.clientId};
    // A Stocko password is stored under the installation's key.
    const std::string key = broker == "Stocko" ? stockoPasswordKey(settings, appFolder, true) : "";
    makeConfig(demo, key).write(config);
}

PaperMode::~PaperMode() {
    if (impl_)
        impl_->broker.stop();
}

std::string PaperMode::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->broker.port()) + "/";
}

std::map<std::string, std::map<std::string, std::string>> PaperMode::endpoints() const {
    return impl_->endpoints;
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

std::map<std::string, std::map<std::string, std::string>> PaperMode::endpoints() const {
    return {};
}

#endif

}  // namespace vexlo
