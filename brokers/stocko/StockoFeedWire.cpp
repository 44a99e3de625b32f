/*
 * Translates between the feed's wire format and the desk's JSON. An incoming frame is one mode
 * byte followed by a record that starts with an exchange code; decodeInto checks the mode and
 * size, then a Reader takes the fields in wire order while a MessageBuilder stores them under
 * their keys. FrameDecoder keeps one decoded frame per slot and lets the next frame of that mode
 * overwrite it, while the free decodeFrame starts fresh each time. Outgoing, subscriptionRequest
 * turns instruments into pairs of exchange code and token. Input that does not fit throws:
 * FrameError for frames, RequestError for instruments.
 */
#include "brokers/stocko/StockoFeedWire.h"

#include <array>
#include <charconv>

#include "format/JsonText.h"
#include "format/Utf8.h"

namespace vexlo::stocko {

namespace {

// Name, feed code and price divisor. A raw price of 123456 is 1234.56 on NSE, while CDS needs
// 832500000 for 83.25. The codes have a gap at 5, so they cannot serve as an index into the table.
constexpr std::array<ExchangeCode, 6> kExchanges{{
    {"NSE", 1, 100},
    {"NFO", 2, 100},
    {"CDS", 3, 10000000},
    {"MCX", 4, 100},
    {"BSE", 6, 100},
    {"BFO", 7, 100},
}};

// Only an empty frame has no mode to name.
std::string modeText(std::optional<std::uint8_t> mode) {
    return mode ? std::to_string(*mode) : std::string("none");
}

std::string frameErrorText(std::optional<std::uint8_t> mode, std::size_t length,
                           const std::string& what) {
    return "Stocko feed: frame of mode " + modeText(mode) + ", " + std::to_string(length) +
           " bytes, dropped: " + what;
}

// Reads the record behind the mode byte. Every read is checked against the record's end, so
// that no length field can lead a read outside the frame.
class Reader {
  public:
    // Starts behind the mode byte, so the frame must not be empty: at_ may never pass the frame's
    // size, or the subtractions in need() and left() would wrap round. decodeInto refuses an empty
    // frame before it makes a Reader.
    Reader(std::span<const std::uint8_t> frame) : frame_(frame), at_(1) {}

    // Most significant byte first: the bytes 00 01 E2 40 give 123456. A width above 8 would push
    // the leading bytes out of the value.
    std::uint64_t unsignedOf(std::size_t width) {
        need(width);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | frame_[at_ + i];
        at_ += width;
        return value;
    }
    std::uint8_t u8() { return std::uint8_t(unsignedOf(1)); }
    std::uint16_t u16() { return std::uint16_t(unsignedOf(2)); }
    std::uint32_t u32() { return std::uint32_t(unsignedOf(4)); }
    std::uint64_t uL() { return unsignedOf(kLongWidth); }
    // Copies the bytes out, so the text does not depend on the frame's buffer.
    std::string bytes(std::size_t n) {
        need(n);
        std::string text(reinterpret_cast<const char*>(frame_.data() + at_), n);
        at_ += n;
        return text;
    }
    std::size_t left() const { return frame_.size() - at_; }

  private:
    // Compares with what is left instead of adding n to at_, which cannot overflow. With 10 bytes
    // in the frame and at_ at 8, a four-byte field finds 2 left and throws; the text then speaks
    // of 9 bytes, since the mode byte is not part of the record.
    void need(std::size_t n) const {
        if (n > frame_.size() - at_)
            throw FrameError(frame_[0], frame_.size(),
                             "the record ends after " + std::to_string(frame_.size() - 1) +
                                 " bytes, within a field that needs " + std::to_string(n) +
                                 " more");
    }

    std::span<const std::uint8_t> frame_;
    std::size_t at_;
};

// Writes a record's fields into a message in field order. A message left by an earlier frame of
// the same mode already has every member in place: its values are overwritten where they lie,
// so that a steady stream of frames allocates nothing. A new message is built straight into
// the object's member list, without the look-up that operator[] makes per key.
class MessageBuilder {
  public:
    // The member count must equal the number of fields the caller goes on to add. It is the only
    // test for reuse and the keys are not compared, so a message may come only from an earlier
    // frame of the same mode: a price range and a market status both have 5 members and would pass
    // for each other.
    MessageBuilder(Json& message, std::size_t members) {
        if (!message.is_object() || message.size() != members)
            message = Json::object();
        members_ = &message.get_ref<Json::object_t&>();
        members_->reserve(members);
    }
    // When the place is already filled the key is ignored and only the value changes, so each mode
    // must add its fields in the same order every time.
    void add(const char* key, Json value) {
        if (next_ < members_->size())
            value_at(next_) = std::move(value);
        else
            members_->emplace_back(key, std::move(value));
        ++next_;
    }
    // Assigning into the string already there reuses its storage, which add() would replace with a
    // new one.
    void text(const char* key, std::string_view value) {
        if (next_ < members_->size() && value_at(next_).is_string()) {
            value_at(next_++).get_ref<std::string&>().assign(value);
            return;
        }
        add(key, std::string(value));
    }
    // The 64-bit parameter holds both the full unsigned 32-bit range and a negative change: -150
    // units with a divisor of 100 become -1.5. exchange() must have run first, as the divisor is 1
    // until then.
    void price(const char* key, std::int64_t units) { add(key, double(units) / divisor_); }
    void prices(const char* key, Reader& in) {
        list(key, in, [this](std::uint32_t units) { return Json(double(units) / divisor_); });
    }
    void counts(const char* key, Reader& in) {
        list(key, in, [](std::uint32_t count) { return Json(count); });
    }
    // The exchange goes in by name, in the place of its code; its divisor scales the prices.
    void exchange(const ExchangeCode& exchange) {
        divisor_ = double(exchange.divisor);
        text("exchange", exchange.name);
    }

  private:
    // ordered_map's operator[] takes a key; this is the member in that place.
    Json& value_at(std::size_t place) {
        return (members_->begin() + std::ptrdiff_t(place))->second;
    }

    // Reads exactly five four-byte values, one for each depth level. An array of five left by an
    // earlier frame is rewritten item by item; otherwise a new one is built and added. Both ways
    // take 20 bytes from the reader and move on by one member.
    template <typename Convert>
    void list(const char* key, Reader& in, Convert convert) {
        if (next_ < members_->size()) {
            Json& items = value_at(next_);
            if (items.is_array() && items.size() == 5) {
                for (auto& item : items)
                    item = convert(in.u32());
                ++next_;
                return;
            }
        }
        Json fresh = Json::array();
        auto& items = fresh.get_ref<Json::array_t&>();
        items.reserve(5);
        for (int i = 0; i < 5; ++i)
            items.push_back(convert(in.u32()));
        add(key, std::move(fresh));
    }

    // Points into the caller's message, which must outlive the builder and not be reassigned
    // meanwhile.
    Json::object_t* members_ = nullptr;
    std::size_t next_ = 0;
    double divisor_ = 1;
};

// A text field as the broker sent it when it is UTF-8; otherwise each byte as the Latin-1
// character of its value, so that the message keeps every byte and can always be printed.
std::string textOf(std::string bytes) {
    // ASCII bytes are stepped over directly; only bytes from 0x80 up go to the decoder. The first
    // invalid sequence ends the loop.
    bool utf8 = true;
    for (const char *p = bytes.data(), *end = p + bytes.size(); p < end && utf8;) {
        if (static_cast<unsigned char>(*p) < 0x80)
            ++p;
        else
            utf8 = format::decodeUtf8(p, end) != format::kInvalidUtf8;
    }
    if (utf8)
        return bytes;
    std::string text;
    // A Latin-1 character takes at most two bytes in UTF-8: a lone E9 becomes C3 A9. One bad byte
    // sends the whole field this way, so a valid two-byte sequence elsewhere in it turns into two
    // characters.
    text.reserve(bytes.size() * 2);
    for (unsigned char c : bytes)
        format::encodeUtf8(text, c);
    return text;
}

// Sizes count the record without its mode byte. 0 means that there is no fixed size to compare
// with.
std::size_t fixedSize(WsFrameMode mode) {
    switch (mode) {
        case WsFrameMode::MARKETDATA:
            return kMarketDataSize;
        case WsFrameMode::COMPACT_MARKETDATA:
            return kCompactDataSize;
        case WsFrameMode::SNAPQUOTE:
            return kSnapQuoteSize;
        case WsFrameMode::FULL_SNAPQUOTE:
            return kFullSnapQuoteSize;
        case WsFrameMode::DPR:
            return kDprSize;
        case WsFrameMode::OI:
            return kOpenInterestSize;
        default:
            return 0;  // the text-carrying records check their sizes as they read
    }
}

const char* recordName(WsFrameMode mode) {
    switch (mode) {
        case WsFrameMode::MARKETDATA:
            return "market data";
        case WsFrameMode::COMPACT_MARKETDATA:
            return "compact market data";
        case WsFrameMode::SNAPQUOTE:
            return "snap quote";
        case WsFrameMode::FULL_SNAPQUOTE:
            return "full snap quote";
        case WsFrameMode::DPR:
            return "price range";
        case WsFrameMode::OI:
            return "open interest";
        case WsFrameMode::MARKET_STATUS:
            return "market status";
        case WsFrameMode::EXCHANGE_MESSAGES:
            return "exchange message";
        default:
            return "spread";
    }
}

}  // namespace

// Gives the word a subscription request carries in "m". A value cast from outside the enumeration
// matches no case and reaches the throw.
std::string_view modeName(LiveFeedType type) {
    switch (type) {
        case LiveFeedType::MARKET_DATA:
            return "marketdata";
        case LiveFeedType::COMPACT:
            return "compact_marketdata";
        case LiveFeedType::SNAPQUOTE:
            return "snapquote";
        case LiveFeedType::FULL_SNAPQUOTE:
            return "full_snapquote";
    }
    throw std::invalid_argument("Required parameter live_feed_type not of type LiveFeedType");
}

std::span<const ExchangeCode> exchangeCodes() {
    return kExchanges;
}

// Null for an unknown code. The result points into the constant table, so it stays valid and
// nobody frees it.
const ExchangeCode* exchangeByCode(std::uint8_t code) {
    for (const auto& e : kExchanges)
        if (e.code == code)
            return &e;
    return nullptr;
}

// The match is exact, including case; null when the feed has no code for the name.
const ExchangeCode* exchangeByName(std::string_view name) {
    for (const auto& e : kExchanges)
        if (e.name == name)
            return &e;
    return nullptr;
}

// The length counts the whole frame with its mode byte, unlike the record sizes quoted in some of
// the messages.
FrameError::FrameError(std::optional<std::uint8_t> mode, std::size_t length,
                       const std::string& what)
    : std::runtime_error(frameErrorText(mode, length, what)), mode_(mode), length_(length) {}

DecodedFrame decodeFrame(std::string_view frame) {
    // Only a view of the caller's bytes; nothing is copied.
    return decodeFrame(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()));
}

namespace {

// Decodes `frame` into `out`, whose message may be one an earlier frame of the same mode left.
void decodeInto(std::span<const std::uint8_t> frame, DecodedFrame& out) {
    // The checks up to the exchange look-up throw before the message is touched. A failure found
    // later, within a field or at the end, leaves it partly overwritten, and the caller must
    // discard it.
    if (frame.empty())
        throw FrameError(std::nullopt, 0, "an empty frame has no mode");
    const std::uint8_t modeByte = frame[0];
    // Checked before the cast, so that the switches below see only modes the enumeration names.
    if (modeByte < 1 || modeByte > 10)
        throw FrameError(modeByte, frame.size(), "no such mode");
    const auto mode = WsFrameMode(modeByte);
    if (mode == WsFrameMode::SPREADDATA || mode == WsFrameMode::SPREAD_SNAPQUOTE) {
        // Spread frames are not decoded and their size is not checked. The reset keeps an earlier
        // result from being taken for this frame's.
        out = {};
        return;
    }

    const std::size_t record = frame.size() - 1;
    if (const std::size_t size = fixedSize(mode); size != 0 && record != size)
        throw FrameError(modeByte, frame.size(),
                         std::string("the ") + recordName(mode) + " record is " +
                             std::to_string(size) + " bytes, this one " + std::to_string(record));
    // The two text records vary in length, so only a minimum can be tested here; their length
    // fields are checked as they are read.
    if (mode == WsFrameMode::MARKET_STATUS && record < kMarketStatusFixedSize)
        throw FrameError(modeByte, frame.size(),
                         "the market status record needs at least " +
                             std::to_string(kMarketStatusFixedSize) + " bytes");
    if (mode == WsFrameMode::EXCHANGE_MESSAGES && record < kExchangeMessageFixedSize)
        throw FrameError(modeByte, frame.size(),
                         "the exchange message record needs at least " +
                             std::to_string(kExchangeMessageFixedSize) + " bytes");

    Reader in(frame);
    // Each decoded record begins with the exchange byte, and without its divisor no price could be
    // scaled, so an unknown code refuses the frame.
    const std::uint8_t code = in.u8();
    const ExchangeCode* exchange = exchangeByCode(code);
    if (!exchange)
        throw FrameError(modeByte, frame.size(),
                         "no exchange has the code " + std::to_string(code));

    Json& message = out.message;
    switch (mode) {
        case WsFrameMode::MARKETDATA: {
            // The 20 members are the exchange and the 19 fields below. Adding or removing a field
            // means changing this number too, or the message would be rebuilt for each frame.
            MessageBuilder m(message, 20);
            m.exchange(*exchange);
            m.add("tk", in.u32());
            m.price("lp", in.u32());
            m.add("ltt", in.u32());
            m.add("ltq", in.u32());
            m.add("volume", in.u32());
            m.price("best_bid_price", in.u32());
            m.add("best_bid_quantity", in.u32());
            m.price("best_ask_price", in.u32());
            m.add("best_ask_quantity", in.u32());
            m.add("total_buy_quantity", in.uL());
            m.add("total_sell_quantity", in.uL());
            m.price("atp", in.u32());
            m.add("exchange_time_stamp", in.u32());
            m.price("open", in.u32());
            m.price("high", in.u32());
            m.price("low", in.u32());
            m.price("close", in.u32());
            m.price("yearly_high", in.u32());
            m.price("yearly_low", in.u32());
            out.route = FrameRoute::Subscription;
            break;
        }
        case WsFrameMode::COMPACT_MARKETDATA: {
            MessageBuilder m(message, 7);
            m.exchange(*exchange);
            m.add("tk", in.u32());
            m.price("lp", in.u32());
            // A change is negative whenever the price fell, so its four bytes are read as a
            // signed number; read unsigned, a fall of one paisa would be a rise of 42 million.
            m.price("change", std::int32_t(in.u32()));
            m.add("exchange_time_stamp", in.u32());
            m.add("volume", in.u32());
            // Not read from the frame: a fixed mark that compact messages carry.
            m.text("t", "q");
            out.route = FrameRoute::Subscription;
            break;
        }
        case WsFrameMode::SNAPQUOTE:
        case WsFrameMode::FULL_SNAPQUOTE: {
            // Both snap quotes share the exchange, the token and six lists of five, 8 members in
            // all. The short one adds a time stamp and makes 9; the full one adds eight totals and
            // prices, makes 16 and has no time stamp.
            const bool full = mode == WsFrameMode::FULL_SNAPQUOTE;
            MessageBuilder m(message, full ? 16 : 9);
            m.exchange(*exchange);
            m.add("tk", in.u32());
            m.counts("buyers", in);
            m.prices("bid_prices", in);
            m.counts("bid_quantities", in);
            m.counts("sellers", in);
            m.prices("ask_prices", in);
            m.counts("ask_quantities", in);
            if (full) {
                m.price("atp", in.u32());
                m.price("open", in.u32());
                m.price("high", in.u32());
                m.price("low", in.u32());
                m.price("close", in.u32());
                m.add("total_buy_quantity", in.uL());
                m.add("total_sell_quantity", in.uL());
                m.add("volume", in.u32());
            } else {
                m.add("exchange_time_stamp", in.u32());
            }
            out.route = FrameRoute::Subscription;
            break;
        }
        case WsFrameMode::DPR: {
            MessageBuilder m(message, 5);
            m.exchange(*exchange);
            m.add("tk", in.u32());
            m.add("exchange_time_stamp", in.u32());
            m.price("high", in.u32());
            m.price("low", in.u32());
            out.route = FrameRoute::Dpr;
            break;
        }
        case WsFrameMode::OI: {
            MessageBuilder m(message, 6);
            m.exchange(*exchange);
            // The key is "token" here, where the quote and price range messages use "tk".
            m.add("token", in.u32());
            m.add("current_open_interest", in.u8());
            m.add("initial_open_interest", in.u8());
            m.add("exchange_time_stamp", in.u32());
            // No instrument is looked up by token for the feed.
            m.add("instrument", nullptr);
            out.route = FrameRoute::OpenInterest;
            break;
        }
        case WsFrameMode::EXCHANGE_MESSAGES: {
            MessageBuilder m(message, 4);
            m.exchange(*exchange);
            // The length comes from the frame and has to agree with its size. A record of 12 bytes
            // fits a text of 5: 1 for the exchange, 2 for the length, 5 and 4 for the time stamp.
            // A length of 6 leaves too little for the time stamp, and 4 leaves a byte over; both
            // are refused.
            const std::uint16_t length = in.u16();
            m.add("length", length);
            m.text("message", textOf(in.bytes(length)));
            m.add("exchange_time_stamp", in.u32());
            out.route = FrameRoute::ExchangeMessage;
            break;
        }
        case WsFrameMode::MARKET_STATUS: {
            MessageBuilder m(message, 5);
            m.exchange(*exchange);
            const std::uint16_t typeLength = in.u16();
            m.add("length_of_market_type", typeLength);
            m.text("market_type", textOf(in.bytes(typeLength)));
            // Where this second length lies depends on the first. Texts of 6 and 4 bytes make a
            // record of 1 + 2 + 6 + 2 + 4 = 15.
            const std::uint16_t statusLength = in.u16();
            m.add("length_of_status", statusLength);
            m.text("status", textOf(in.bytes(statusLength)));
            out.route = FrameRoute::MarketStatus;
            break;
        }
        default:
            break;
    }
    // Catches a text record whose length fields add up to less than the frame holds. The fields
    // are already in the message by now.
    if (in.left() != 0)
        throw FrameError(modeByte, frame.size(),
                         std::string("the ") + recordName(mode) + " record ends " +
                             std::to_string(in.left()) + " bytes before the frame does");
}

}  // namespace

DecodedFrame decodeFrame(std::span<const std::uint8_t> frame) {
    // Starts from an empty message, so the result belongs to the caller and no later frame changes
    // it.
    DecodedFrame out;
    decodeInto(frame, out);
    return out;
}

const DecodedFrame& FrameDecoder::decode(std::span<const std::uint8_t> frame) {
    // The remainder keeps any first byte within the array; a byte that is no mode is then refused
    // by decodeInto. Modes must not share a slot, because the builder would keep the other mode's
    // keys.
    DecodedFrame& slot = byMode_[frame.empty() ? 0 : frame[0] % byMode_.size()];
    try {
        decodeInto(frame, slot);
    } catch (...) {
        // Without this the next frame of the mode could reuse a message that mixes two frames.
        slot = {};  // half overwritten
        throw;
    }
    return slot;
}

const DecodedFrame& FrameDecoder::decode(std::string_view frame) {
    return decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                                frame.size()));
}

std::string subscriptionRequest(bool subscribe, const std::vector<Instrument>& instruments,
                                LiveFeedType type) {
    // Comes first, so that a wrong feed type throws even for an empty list.
    const std::string_view mode = modeName(type);
    Json pairs = Json::array();
    for (const Instrument& instrument : instruments) {
        const ExchangeCode* exchange = exchangeByName(instrument.exchange);
        // One instrument that cannot be addressed throws and gives up the whole request, including
        // those already paired.
        if (!exchange)
            throw RequestError("Stocko feed: the exchange '" + instrument.exchange + "' of " +
                               instrument.name + " has no feed code");
        std::uint64_t token = 0;
        const char* first = instrument.token.data();
        const char* last = first + instrument.token.size();
        auto [end, error] = std::from_chars(first, last, token);
        // The whole text must be a decimal number that fits the four bytes a frame has for a
        // token. "12a" stops before the end, "-5" and " 5" do not parse, and "4294967296" is one
        // too large.
        if (instrument.token.empty() || error != std::errc() || end != last || token > 0xFFFFFFFFu)
            throw RequestError("Stocko feed: the token '" + instrument.token + "' of " +
                               instrument.name + " is not a feed token");
        pairs.push_back(Json::array({exchange->code, token}));
    }
    // Subscribing to NSE token 22 in compact mode gives "a" as "subscribe", "v" as [[1, 22]] and
    // "m" as "compact_marketdata". An empty list still makes a request, with an empty "v".
    Json request = Json::object();
    request["a"] = subscribe ? "subscribe" : "unsubscribe";
    request["v"] = std::move(pairs);
    request["m"] = std::string(mode);
    return format::toJsonText(request);
}

}  // namespace vexlo::stocko
