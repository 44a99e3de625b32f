// This build has no Stocko paper feed yet.
#include "paper/stocko/StockoPaperFeed.h"

namespace vexlo::paper {

std::unique_ptr<StockoPaperFeed> makeStockoPaperFeed(BrokerState&) {
    return nullptr;
}

}  // namespace vexlo::paper
