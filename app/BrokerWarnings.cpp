/*
 * Swaps NorenApi's warning handler on construction and again on destruction.
 */
#include "app/BrokerWarnings.h"

#include <string>

#include "brokers/noren/NorenApi.h"
#include "platform/Console.h"

namespace vexlo {

BrokerWarnings::BrokerWarnings(std::shared_ptr<LogFile> log) {
    // The handler holds its own shared pointer, so the log outlives the caller's copy while it is
    // installed.
    NorenApi::setWarningLog([log](const std::string& name, const std::string& text) {
        log->write(LogLevel::Warning, name, text);
    });
}

BrokerWarnings::~BrokerWarnings() {
    NorenApi::setWarningLog([](const std::string& name, const std::string& text) {
        printErrorLine("WARNING:" + name + ":" + text);
    });
}

}  // namespace vexlo
