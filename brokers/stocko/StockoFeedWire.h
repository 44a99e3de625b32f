#pragma once
// The Stocko market feed's wire forms: binary frames in, decoded messages out, and the JSON
// subscription requests. Free functions over byte spans, so that they test without a socket.
//
// Quirks of the broker that these functions absorb:
// - a frame is one mode byte and one packed record, fields back to back without padding;
// - integers are big-endian; the two long quantity fields (`total_buy_quantity`,
//   `total_sell_quantity`) are 8 bytes wide, every other number 4 bytes or 1;
// - prices come in the exchange's smallest unit (paise, or 1e-7 rupees on CDS) and the exchange
//   as a one-byte code;
// - the open-interest record's two interest fields are one byte each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/BrokerGateway.h"

namespace vexlo::stocko {

// The value of a frame's first byte.
enum class WsFrameMode : std::uint8_t {
    MARKETDATA = 1,
    COMPACT_MARKETDATA = 2,
    SNAPQUOTE = 3,
    FULL_SNAPQUOTE = 4,
    SPREADDATA = 5,
    SPREAD_SNAPQUOTE = 6,
    DPR = 7,
    OI = 8,
    MARKET_STATUS = 9,
    EXCHANGE_MESSAGES = 10,
};

// What a subscription asks for.
enum class LiveFeedType : int {
    MARKET_DATA = 1,
    COMPACT = 2,
    SNAPQUOTE = 3,
    FULL_SNAPQUOTE = 4,
};
// "marketdata", "compact_marketdata", "snapquote", "full_snapquote".
std::string_view modeName(LiveFeedType type);

// Width of the long quantity fields.
inline constexpr std::size_t kLongWidth = 8;

// Record sizes, the mode byte not counted. The two text-carrying records have these fixed parts
// and the lengths their own u16 fields give.
inline constexpr std::size_t kMarketDataSize = 69 + 2 * kLongWidth;
inline constexpr std::size_t kCompactDataSize = 21;
inline constexpr std::size_t kSnapQuoteSize = 129;
inline constexpr std::size_t kFullSnapQuoteSize = 149 + 2 * kLongWidth;
inline constexpr std::size_t kDprSize = 17;
inline constexpr std::size_t kOpenInterestSize = 11;
inline constexpr std::size_t kExchangeMessageFixedSize = 7;
inline constexpr std::size_t kMarketStatusFixedSize = 5;

struct ExchangeCode {
    std::string_view name;  // "NSE"
    std::uint8_t code;      // 1
    std::uint32_t divisor;  // price units per rupee
};
// The exchanges the feed knows, in code order.
std::span<const ExchangeCode> exchangeCodes();
const ExchangeCode* exchangeByCode(std::uint8_t code);
const ExchangeCode* exchangeByName(std::string_view name);

// Where a decoded frame goes.
enum class FrameRoute {
    Subscription,     // market data of modes 1 to 4
    Dpr,              // daily price range
    OpenInterest,     // open interest
    MarketStatus,     // market status
    ExchangeMessage,  // exchange messages
    Ignored,          // spread modes 5 and 6: nothing reads them
};

struct DecodedFrame {
    FrameRoute route = FrameRoute::Ignored;
    // Keys in the record's field order, prices in rupees, "exchange" by name; a compact frame
    // ends with "t": "q", an open-interest frame with "instrument": null.
    FeedMessage message;
};

// A frame that does not fit its layout: too short, too long, of an unknown mode, or with an
// exchange code outside the table. Carries the mode byte (none for an empty frame) and the
// frame's length with the mode byte.
class FrameError : public std::runtime_error {
  public:
    FrameError(std::optional<std::uint8_t> mode, std::size_t length, const std::string& what);
    std::optional<std::uint8_t> mode() const { return mode_; }
    std::size_t length() const { return length_; }

  private:
    std::optional<std::uint8_t> mode_;
    std::size_t length_;
};

// Decodes one whole binary frame. Reads nothing outside `frame`; throws FrameError for a frame
// that is not exactly one record of its mode.
DecodedFrame decodeFrame(std::span<const std::uint8_t> frame);
DecodedFrame decodeFrame(std::string_view frame);

// The same decoding for a stream of frames: each mode's message is kept and overwritten in place
// by the next frame of that mode, so that a steady stream builds no new objects. The result
// stays valid until the next decode; a refused frame throws as decodeFrame does.
class FrameDecoder {
  public:
    const DecodedFrame& decode(std::span<const std::uint8_t> frame);
    const DecodedFrame& decode(std::string_view frame);

  private:
    std::array<DecodedFrame, 11> byMode_;
};

// A subscription instrument that the feed cannot address: an exchange outside the code table
// or a token that is not a whole number.
class RequestError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// {"a": "subscribe"|"unsubscribe", "v": [[code, token], ...], "m": mode name}, as one line with
// ", " and ": ". Throws RequestError for an instrument the feed cannot address.
std::string subscriptionRequest(bool subscribe, const std::vector<Instrument>& instruments,
                                LiveFeedType type);

}  // namespace vexlo::stocko
