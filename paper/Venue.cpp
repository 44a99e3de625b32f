/*
 * Runs a paper broker's book in memory: it checks order requests, stores the orders, fills them
 * against the market's current price and derives margin and funds from the result. An order passes
 * from place through match to fill, which updates the order and its position together; modify and
 * the repricing calls enter the same path at match. Orders are appended and not removed, so an
 * index into the list stays valid, while a pointer to an order lasts only until the next
 * placement. Funds are worked out afresh from the positions and resting orders on each call, so
 * there is no running balance to keep in step.
 */
#include "paper/Venue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "crypto/Digest.h"
#include "paper/Pricing.h"

namespace vexlo::paper {

namespace {

// Digits only, so "-75", "7.5" and " 75" fail while "075" gives 75. On failure the value is left
// as it was, which callers use to keep a default.
bool wholeNumber(const std::string& text, long long& value) {
    // Twelve digits fit a long long, so stoll below cannot throw for range, and the digit check
    // rules out its other exception.
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::stoll(text);
    return true;
}

// Takes whatever strtod does, signs and exponents included, so callers must check the sign
// themselves. The value may be overwritten even when the result is false.
bool decimal(const std::string& text, double& value) {
    if (text.empty() || text.size() > 32) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must have been consumed, which refuses "12abc"; the finite check refuses
    // "inf", "nan" and an overflow such as "1e999".
    return end == text.c_str() + text.size() && std::isfinite(value);
}

std::string money(double v) {
    char t[48];
    std::snprintf(t, sizeof t, "%.2f", v);
    return t;
}

bool onTick(double price, double tick) {
    double ticks = price / tick;
    return std::fabs(ticks - std::round(ticks)) < 1e-6;
}

// These two states can still fill, be modified or be cancelled, and they alone block margin in
// span. An order still being built has an empty status and does not count.
bool resting(const Order& o) {
    return o.status == "OPEN" || o.status == "TRIGGER_PENDING";
}

}  // namespace

// The market is kept by reference and must outlive the venue.
Venue::Venue(Market& market, Clock clock) : market_(market), clock_(std::move(clock)) {}

// The uid is copied first because the account is moved from in the next statement. Adding a known
// uid again replaces the account but leaves its orders and positions, which are held separately.
void Venue::addAccount(Account account) {
    auto uid = account.uid;
    accounts_[uid] = std::move(account);
}

const Account* Venue::account(const std::string& uid) const {
    auto it = accounts_.find(uid);
    return it == accounts_.end() ? nullptr : &it->second;
}

// The uid is not checked here; callers do that first. One user may hold several sessions at once,
// each with its own token.
std::string Venue::openSession(const std::string& uid) {
    std::string token = crypto::toHex(crypto::randomBytes(32));
    sessions_[token] = uid;
    return token;
}

void Venue::closeSession(const std::string& token) {
    sessions_.erase(token);
}

std::string Venue::sessionUser(const std::string& token) const {
    auto it = sessions_.find(token);
    return it == sessions_.end() ? std::string() : it->second;
}

// The date is the universe's trading day, not the clock's. On 28 November 2022 with the sequence
// at 41, the result is "22112800000042". The sequence is raised before use and does not restart
// when the day changes.
std::string Venue::nextNumber() {
    std::chrono::year_month_day ymd(market_.universe().day());
    char t[32];
    std::snprintf(t, sizeof t, "%02d%02u%02u%08ld", int(ymd.year()) % 100, unsigned(ymd.month()),
                  unsigned(ymd.day()), ++sequence_);
    return t;
}

// A positive count is used up one order at a time, a negative one lasts until the next call here,
// and 0 switches the rejections off.
void Venue::rejectNextOrders(std::string message, int count) {
    rejectMessage_ = std::move(message);
    rejectCount_ = count;
}

// Refusals come before a number is drawn, so they leave no trace in the book. From nextNumber on
// the order is stored whatever happens, and the result is accepted even if its status is REJECTED;
// callers must read the order to learn that.
PlaceResult Venue::place(const OrderRequest& r) {
    auto refuse = [](std::string message) { return PlaceResult{false, std::move(message), {}}; };
    const Account* acct = account(r.uid);
    if (!acct) {
        return refuse("Invalid Input : Invalid User Id");
    }
    if (r.actid != r.uid) {
        return refuse("Invalid Input : Invalid Account Id");
    }
    static const char* const exchanges[] = {"NSE", "BSE", "NFO", "BFO"};
    if (std::find(std::begin(exchanges), std::end(exchanges), r.exchange) == std::end(exchanges)) {
        return refuse("Invalid Input : Invalid Exchange");
    }
    if (r.tradingSymbol.empty()) {
        return refuse("Invalid Input : tsym is Missing");
    }
    const Contract* c = market_.universe().byTradingSymbol(r.exchange, r.tradingSymbol);
    if (!c) {
        return refuse("Invalid Trading Symbol");
    }
    if (!c->tradable()) {
        return refuse("Invalid Input : Orders are not allowed on an index");
    }
    if (r.side != "B" && r.side != "S") {
        return refuse("Invalid Input : Invalid Transaction Type");
    }
    static const char* const types[] = {"MKT", "LMT", "SL-LMT", "SL-MKT"};
    if (std::find(std::begin(types), std::end(types), r.priceType) == std::end(types)) {
        return refuse("Invalid Input : Invalid Price Type");
    }
    bool productOk = c->derivative() ? (r.product == "M" || r.product == "I")
                                     : (r.product == "C" || r.product == "I");
    if (!productOk) {
        return refuse("Invalid Input : Invalid Product Type");
    }
    if (r.retention != "DAY" && r.retention != "IOC" && r.retention != "EOS") {
        return refuse("Invalid Input : Invalid Retention Type");
    }
    long long qty = 0;
    if (!wholeNumber(r.quantity, qty) || qty <= 0) {
        return refuse("Invalid Input : Invalid Quantity");
    }
    // With a lot size of 75, a quantity of 150 passes and 100 is refused. The lot size must not be
    // zero.
    if (qty % c->lotSize != 0) {
        return refuse("Invalid Input : Quantity should be multiple of lot size " +
                      std::to_string(c->lotSize));
    }
    // A freeze quantity of 0 means that the contract has no such limit.
    if (c->freezeQty > 0 && qty > c->freezeQty) {
        return refuse("Invalid Input : Quantity exceeds freeze limit " +
                      std::to_string(c->freezeQty));
    }
    // An empty text discloses the full quantity.
    long long disclosed = qty;
    if (!r.disclosed.empty() && (!wholeNumber(r.disclosed, disclosed) || disclosed > qty)) {
        return refuse("Invalid Input : Invalid Disclosed Quantity");
    }
    // The two flags are independent: SL-LMT sets both, MKT neither, and LMT and SL-MKT one each.
    bool limit = r.priceType == "LMT" || r.priceType == "SL-LMT";
    bool stop = r.priceType == "SL-LMT" || r.priceType == "SL-MKT";
    double price = 0;
    if (limit) {
        if (!decimal(r.price, price) || price <= 0) {
            return refuse("Invalid Input : Invalid Price");
        }
        if (!onTick(price, c->tickSize)) {
            return refuse("Invalid Input : Price should be multiple of tick size " +
                          std::string(c->tickSize < 0.02 ? "0.01" : "0.05"));
        }
        // The price is already within a millionth of a tick, so this only removes the binary
        // remainder before later comparisons.
        price = roundToTick(price, c->tickSize, true);
    } else if (!r.price.empty() && !decimal(r.price, price)) {
        return refuse("Invalid Input : Invalid Price");
    }
    double trigger = 0;
    if (stop) {
        if (!decimal(r.trigger, trigger) || trigger <= 0 || !onTick(trigger, c->tickSize)) {
            return refuse("Invalid Input : Invalid Trigger Price");
        }
        trigger = roundToTick(trigger, c->tickSize, true);
    }

    Order o;
    o.number = nextNumber();
    o.uid = r.uid;
    o.actid = r.actid;
    // Contracts are compared by address in rematch and span, so this must stay the universe's own
    // object for as long as the order exists.
    o.contract = c;
    o.side = r.side;
    o.product = r.product;
    o.priceType = r.priceType;
    o.retention = r.retention;
    // A price text sent with a market order has to parse but is dropped here, because span reads a
    // price of 0 as "value it at the market".
    o.price = limit ? price : 0;
    o.trigger = trigger;
    o.quantity = int(qty);
    o.disclosed = int(disclosed);
    o.remarks = r.remarks;
    o.source = r.source;
    o.amo = r.amo;
    o.entered = clock_();
    o.updated = o.entered;

    // Requested rejections come before the margin check, so they also hit orders that the account
    // could pay for.
    if (rejectCount_ != 0) {
        if (rejectCount_ > 0) {
            --rejectCount_;
        }
        o.status = "REJECTED";
        o.rejectReason = rejectMessage_;
    } else {
        // The new order is not in the list yet, so it is handed to span separately to get the
        // margin as it would be with the order resting.
        Funds before = funds(r.uid);
        double after = span(r.uid, &o) + before.premium;
        double limitOfFunds = before.cash + before.payin + before.collateral;
        // Both conditions must hold, so an order that does not raise the margin passes even when
        // the account is already over its limit. With funds of 100,000, 90,000 used and 105,000
        // needed afterwards, the text reports 15,000.00 required and 10,000.00 available.
        if (after > before.marginUsed + 1e-9 && after > limitOfFunds + 1e-9) {
            o.status = "REJECTED";
            o.rejectReason = "RMS:Margin Exceeds,Required:" + money(after - before.marginUsed) +
                             ", Available:" + money(before.available());
        }
    }
    // A status that is still empty means neither rejection applied. Rejected orders therefore get
    // no exchange number and no exchange time.
    if (o.status.empty()) {
        o.status = stop ? "TRIGGER_PENDING" : "OPEN";
        char id[32];
        const char* prefix = c->exchange == "NFO"   ? "11"
                             : c->exchange == "BFO" ? "17"
                             : c->exchange == "NSE" ? "10"
                                                    : "15";
        // The first order on NFO gets "1100000000000001": prefix, six zeros and eight digits of a
        // counter shared by all exchanges.
        std::snprintf(id, sizeof id, "%s000000%08ld", prefix, ++exchangeSequence_);
        o.exchangeOrderId = id;
        o.exchangeTime = o.entered;
    }
    // The size before the append is the index the new order will have.
    orderIndex_[o.number] = orders_.size();
    orders_.push_back(std::move(o));
    // The reference is taken after push_back, since growing the vector may move every order.
    // Nothing in match appends, so it holds until the return.
    Order& placed = orders_.back();
    if (resting(placed)) {
        match(placed, true);
    }
    return PlaceResult{true, {}, placed.number};
}

// Books units to the order, the position and the market in one go. It does not cap the quantity at
// the unfilled rest; callers must.
void Venue::fill(Order& o, int quantity, double price) {
    if (quantity <= 0) {
        return;
    }
    // The average is weighted by units: 50 at 100 and then 25 at 103 give 7575 / 75 = 101.
    double value = o.averagePrice * o.filled + price * quantity;
    o.filled += quantity;
    o.averagePrice = value / o.filled;
    o.updated = clock_();
    // A partial fill leaves the status alone, which match relies on to see that something is left.
    if (o.filled >= o.quantity) {
        o.status = "COMPLETE";
    }
    // The product is part of the key, so the same contract held under "M" and "I" makes two
    // positions.
    std::string key = o.uid + "|" + o.contract->key() + "|" + o.product;
    auto& p = positions_[key];
    p.uid = o.uid;
    p.contract = o.contract;
    p.product = o.product;
    // Buys and sells are added up apart and not netted, because funds and the position book need
    // the average of each side.
    if (o.side == "B") {
        p.boughtQty += quantity;
        p.boughtValue += price * quantity;
    } else {
        p.soldQty += quantity;
        p.soldValue += price * quantity;
    }
    market_.quote(*o.contract, quantity);
}

// One round of matching at the market's current price. `fresh` marks an order that has just been
// entered, modified or triggered, as opposed to one that was already waiting.
void Venue::match(Order& o, bool fresh) {
    double last = market_.price(*o.contract);
    bool buy = o.side == "B";
    if (o.status == "TRIGGER_PENDING") {
        // A buy stop triggers at or above its trigger, a sell stop at or below it. Once triggered
        // it goes on to fill in this same round and counts as fresh.
        if (buy ? last >= o.trigger - 1e-9 : last <= o.trigger + 1e-9) {
            o.status = "OPEN";
            o.updated = clock_();
            fresh = true;
        } else {
            return;
        }
    }
    // This check comes after the trigger, so a stop order can still turn OPEN while fills are
    // held. An IOC order is not cancelled during a hold either, as the return comes first.
    if (o.status != "OPEN" || holdFills_) {
        return;
    }
    int rest = o.quantity - o.filled;
    // With a cap of 50, an order for 150 needs three rounds to complete.
    if (fillUnitsPerMatch_ > 0) {
        rest = std::min(rest, fillUnitsPerMatch_);
    }
    if (o.priceType == "MKT" || o.priceType == "SL-MKT") {
        fill(o, rest, last);
        return;
    }
    bool crossed = buy ? last <= o.price + 1e-9 : last >= o.price - 1e-9;
    if (crossed) {
        // A marketable order takes the market's price; a resting one fills at its own.
        fill(o, rest, fresh ? last : o.price);
    }
    // Still OPEN here means that units are left over. With a cap of 50, an IOC limit order for 75
    // that crosses fills 50 and loses the other 25.
    if (o.retention == "IOC" && fresh && o.status == "OPEN") {
        o.status = "CANCELED";
        o.updated = clock_();
    }
}

// Walks the orders oldest first and compares status and filled units before and after each match,
// so untouched orders are not reported.
std::vector<std::string> Venue::rematch(const Contract* contract) {
    std::vector<std::string> changed;
    for (auto& o : orders_) {
        if ((!contract || o.contract == contract) && resting(o)) {
            auto status = o.status;
            int filled = o.filled;
            match(o, false);
            if (o.status != status || o.filled != filled) {
                changed.push_back(o.number);
            }
        }
    }
    return changed;
}

// The contract is matched by address, so pass the universe's object and not a copy.
std::vector<std::string> Venue::reprice(const Contract& contract) {
    return rematch(&contract);
}

std::vector<std::string> Venue::repriceAll() {
    return rematch(nullptr);
}

// Each new value is checked in a local first, so a refused change leaves the order exactly as it
// was. Another user's order gets the same answer as an unknown number.
ActionResult Venue::modify(const ModifyRequest& r) {
    auto refuse = [](std::string message) { return ActionResult{false, std::move(message)}; };
    Order* o = find(r.number);
    if (!o || o->uid != r.uid) {
        return refuse("Rejected : ORA:Order not found");
    }
    if (!resting(*o)) {
        return refuse("Rejected : Order is " + o->status + ", it cannot be modified");
    }
    const Contract& c = *o->contract;
    if ((!r.exchange.empty() && r.exchange != c.exchange) ||
        (!r.tradingSymbol.empty() && r.tradingSymbol != c.tradingSymbol)) {
        return refuse("Invalid Input : Trading symbol is not the order's own");
    }
    std::string priceType = r.priceType.empty() ? o->priceType : r.priceType;
    static const char* const types[] = {"MKT", "LMT", "SL-LMT", "SL-MKT"};
    if (std::find(std::begin(types), std::end(types), priceType) == std::end(types)) {
        return refuse("Invalid Input : Invalid Price Type");
    }
    // Starts from the order's own quantity, so the checks below also run when no new one is given.
    long long qty = o->quantity;
    if (!r.quantity.empty() && (!wholeNumber(r.quantity, qty) || qty <= 0)) {
        return refuse("Invalid Input : Invalid Quantity");
    }
    if (qty % c.lotSize != 0) {
        return refuse("Invalid Input : Quantity should be multiple of lot size " +
                      std::to_string(c.lotSize));
    }
    if (c.freezeQty > 0 && qty > c.freezeQty) {
        return refuse("Invalid Input : Quantity exceeds freeze limit " +
                      std::to_string(c.freezeQty));
    }
    // With 50 units filled, a new quantity of 50 is refused because it would leave nothing to
    // fill; cancelling is the way to stop there.
    if (qty <= o->filled) {
        return refuse("Invalid Input : Quantity should be more than the filled quantity " +
                      std::to_string(o->filled));
    }
    bool limit = priceType == "LMT" || priceType == "SL-LMT";
    bool stop = priceType == "SL-LMT" || priceType == "SL-MKT";
    double price = limit ? o->price : 0;
    // A former market order has a price of 0, so turning it into a limit order without sending a
    // price fails on the empty text instead of resting at 0.
    if (limit && (!r.price.empty() || o->price <= 0)) {
        if (!decimal(r.price, price) || price <= 0) {
            return refuse("Invalid Input : Invalid Price");
        }
        if (!onTick(price, c.tickSize)) {
            return refuse("Invalid Input : Price should be multiple of tick size " +
                          std::string(c.tickSize < 0.02 ? "0.01" : "0.05"));
        }
        price = roundToTick(price, c.tickSize, true);
    }
    double trigger = stop ? o->trigger : 0;
    // As with the price: a stop type needs a trigger from the request or from the order itself.
    if (stop && (!r.trigger.empty() || o->trigger <= 0)) {
        if (!decimal(r.trigger, trigger) || trigger <= 0 || !onTick(trigger, c.tickSize)) {
            return refuse("Invalid Input : Invalid Trigger Price");
        }
        trigger = roundToTick(trigger, c.tickSize, true);
    }
    o->priceType = priceType;
    o->price = price;
    o->trigger = trigger;
    o->quantity = int(qty);
    // A smaller order cannot disclose more than its quantity; a larger one keeps the disclosed
    // quantity it had.
    o->disclosed = std::min(o->disclosed, o->quantity);
    o->updated = clock_();
    if (o->status == "TRIGGER_PENDING" && !stop) {
        o->status = "OPEN";
    }
    // Treated as fresh, so a changed limit that now crosses fills at the market's price, not at
    // its own.
    match(*o, true);
    return ActionResult{true, {}};
}

// Positions are not touched, and the margin for the unfilled rest is released because span counts
// resting orders only.
ActionResult Venue::cancel(const std::string& uid, const std::string& number) {
    Order* o = find(number);
    if (!o || o->uid != uid) {
        return ActionResult{false, "Rejected : ORA:Order not found"};
    }
    if (!resting(*o)) {
        return ActionResult{false, "Rejected : Order is " + o->status + ", it cannot be cancelled"};
    }
    o->status = "CANCELED";
    o->updated = clock_();
    return ActionResult{true, {}};
}

// Bypasses prices, triggers, held fills and the margin check, and works on orders in any status.
bool Venue::forceStatus(const std::string& number, const std::string& status,
                        std::optional<double> averagePrice, std::optional<int> filled,
                        std::optional<std::string> rejectReason) {
    Order* o = find(number);
    if (!o) {
        return false;
    }
    if (status == "COMPLETE") {
        // Only the missing units are booked: an order for 150 with 50 filled and no target given
        // fills 100 more. A target below the filled quantity takes nothing back.
        int target = filled ? std::clamp(*filled, 0, o->quantity) : o->quantity;
        double price = averagePrice ? *averagePrice : market_.price(*o->contract);
        if (target > o->filled) {
            fill(*o, target - o->filled, price);
        }
        // Replaces the blended average that fill computed; the position keeps the values booked
        // there.
        if (averagePrice) {
            o->averagePrice = *averagePrice;
        }
    } else if (filled && *filled > o->filled) {
        fill(*o, std::min(*filled, o->quantity) - o->filled,
             averagePrice ? *averagePrice : market_.price(*o->contract));
    } else if (averagePrice) {
        o->averagePrice = *averagePrice;
    }
    // Set after the fills, because fill may have written COMPLETE itself.
    o->status = status;
    if (rejectReason) {
        o->rejectReason = *rejectReason;
    }
    if (status != "REJECTED" && !o->exchangeTime) {
        o->exchangeTime = clock_();
    }
    o->updated = clock_();
    return true;
}

// The pointer is good until place appends the next order.
Order* Venue::find(const std::string& number) {
    auto it = orderIndex_.find(number);
    return it == orderIndex_.end() ? nullptr : &orders_[it->second];
}

const Order* Venue::order(const std::string& number) const {
    auto it = orderIndex_.find(number);
    return it == orderIndex_.end() ? nullptr : &orders_[it->second];
}

std::vector<const Order*> Venue::ordersOf(const std::string& uid) const {
    std::vector<const Order*> out;
    for (auto it = orders_.rbegin(); it != orders_.rend(); ++it) {
        if (it->uid == uid) {
            out.push_back(&*it);
        }
    }
    return out;
}

// Positions that net to zero are included, since their day's result still counts in funds.
std::vector<const Position*> Venue::positionsOf(const std::string& uid) const {
    std::vector<const Position*> out;
    for (const auto& [key, p] : positions_) {
        if (p.uid == uid) {
            out.push_back(&p);
        }
    }
    return out;
}

// Margin for one user's positions plus the unfilled rest of the resting orders, and of `extra`
// when given. Filled units are counted through positions alone, so nothing is counted twice.
double Venue::span(const std::string& uid, const Order* extra) const {
    std::map<const Contract*, long long> net;
    double blocked = 0;  // premium of open buy orders
    auto addOrder = [&](const Order& o) {
        long long rest = o.quantity - o.filled;
        // Units are signed, so an order against an open position reduces the net quantity and with
        // it the margin.
        net[o.contract] += o.side == "B" ? rest : -rest;
        // Buying options or shares blocks the full price until filled; after that, the cost
        // appears as premium in funds. Futures are margined below instead.
        if (o.side == "B" && (o.contract->option() || !o.contract->derivative())) {
            double px = o.price > 0 ? o.price : market_.price(*o.contract);
            blocked += px * double(rest);
        }
    };
    for (const auto& [key, p] : positions_) {
        if (p.uid == uid) {
            net[p.contract] += p.net();
        }
    }
    for (const auto& o : orders_) {
        if (o.uid == uid && resting(o)) {
            addOrder(o);
        }
    }
    if (extra) {
        addOrder(*extra);
    }
    struct Group {
        double shortUnits = 0, longUnits = 0, spot = 0, rate = 0;
    };
    std::map<std::pair<int, std::chrono::sys_days>, Group> groups;
    double margin = blocked;
    for (const auto& [c, units] : net) {
        // Shares need no margin beyond what was blocked above, and a flat contract needs none.
        if (units == 0 || !c->derivative()) {
            continue;
        }
        const auto& u = market_.universe().underlyings().at(std::size_t(c->underlying));
        double spot = market_.spot(c->underlying);
        if (c->future()) {
            // Long and short futures cost the same: 75 units of an index at 20,000 need 75 *
            // 20,000 * 0.12 = 180,000. Options do not offset them.
            margin += double(std::llabs(units)) * spot * (u.index ? 0.12 : 0.20);
            continue;
        }
        auto& g = groups[{c->underlying, c->expiry}];
        g.spot = spot;
        g.rate = u.index ? 0.10 : 0.20;
        (units < 0 ? g.shortUnits : g.longUnits) += double(std::llabs(units));
    }
    for (const auto& [key, g] : groups) {
        // Within one underlying and expiry, long units offset short ones regardless of strike or
        // option type. Short 150 and long 75 at a spot of 20,000 and a rate of 0.10 give (75 + 0.3
        // * 75) * 2,000 = 195,000. Long options alone need nothing here.
        double hedged = std::min(g.shortUnits, g.longUnits);
        margin += ((g.shortUnits - hedged) + 0.3 * hedged) * g.spot * g.rate;
    }
    return margin;
}

// An unknown uid gets zero balances, not an error.
Funds Venue::funds(const std::string& uid) const {
    Funds f;
    if (const Account* a = account(uid)) {
        f.cash = a->cash;
        f.payin = a->payin;
        f.collateral = a->collateral;
    }
    for (const auto& [key, p] : positions_) {
        if (p.uid != uid) {
            continue;
        }
        if (p.contract->future()) {
            // Only the closed part of a future has a result to book. Selling 75 at 20,100 against
            // buys at 20,000 lowers premium by 7,500, which raises the available funds. The check
            // also keeps both divisors above zero.
            int closed = std::min(p.boughtQty, p.soldQty);
            if (closed > 0) {
                f.premium -= closed * (p.soldValue / p.soldQty - p.boughtValue / p.boughtQty);
            }
        } else {
            // Shares take this branch too: their purchase cost counts as used and sales give it
            // back.
            f.premium += p.boughtValue - p.soldValue;
        }
    }
    f.span = span(uid, nullptr);
    f.marginUsed = f.span + f.premium;
    return f;
}

}  // namespace vexlo::paper
