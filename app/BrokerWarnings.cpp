#include "app/BrokerWarnings.h"

#include <iostream>
#include <string>

#include "brokers/noren/NorenApi.h"

namespace vexlo {

BrokerWarnings::BrokerWarnings(std::shared_ptr<LogFile> log) {
    NorenApi::setWarningLog([log](const std::string& name, const std::string& text) {
        log->write(LogLevel::Warning, name, text);
    });
}

BrokerWarnings::~BrokerWarnings() {
    NorenApi::setWarningLog([](const std::string& name, const std::string& text) {
        std::cerr << ("WARNING:" + name + ":" + text + "\n") << std::flush;
    });
}

}  // namespace vexlo
