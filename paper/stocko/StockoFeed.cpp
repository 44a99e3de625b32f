/*
 * Serves the broker's price stream on one WebSocket path: the handshake checks the address's
 * token, JSON requests add or drop contracts, and binary frames leave through an outbox. packFrame
 * turns a contract and its quote into the bytes of one mode. Both the answer to a subscribe and
 * publishPrices use it and keep the result in lastFrame, so that publishPrices can skip an
 * unchanged record. The subscriptions and the state's feed clients share the connection id as key
 * and are filled and erased together under the state's mutex.
 */
#include "paper/stocko/StockoFeed.h"

#include <algorithm>
#include <cmath>

#include "format/FormEncoding.h"

namespace vexlo::paper {

namespace stockofeed {

namespace {

// The code is the byte after the mode in a frame. The divisor turns rupees into whole units, so
// 812.35 on NSE is 81235 and 83.25 on CDS is 832500000. Units travel in 32 bits, which holds CDS
// prices up to about 429 rupees.
struct FeedExchange {
    const char* name;
    std::uint8_t code;
    std::uint32_t divisor;
};
// serveRequest names the same six exchanges to turn a code back into an exchange, so a row added
// here needs its name there too.
constexpr FeedExchange kExchanges[] = {{"NSE", 1, 100}, {"NFO", 2, 100}, {"CDS", 3, 10000000},
                                       {"MCX", 4, 100}, {"BSE", 6, 100}, {"BFO", 7, 100}};

constexpr int kLongWidth = 8;

class Packer {
  public:
    explicit Packer(int mode) { bytes_ += char(mode); }
    void u8(std::uint64_t v) { put(v, 1); }
    void u32(std::uint64_t v) { put(v, 4); }
    void uL(std::uint64_t v) { put(v, kLongWidth); }
    std::string take() { return std::move(bytes_); }

  private:
    // Highest byte first: 811 in four bytes goes out as 00 00 03 2B. Bits above the width are
    // dropped, so a value that may be larger has to be clamped before.
    void put(std::uint64_t v, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes_ += char((v >> shift) & 0xFF);
    }
    std::string bytes_;
};

// Depth around the last price: five levels a tick apart on each side, best first.
struct Depth {
    std::uint32_t bid[5], ask[5], bidQty[5], askQty[5], buyers[5], sellers[5];
};

// Invents a book from the last price alone: at 100.00 with a tick of 0.05 and divisor 100 the bids
// are 9995, 9990 down to 9975 and the asks 10005 up to 10025. With a lot of 75 the bid quantities
// grow from 75 to 375 while the ask quantities shrink from 375 to 75.
Depth depthOf(const Contract& c, double last, std::uint32_t divisor) {
    Depth d{};
    const double tick = c.tickSize > 0 ? c.tickSize : 0.05;
    for (int i = 0; i < 5; ++i) {
        // Near zero the lower levels would go negative and wrap to huge unsigned prices, so they
        // stop at 0.
        const double bid = std::max(last - tick * (i + 1), 0.0);
        d.bid[i] = std::uint32_t(std::llround(bid * divisor));
        d.ask[i] = std::uint32_t(std::llround((last + tick * (i + 1)) * divisor));
        d.bidQty[i] = std::uint32_t(c.lotSize * (i + 1));
        d.askQty[i] = std::uint32_t(c.lotSize * (5 - i));
        d.buyers[i] = std::uint32_t(i + 1);
        d.sellers[i] = std::uint32_t(5 - i);
    }
    return d;
}

}  // namespace

std::uint8_t exchangeCode(std::string_view exchange) {
    for (const auto& e : kExchanges)
        if (exchange == e.name)
            return e.code;
    return 0;
}

std::uint32_t priceDivisor(std::string_view exchange) {
    for (const auto& e : kExchanges)
        if (exchange == e.name)
            return e.divisor;
    return 100;
}

int modeOfName(const std::string& name) {
    if (name == "marketdata")
        return 1;
    if (name == "compact_marketdata")
        return 2;
    if (name == "snapquote")
        return 3;
    if (name == "full_snapquote")
        return 4;
    return 0;
}

// Each frame opens with the mode, the exchange code and the token, six bytes; the mode decides the
// rest. The totals are 86 bytes for mode 1, 22 for mode 2, 130 for mode 3 and 166 for mode 4. No
// field is named or counted in the record, so order and width are the whole contract with the
// reader.
std::string packFrame(int mode, const Contract& c, const Quote& q) {
    const std::uint32_t divisor = priceDivisor(c.exchange);
    // Rounding matters: 1.15 times 100 is a little under 115 in a double, and a plain cast would
    // send 114. Negative amounts become 0.
    auto units = [divisor](double rupees) {
        return std::uint32_t(std::llround(std::max(rupees, 0.0) * divisor));
    };
    const std::uint64_t token = std::stoull(std::string(c.token));
    // The time is part of modes 1 to 3, so a quote stamped in a later second counts as changed for
    // publishPrices even at the same price.
    const auto seconds = std::uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(q.time.time_since_epoch()).count());
    // Held at the 32-bit limit: 5000000000 goes out as 4294967295 and does not wrap to 705032704.
    const auto volume = std::uint32_t(std::clamp<std::int64_t>(q.volume, 0, 0xFFFFFFFF));
    Packer p(mode);
    p.u8(exchangeCode(c.exchange));
    p.u32(token);
    if (mode == 2) {
        p.u32(units(q.last));
        // The change since the previous close, negative when the price fell.
        p.u32(std::uint32_t(std::int32_t(std::llround((q.last - q.close) * divisor))));
        p.u32(seconds);
        p.u32(volume);
        return p.take();
    }
    const Depth d = depthOf(c, q.last, divisor);
    if (mode == 1) {
        p.u32(units(q.last));
        p.u32(seconds);                   // last trade time
        p.u32(std::uint32_t(c.lotSize));  // last traded quantity
        p.u32(volume);
        p.u32(d.bid[0]);
        p.u32(d.bidQty[0]);
        p.u32(d.ask[0]);
        p.u32(d.askQty[0]);
        // With a volume of 1000 and a lot of 75 this is 500 + 1125 = 1625, and the sell side below
        // is 500 + 900 = 1400.
        p.uL(std::uint64_t(q.volume) / 2 + 15ull * c.lotSize);  // total buy quantity
        p.uL(std::uint64_t(q.volume) / 2 + 12ull * c.lotSize);  // total sell quantity
        p.u32(units((q.open + q.last) / 2));                    // average traded price
        p.u32(seconds);
        p.u32(units(q.open));
        p.u32(units(q.high));
        p.u32(units(q.low));
        p.u32(units(q.close));
        p.u32(units(std::max(q.high, q.close * 1.25)));  // yearly high
        p.u32(units(std::min(q.low, q.close * 0.75)));   // yearly low
        return p.take();
    }
    // Column by column, not level by level: all five buyer counts, then the five bids, and so on,
    // 30 values in all.
    for (const auto* level : {d.buyers, d.bid, d.bidQty, d.sellers, d.ask, d.askQty})
        for (int i = 0; i < 5; ++i)
            p.u32(level[i]);
    if (mode == 3) {
        p.u32(seconds);
        return p.take();
    }
    p.u32(units((q.open + q.last) / 2));
    p.u32(units(q.open));
    p.u32(units(q.high));
    p.u32(units(q.low));
    p.u32(units(q.close));
    p.uL(std::uint64_t(q.volume) / 2 + 15ull * c.lotSize);
    p.uL(std::uint64_t(q.volume) / 2 + 12ull * c.lotSize);
    p.u32(volume);
    return p.take();
}

}  // namespace stockofeed

namespace {

// A member of the address's query, form-decoded; empty when absent.
std::string queryValue(const std::string& target, const std::string& name) {
    const auto mark = target.find('?');
    if (mark == std::string::npos)
        return {};
    std::size_t at = mark + 1;
    while (at <= target.size()) {
        auto end = target.find('&', at);
        if (end == std::string::npos)
            end = target.size();
        const std::string pair = target.substr(at, end - at);
        const auto equals = pair.find('=');
        if (format::formDecode(pair.substr(0, equals)) == name)
            return equals == std::string::npos ? std::string()
                                               : format::formDecode(pair.substr(equals + 1));
        at = end + 1;
    }
    return {};
}

}  // namespace

StockoFeed::StockoFeed(BrokerState& state) : state_(state) {}

std::unique_ptr<StockoPaperFeed> makeStockoPaperFeed(BrokerState& state) {
    return std::make_unique<StockoFeed>(state);
}

// The path is registered both as a WebSocket and as a plain route that answers 401. The handlers
// hold this, so the feed must outlive the calls the server makes to them.
void StockoFeed::mount(net::HttpServer& server) {
    net::WsHandlers h;
    h.onOpen = [this](const std::shared_ptr<net::WsConnection>& c) { onOpen(c); };
    h.onMessage = [this](const std::shared_ptr<net::WsConnection>& c, const std::string& d,
                         bool binary) { onMessage(c, d, binary); };
    h.onClose = [this](const std::shared_ptr<net::WsConnection>& c) { onClose(c); };
    h.accept = [this](const std::string& target) {
        std::lock_guard lock(state_.mutex);
        return !signedIn(target).empty();
    };
    server.websocket("/ws/v1/feeds", std::move(h));
    // The upgrade of an address without a valid session is refused before any socket opens.
    server.route("/ws/v1/feeds", [this](const net::HttpRequest&) {
        {
            std::lock_guard lock(state_.mutex);
            ++state_.counters.badFrames;
        }
        net::HttpReply reply;
        reply.status = 401;
        reply.body = R"({"status": "error", "message": "Invalid access token", "data": {}})";
        return reply;
    });
}

std::string StockoFeed::endpoint(const std::string& wsBase) const {
    return wsBase + "/ws/v1/feeds";
}

// The user comes from the token's session; login_id only has to be present. The caller holds the
// state's lock.
std::string StockoFeed::signedIn(const std::string& target) const {
    const std::string token = queryValue(target, "access_token");
    if (queryValue(target, "login_id").empty() || token.empty())
        return {};
    return state_.venue.sessionUser(token);
}

void StockoFeed::onOpen(const std::shared_ptr<net::WsConnection>& connection) {
    {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.wsConnections;
        // Checked again: the session may have ended since the upgrade was taken.
        const std::string uid = signedIn(connection->path());
        if (!uid.empty()) {
            connection->setAnswerPings(state_.faults.answerPings);
            FeedClient& client = state_.feedClients[connection->id()];
            client.connection = connection;
            client.uid = uid;
            client.accepted = true;
            // The empty entry marks the connection as accepted: onMessage ignores a connection
            // that has none.
            subscriptions_[connection->id()];
            return;
        }
    }
    // Policy violation: the address names no session the sign-in gave out.
    connection->close(1008, "invalid access token");
}

void StockoFeed::onClose(const std::shared_ptr<net::WsConnection>& connection) {
    std::lock_guard lock(state_.mutex);
    state_.feedClients.erase(connection->id());
    subscriptions_.erase(connection->id());
}

void StockoFeed::onMessage(const std::shared_ptr<net::WsConnection>& connection,
                           const std::string& data, bool binary) {
    Outbox outbox;
    {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.wsFrames;
        auto it = subscriptions_.find(connection->id());
        if (it == subscriptions_.end())
            return;
        if (binary) {
            ++state_.counters.badFrames;  // requests are JSON text
            return;
        }
        serveRequest(connection, it->second, data, outbox);
    }
    // Done after the block above has released the state's mutex, so that no frame is sent while it
    // is held.
    send(outbox);
}

void StockoFeed::serveRequest(const std::shared_ptr<net::WsConnection>& connection,
                              Subscriptions& subscriptions, const std::string& text,
                              Outbox& outbox) {
    const Json request = Json::parse(text, nullptr, false);
    const Json action = request.is_object() ? request.value("a", Json()) : Json();
    state_.record({norenTime(state_.clock()),
                   "ws",
                   action.is_string() ? action.get<std::string>() : "?",
                   {},
                   0,
                   text});
    const int mode = request.is_object() && request.value("m", Json()).is_string()
                         ? stockofeed::modeOfName(request["m"].get<std::string>())
                         : 0;
    // The mode is tested first because it is nonzero only for a JSON object, and value() throws on
    // anything else.
    if (mode == 0 || !request.value("v", Json()).is_array() ||
        (action != "subscribe" && action != "unsubscribe")) {
        // The real feed ignores what it cannot read; so do we, and count it.
        ++state_.counters.badFrames;
        return;
    }
    for (const Json& pair : request["v"]) {
        // Each pair is judged alone, so one bad pair does not cancel its neighbours. The parser
        // marks only non-negative integers as unsigned, which rules out -1 and 2.0.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
            !pair[1].is_number_unsigned()) {
            ++state_.counters.badFrames;
            continue;
        }
        const Contract* contract = nullptr;
        for (const char* exchange : {"NSE", "NFO", "CDS", "MCX", "BSE", "BFO"})
            if (stockofeed::exchangeCode(exchange) == pair[0].get<unsigned>())
                contract = state_.universe->byToken(exchange, pair[1].dump());
        if (!contract)
            continue;  // unknown instruments get nothing
        if (action == "unsubscribe") {
            subscriptions.erase(contract);
            continue;
        }
        Subscription& sub = subscriptions[contract];
        sub.mode = mode;
        // A silent feed sends it when it speaks again.
        sub.lastFrame.clear();
        if (state_.faults.feedSilent)
            continue;
        sub.lastFrame = stockofeed::packFrame(mode, *contract, state_.market.quote(*contract));
        outbox.push_back({connection, sub.lastFrame, true});
    }
}

// With a null scope each subscription is looked at. While the feed is silent lastFrame stays as it
// was, so changes missed meanwhile go out afterwards as one current frame.
void StockoFeed::publishPrices(Outbox& outbox, const PriceScope* moved) {
    if (state_.faults.feedSilent)
        return;
    for (auto& [id, subscriptions] : subscriptions_) {
        auto client = state_.feedClients.find(id);
        if (client == state_.feedClients.end())
            continue;
        for (auto& [contract, sub] : subscriptions) {
            // A subscription not sent yet (made while silent) goes out whatever moved.
            if (moved && !moved->covers(*contract) && !sub.lastFrame.empty())
                continue;
            std::string frame =
                stockofeed::packFrame(sub.mode, *contract, state_.market.quote(*contract));
            if (frame == sub.lastFrame)
                continue;
            sub.lastFrame = frame;
            outbox.push_back({client->second.connection, std::move(frame), true});
        }
    }
}

int StockoFeed::sendMalformed(const std::string& kind, Outbox& outbox) {
    std::string frame;
    bool binary = true;
    if (kind == "short" || kind == "binary") {
        // Without that contract 22 bytes of filler take the place of a compact frame, so both ways
        // end one byte short, at 21.
        const Contract* index = state_.universe->byToken("NSE", "26000");
        frame = index ? stockofeed::packFrame(2, *index, state_.market.quote(*index))
                      : std::string(22, '\x02');
        frame.pop_back();
    } else if (kind == "unknown_mode") {
        frame = std::string("\x2a\x02\x00\x00\x03\x2b", 6);
    } else if (kind == "text") {
        frame = R"({"a": "subscribed"})";
        binary = false;
    } else {
        return -1;
    }
    int n = 0;
    for (const auto& [id, subscriptions] : subscriptions_) {
        auto client = state_.feedClients.find(id);
        if (client == state_.feedClients.end())
            continue;
        // lastFrame is left alone, so the next real frame is still judged against the last good
        // one.
        outbox.push_back({client->second.connection, frame, binary});
        ++n;
    }
    return n;
}

}  // namespace vexlo::paper
