#pragma once
// The gateways' named warnings (a price stream's failed run before its reconnection) go to the
// day's log, under the broker's name at level WARNING, for as long as this object lives; back
// to standard error afterwards.

#include <memory>

#include "app/LogFile.h"

namespace vexlo {

class BrokerWarnings {
  public:
    explicit BrokerWarnings(std::shared_ptr<LogFile> log);
    ~BrokerWarnings();
    BrokerWarnings(const BrokerWarnings&) = delete;
    BrokerWarnings& operator=(const BrokerWarnings&) = delete;
};

}  // namespace vexlo
