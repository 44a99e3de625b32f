#pragma once
// Accounts, sessions, orders and positions of the paper broker, independent of any broker's
// protocol. Not thread-safe; the broker calls it under its own lock.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "paper/Accounts.h"
#include "paper/Clock.h"
#include "paper/Contracts.h"
#include "paper/Market.h"

namespace vexlo::paper {

struct Order {
    std::string number;  // YYMMDD and eight digits
    std::string uid;
    std::string actid;
    const Contract* contract = nullptr;
    std::string side;       // "B" or "S"
    std::string product;    // "M", "I", "C"
    std::string priceType;  // "MKT", "LMT", "SL-LMT", "SL-MKT"
    std::string retention;  // "DAY", "IOC", "EOS"
    double price = 0;       // limit price; 0 for a market order
    double trigger = 0;
    int quantity = 0;
    int disclosed = 0;
    int filled = 0;
    double averagePrice = 0;
    std::string status;  // "OPEN", "TRIGGER_PENDING", "COMPLETE", "REJECTED", "CANCELED"
    std::string rejectReason;
    std::optional<std::string> remarks;
    std::string source;  // "API", or "WEB" for the broker's own terminal
    std::string exchangeOrderId;
    SysTime entered{};
    std::optional<SysTime> exchangeTime;
    SysTime updated{};
    bool amo = false;
};

struct Position {
    std::string uid;
    const Contract* contract = nullptr;
    std::string product;
    int boughtQty = 0;
    int soldQty = 0;
    double boughtValue = 0;
    double soldValue = 0;
    int net() const { return boughtQty - soldQty; }
};

struct OrderRequest {
    std::string uid;
    std::string actid;
    std::string exchange;
    std::string tradingSymbol;
    std::string side;
    std::string product;
    std::string priceType;
    std::string retention = "DAY";
    std::string quantity;  // texts as they arrive, checked here
    std::string price;
    std::string trigger;
    std::string disclosed;
    std::optional<std::string> remarks;
    std::string source = "API";
    bool amo = false;
};

struct PlaceResult {
    bool accepted = false;
    std::string message;  // why it was refused
    std::string number;
};

// A change of a resting order, as texts from the wire. `quantity` is the whole order quantity,
// filled units included; empty texts keep the order's own value.
struct ModifyRequest {
    std::string uid;
    std::string number;
    std::string exchange;       // must be the order's own when given
    std::string tradingSymbol;  // must be the order's own when given
    std::string priceType;
    std::string quantity;
    std::string price;
    std::string trigger;
};

// The answer to a modification or a cancellation.
struct ActionResult {
    bool accepted = false;
    std::string message;  // why it was refused
};

struct Funds {
    double cash = 0;
    double payin = 0;
    double collateral = 0;
    double span = 0;     // margin blocked by positions and open orders
    double premium = 0;  // option premium paid less premium received, for the day
    double marginUsed = 0;
    double available() const { return cash + payin + collateral - marginUsed; }
};

class Venue {
  public:
    Venue(Market& market, Clock clock);

    void addAccount(Account account);
    const Account* account(const std::string& uid) const;
    const std::map<std::string, Account>& accounts() const { return accounts_; }

    // Sessions: a token per successful sign-in, valid until its logout.
    std::string openSession(const std::string& uid);
    void closeSession(const std::string& token);
    // The uid of a session token, or empty.
    std::string sessionUser(const std::string& token) const;
    const std::unordered_map<std::string, std::string>& sessions() const { return sessions_; }

    // The next order takes sequence + 1 (within its trading day's number).
    void continueNumbersAfter(long sequence) { sequence_ = sequence; }

    // Validates, numbers and matches an order. Refusals that a broker gives at entry come back
    // with `accepted` false; risk refusals give an accepted order that is then REJECTED.
    PlaceResult place(const OrderRequest& request);
    // Changes a resting order of `uid` and matches it at once, as a fresh order is.
    ActionResult modify(const ModifyRequest& request);
    // Cancels a resting order of `uid`; what filled stays filled.
    ActionResult cancel(const std::string& uid, const std::string& number);

    // Fills in parts: one match (an entry, a modification, a price change, a tick) fills at most
    // this many units of an order. 0 fills an order whole.
    void setFillUnitsPerMatch(int units) { fillUnitsPerMatch_ = std::max(units, 0); }
    int fillUnitsPerMatch() const { return fillUnitsPerMatch_; }
    // While held, nothing fills: no counterparty at any price, so orders rest until released.
    void setHoldFills(bool hold) { holdFills_ = hold; }
    bool holdFills() const { return holdFills_; }

    // Every order whose contract's price changed is matched again. Returns orders that changed
    // (status or filled units).
    std::vector<std::string> reprice(const Contract& contract);
    std::vector<std::string> repriceAll();
    // Sets an order's status and, when given, its average price and filled quantity. A COMPLETE
    // moves the unfilled rest into the positions. Returns false for an unknown order.
    bool forceStatus(const std::string& number, const std::string& status,
                     std::optional<double> averagePrice, std::optional<int> filled,
                     std::optional<std::string> rejectReason);
    // Orders whose accepted orders get REJECTED with `message`; count < 0: until cleared.
    void rejectNextOrders(std::string message, int count);

    const Order* order(const std::string& number) const;
    // A user's orders, newest first.
    std::vector<const Order*> ordersOf(const std::string& uid) const;
    const std::vector<Order>& orders() const { return orders_; }
    std::vector<const Position*> positionsOf(const std::string& uid) const;
    const std::map<std::string, Position>& positions() const { return positions_; }
    Funds funds(const std::string& uid) const;

  private:
    Order* find(const std::string& number);
    std::vector<std::string> rematch(const Contract* contract);  // nullptr: every contract
    void fill(Order& order, int quantity, double price);
    void match(Order& order, bool fresh);
    double span(const std::string& uid, const Order* extra) const;
    std::string nextNumber();

    Market& market_;
    Clock clock_;
    std::map<std::string, Account> accounts_;
    std::unordered_map<std::string, std::string> sessions_;
    std::vector<Order> orders_;
    std::unordered_map<std::string, std::size_t> orderIndex_;
    std::map<std::string, Position> positions_;
    long sequence_ = 0;
    long exchangeSequence_ = 0;
    std::string rejectMessage_;
    int rejectCount_ = 0;
    int fillUnitsPerMatch_ = 0;
    bool holdFills_ = false;
};

}  // namespace vexlo::paper
