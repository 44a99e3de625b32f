#pragma once
// From the broker name of the configuration to a new gateway object.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"

namespace vexlo {

struct GatewayArgs {
    std::string loginId;  // the AliceBlue adapter is built with these two
    std::string apiKey;
    Settings settings;
    std::filesystem::path appFolder =
        {};  // the Stocko token cache lies here; empty: the platform's
};

// Thrown for a broker name this build cannot make a gateway for.
class UnavailableBroker : public std::runtime_error {
  public:
    explicit UnavailableBroker(const std::string& broker)
        : std::runtime_error("Broker " + broker + " is not available in this version") {}
};

// "Shoonya", "Flattrade", "Stocko" or "Aliceblue". Throws UnavailableBroker otherwise.
std::unique_ptr<BrokerGateway> makeGateway(const std::string& broker, const GatewayArgs& args);

// The broker names this build can make, in the registry's order.
std::vector<std::string> availableBrokers();

// Whether `name` is a file a gateway makes in the app folder only while it fetches a contract
// master (an archive or its unpacked text): found at start, it was left by a fetch cut short.
bool isContractScratch(const std::string& name);

}  // namespace vexlo
