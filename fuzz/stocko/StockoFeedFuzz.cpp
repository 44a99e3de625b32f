// Feed frames: any bytes either decode into a message that fits its mode's layout exactly and
// prints, or are refused with a FrameError that names the frame's mode and length. Nothing is
// read outside the frame (AddressSanitizer watches the input buffer).

#include <cstdint>
#include <cstdlib>

#include "brokers/stocko/StockoFeedWire.h"
#include "format/JsonText.h"

using namespace vexlo::stocko;

// The mode in the first byte picks the expected size, which is then checked against the input's.
// Only FrameError is caught, so a message that lacks an expected field ends the run with a JSON
// exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> frame(data, size);
    try {
        const DecodedFrame decoded = decodeFrame(frame);
        // Only modes 5 and 6 may be ignored, and then without a message. An empty input must be
        // refused, not ignored.
        if (decoded.route == FrameRoute::Ignored) {
            if (size == 0 || (data[0] != 5 && data[0] != 6) || !decoded.message.is_null())
                std::abort();
            return 0;
        }
        const auto& message = decoded.message;
        if (!message.is_object() || !exchangeByName(message.at("exchange").get<std::string>()))
            std::abort();
        // Counts the bytes after the mode byte, hence the +1 in the comparison below.
        std::size_t want = 0;
        switch (WsFrameMode(data[0])) {
            case WsFrameMode::MARKETDATA:
                want = kMarketDataSize;
                break;
            case WsFrameMode::COMPACT_MARKETDATA:
                want = kCompactDataSize;
                if (message.at("t") != "q" || !message.at("lp").is_number_float())
                    std::abort();
                break;
            case WsFrameMode::SNAPQUOTE:
                want = kSnapQuoteSize;
                break;
            case WsFrameMode::FULL_SNAPQUOTE:
                want = kFullSnapQuoteSize;
                break;
            case WsFrameMode::DPR:
                want = kDprSize;
                break;
            case WsFrameMode::OI:
                want = kOpenInterestSize;
                break;
            case WsFrameMode::EXCHANGE_MESSAGES:
                // The frame states its own text length: a length of 20 needs a frame of the fixed
                // size plus 21 bytes.
                want = kExchangeMessageFixedSize + message.at("length").get<std::size_t>();
                break;
            case WsFrameMode::MARKET_STATUS:
                want = kMarketStatusFixedSize +
                       message.at("length_of_market_type").get<std::size_t>() +
                       message.at("length_of_status").get<std::size_t>();
                break;
            default:
                std::abort();  // no other mode may decode
        }
        // Modes up to 4 must go to the Subscription route, and the others must not.
        if (size != want + 1 || (decoded.route == FrameRoute::Subscription) != (data[0] <= 4))
            std::abort();
        (void)vexlo::format::toJsonText(message);
        (void)message.dump();
    } catch (const FrameError& e) {
        // An empty frame has no mode byte, so the error must carry nullopt, and data[0] is not
        // read then.
        if (e.length() != size ||
            e.mode() != (size == 0 ? std::nullopt : std::optional<std::uint8_t>(data[0])))
            std::abort();
    }
    return 0;
}
