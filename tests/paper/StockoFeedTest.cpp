// The paper broker's Stocko frames, packed from quotes, read back by the gateway's decoder.

#include "paper/stocko/StockoFeed.h"

#include <gtest/gtest.h>

#include "brokers/stocko/StockoFeedWire.h"

using namespace vexlo;
using namespace vexlo::paper;

namespace {

// Packs one contract and one quote into a frame for each of the four subscription modes and
// decodes it again with the gateway's own decoder, so that both sides must agree on sizes, fields
// and scaling. The expected numbers all follow from option() and fallingQuote(), so a change there
// changes the assertions.
Contract option() {
    Contract c;
    c.exchange = "NFO";
    c.token = "54957";
    c.lotSize = 65;
    c.optionType = "CE";
    c.tickSize = 0.05;
    return c;
}

// The last price is below the close, so the change is negative: 101.35 - 120.0 = -18.65, which
// checks that the sign survives packing.
Quote fallingQuote() {
    Quote q;
    q.last = 101.35;
    q.close = 120.0;
    q.open = 118.5;
    q.high = 125.05;
    q.low = 99.9;
    q.volume = 10000000000;  // beyond 32 bits: the long quantities carry it
    q.time = SysTime(std::chrono::seconds(1771837200));
    return q;
}

}  // namespace

TEST(PaperStockoFrames, EverySubscriptionModeReadsBackThroughTheGatewaysDecoder) {
    const Contract c = option();
    const Quote q = fallingQuote();
    struct Case {
        int mode;
        std::size_t size;
    };
    for (const Case& k : {Case{1, stocko::kMarketDataSize}, Case{2, stocko::kCompactDataSize},
                          Case{3, stocko::kSnapQuoteSize}, Case{4, stocko::kFullSnapQuoteSize}}) {
        SCOPED_TRACE(k.mode);
        const std::string frame = stockofeed::packFrame(k.mode, c, q);
        // A frame is one byte longer than the decoder's packet size for its mode.
        ASSERT_EQ(frame.size(), k.size + 1);
        const auto decoded = stocko::decodeFrame(frame);
        ASSERT_EQ(decoded.route, stocko::FrameRoute::Subscription);
        const Json& m = decoded.message;
        EXPECT_EQ(m["exchange"], "NFO");
        EXPECT_EQ(m["tk"], 54957);
        if (k.mode <= 2) {
            EXPECT_EQ(m["lp"], 101.35);
        } else {
            // Five bids step down from the last price by one 0.05 tick each, and the first ask is
            // one tick above it; 65 is one lot.
            EXPECT_EQ(m["bid_prices"], Json::parse("[101.3, 101.25, 101.2, 101.15, 101.1]"));
            EXPECT_EQ(m["ask_prices"][0], 101.4);
            EXPECT_EQ(m["bid_quantities"][0], 65);
        }
        if (k.mode == 2) {
            EXPECT_EQ(m["change"], -18.65);
            EXPECT_EQ(m["exchange_time_stamp"], 1771837200);
            EXPECT_EQ(m["t"], "q");
        }
        if (k.mode == 1 || k.mode == 4) {
            // Cut to 32 bits, 10000000000 would read as 1410065408 and fail here.
            EXPECT_GT(m["total_buy_quantity"].get<std::uint64_t>(), 0xFFFFFFFFull);
            EXPECT_EQ(m["high"], 125.05);
            EXPECT_EQ(m["close"], 120.0);
        }
    }
    EXPECT_EQ(stockofeed::modeOfName("full_snapquote"), 4);
    // An unknown name gives 0, which is none of the four modes.
    EXPECT_EQ(stockofeed::modeOfName("depth"), 0);
}
