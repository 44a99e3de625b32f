// This build has no Stocko price stream yet: the gateway says so when the desk opens it.
#include "brokers/stocko/StockoStream.h"

namespace vexlo {

std::unique_ptr<StockoStream> makeStockoStream(const Settings&,
                                               std::function<StockoStreamAccess()>) {
    return nullptr;
}

}  // namespace vexlo
