#include "paper/noren/ContractFiles.h"

#include "format/Zip.h"

#include <map>
#include <stdexcept>

namespace vexlo::paper {

namespace {
std::mutex gMutex;
std::map<std::pair<std::chrono::sys_days, std::string>, std::shared_ptr<const std::string>> gCache;

}  // namespace

ContractFiles::ContractFiles(std::shared_ptr<const ContractUniverse> universe)
    : universe_(std::move(universe)) {}

std::shared_ptr<const std::string> ContractFiles::archive(const std::string& fileName) {
    static const char* const exchanges[] = {"NFO", "BFO", "NSE", "BSE"};
    std::string exchange;
    for (const char* e : exchanges) {
        if (fileName == std::string(e) + "_symbols.txt.zip") {
            exchange = e;
        }
    }
    if (exchange.empty()) {
        return nullptr;
    }
    // One lock for all: building NFO takes a moment and two builders would only double it.
    std::lock_guard lock(gMutex);
    auto& slot = gCache[{universe_->day(), exchange}];
    if (!slot) {
        slot = std::make_shared<const std::string>(
            format::zipToBytes({{exchange + "_symbols.txt", universe_->symbolsText(exchange)}}));
    }
    return slot;
}

}  // namespace vexlo::paper
