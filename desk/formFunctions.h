#pragma once
// The trading desk: one object of `functions`, built once with the main window. It holds all the
// desk's working state; its operations are grouped by area below, each area in a source file of
// its own (ConfigLogin.cpp, Masters.cpp, Feed.cpp, Grid.cpp, ...).
//
// Threads. Every operation runs on the window's thread, except the four price-stream callbacks
// (socket_open, socket_close, socket_error, feed_data), which run on the gateway's socket thread.
// Those share only `socket_opened` (atomic), `subscribe_list` (under `subscribe_lock`) and the
// feed emitter (under its own lock) with the window's thread, and touch no widget.
//
// Failures. Every operation the window or a ticker calls runs its body through `guarded`, which
// catches every failure and prints the one line "Function: <name><separator><failure text>".
//
// Wiring for the window:
//  - construct with the main window (the form already loaded into it) and the folders;
//  - when ticker 2 is created, call setFeedEmitter with a function that emits its update_feed
//    signal (any thread may call it); connect update_feed to dispatch_feed. Price messages that
//    arrive before an emitter is set, or after it is cleared with setFeedEmitter({}), are
//    dropped. Clear it before ticker 2 is destroyed.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "analytics/Payoff.h"
#include "brokers/BrokerGateway.h"
#include "brokers/Settings.h"
#include "desk/PostedCalls.h"
#include "store/Clock.h"
#include "store/ColumnMap.h"
#include "store/DataSaver.h"

class QMainWindow;
class QTableWidget;
class QComboBox;
class QPushButton;
class QLabel;

namespace vexlo {
struct OrderPreview;
struct PictureResult;
struct TableLookColumns;
}  // namespace vexlo

namespace vexlo::format {
class CsvTable;
}

namespace vexlo {

class OrderPacer;
class BrokerWorker;
template <class T>
class BrokerOutcome;

// What an entry of the event list is about; it sets the entry's colour and the status line's.
enum class EventKind {
    Order,       // an order sent
    Fill,        // an order filled
    Refusal,     // the broker refused an order outright
    Rejection,   // the broker took an order and rejected it later
    Unknown,     // an order sent without an answer: its outcome is not known yet
    Risk,        // an action of the risk monitor or exit-all
    Connection,  // the price stream or a periodic call lost or regained
    Failure,     // a broker call or a stored file that failed
    Warning,     // anything else the trader must look at
    Info,
};
// Whether the kind is shown in red.
bool isAlarming(EventKind kind);

// The role of a price cell's item that holds the token of the contract whose price it shows.
constexpr int kPriceToken = Qt::UserRole + 7;

// The folders the desk works in. The desk never works them out itself.
struct DeskPaths {
    std::filesystem::path appFolder;    // config.json, settings.json, the gateways' contract files
    std::filesystem::path dayFolder;    // session files, log, day copies of the contract masters
    std::filesystem::path startFolder;  // holds res/SymbolMaster.csv
    // In paper mode, the paper broker's endpoints for every broker: they take the place of
    // settings.json's, so that a torn or edited file can never lead a paper desk to a real one.
    std::map<std::string, std::map<std::string, std::string>> fixedEndpoints = {};
};

// One subscribed option's last price, keyed by token in `optionsLTP`.
struct OptionLTP {
    std::string strike;  // as subscribed, e.g. "22500"
    std::string cepe;    // "CE" or "PE"
    std::string ltp;     // as received; "0" until the first price
};

class functions : public QObject, public ColumnMap {
    Q_OBJECT

  public:
    functions(QMainWindow* ui, DeskPaths paths, Clock clock = systemClock());
    ~functions() override;
    functions(const functions&) = delete;
    functions& operator=(const functions&) = delete;

    // --- Desk state and table helpers (DeskState.cpp) ---------------------------------------

    // The first column of `table` whose header text is exactly `text`.
    std::optional<int> SearchHeaders(QTableWidget* table, const QString& text);
    void adjust_column_width(QTableWidget* table);
    // What the position tables' look needs of the column map (TableLook.h).
    TableLookColumns tableLook() const;
    void update_statusbar(const QString& status, const QString& color);
    // The one record of what happened (Events.cpp): a line at the top of the event list
    // (lstEventsS1, India time with seconds, coloured by kind), the same text in the log, and in
    // the status line, red for the alarming kinds (unless `statusLine` is false: routine lines
    // such as each order sent leave the status line to what the trader must read).
    void addEvent(EventKind kind, const std::string& text, bool statusLine = true);
    // The day's events saved before (Events.json), back in the list; run at construction.
    void restore_events();

    // Where the REST calls of the desk wait, off the window's thread; their results come back
    // as queued calls. The periodic reads (order book, funds, positions) and the orders
    // (placement, modification, cancellation) have a worker each, so that an order never waits
    // behind a slow read. Made on first use.
    BrokerWorker& brokerWorker();
    BrokerWorker& orderWorker();

    // One operation at a time. An operation that sends an order waits for the broker's answer
    // with the window's events running (it repaints, prices move, the close button works);
    // meanwhile every other operation the window, a ticker or a broker answer starts takes its
    // turn after it: a button's or a broker answer's runs then, a ticker's is left to its next
    // second. Exit All is the exception (see Exit_All).
    bool operationWaiting() const { return waiting_ > 0; }
    // A broker answer's handler that takes its turn after an operation waiting when it comes.
    template <class T, class Handler>
    auto inTurn(Handler handler) {
        return [this, handler = std::move(handler)](BrokerOutcome<T> outcome) mutable {
            if (waiting_ > 0) {
                deferred_.push_back([handler, outcome]() mutable { handler(std::move(outcome)); });
                return;
            }
            handler(std::move(outcome));
        };
    }

    // Thread-safe; see the wiring notes above.
    void setFeedEmitter(std::function<void(const FeedMessage&)> emitter);

    // The desk's "now": risk seconds, TOTP codes, start times.
    std::chrono::system_clock::time_point now() const { return clock_(); }
    const DeskPaths& paths() const { return paths_; }

    // --- Configuration and login (ConfigLogin.cpp) ------------------------------------------

    void SaveConfig(const QString& strBroker, const QString& strLoginIDTxt,
                    const QString& strAPIKeyTxt, const QString& strPassword,
                    const QString& strTOTPToken, const QString& strAPISec,
                    const QString& strClientID);
    void LoadConfig();
    void cmbBroker_changed(const QString& value);
    // Once the log is open at start: each session file that could not be read, in red and in
    // the log.
    void report_stored_state();
    // settings.json of the app folder as read now, with the fixed endpoints of paper mode.
    Settings currentSettings() const;
    // True when signed in with the price stream open; the window starts the tickers only then.
    bool Login();
    void after_login();

    // --- Symbol master and contract masters (Masters.cpp) -----------------------------------

    void download_contract_master();
    void download_masterfiles();
    std::optional<std::vector<std::string>> get_ExpiryList(const std::string& strSymbol);
    std::optional<std::string> get_spot_name(const std::string& strSymbol);
    std::optional<std::string> get_symbol_name(const std::string& strSpot);
    // A value of the symbol-master row of `symbol` and the expiry shown in cmbExpiryS1; throws
    // when there is no such row or the value is empty.
    std::string symbolMasterValue(const std::string& symbol, const std::string& column);

    // --- Live feed and subscriptions (Feed.cpp) ---------------------------------------------

    // Opens the price stream; false when it did not open within the wait.
    bool Start_Weboscket();
    void socket_open();
    void socket_close();
    void socket_error(const std::string& message);
    void feed_data(const FeedMessage& message);
    // The receiver of ticker 2's update_feed, on the window's thread.
    void dispatch_feed(const FeedMessage& message);
    void update_ltpthread(const FeedMessage& feedmsg);
    // "NA" or the call plus put of the strike with two decimals.
    std::optional<std::string> get_straddle_price(const std::string& strStrike);
    void subscribe_symbol(const std::string& strIndex, const std::string& strSymbol);
    // The look-up result of the requested type (an Instrument or the gateway's error).
    std::optional<LookupResult> subscribe_symbol_options(const std::string& strSymbol,
                                                         const std::string& strCEPE,
                                                         const std::string& strStrike,
                                                         const std::string& strExpiry);
    // Adds the instrument to subscribe_list unless it is there already; true when added. The
    // broker is asked to subscribe either way, as a renewal costs it nothing.
    bool keepSubscribed(const Instrument& instrument);
    void add_data_in_optionsList(const Instrument& symbol, const std::string& strStrike,
                                 const std::string& strCEPE);
    // Ticker 5, once a second.
    void unsubscribe_unwanted_strike();

    // The feed watchdog, once a second before the risk check (ticker 4). Shows the age of the
    // newest price. In market hours (09:15 to 15:30 India time, Monday to Friday, by the desk's
    // clock) with instruments subscribed, prices older than stale_price_seconds of settings.json
    // are stale: they are greyed in the grid and the position tables, a red banner says the
    // risk monitor cannot judge (Check_SL then judges nothing), and the gateway is asked to
    // reopen the stream, which renews every subscription; again each time the limit passes
    // while the stream stays silent. Outside market hours silence is normal.
    void check_feed();
    bool pricesStale() const { return pricesStale_; }
    // Whether `when` is within the exchange's trading hours.
    static bool marketOpen(std::chrono::system_clock::time_point when);

    // --- Place-order grid (Grid.cpp) --------------------------------------------------------

    void update_PlaceOrder_window();
    void sybmbolS1_change(const QString& values);
    void expiryS1_change(const QString& values);
    void update_strikes_in_placeOrderWindow(int depth);
    // The at-the-money strike, or 0 when it cannot be computed.
    long long getATMValue();
    void txtDefaultLots_Change(const QString& values);
    // Slots of each grid row's type and strike combos; the row is found from the sender.
    void cmbCEPE_Change();
    void cmbStrike_Change();
    // Shows `price` of the contract `token` in grid row `row`.
    void setGridPrice(int row, const std::string& token, const std::string& price);

    // --- Strategy start and order execution (Execution.cpp) ---------------------------------

    void start_Strtegy_clicked();
    void execute_clicked();
    // Slices, prices and sends one order; each slice is recorded in `orderbook` as "Placed"
    // under one new SOID. `inst` is what the gateway's look-up answered.
    void place_Order(const std::string& strSymbol, const std::string& transtype,
                     const LookupResult& inst, const std::string& qty, const std::string& ordertype,
                     const std::string& prodtype, double ltp, long long bufferperc,
                     const std::string& strStrategy);
    // The pacer of the orders sent; by default max_orders_per_second of settings.json.
    void setOrderPacer(std::unique_ptr<OrderPacer> pacer);

    // --- Order book (OrderBook.cpp) ---------------------------------------------------------

    // Ticker 3, once a second: the broker's order list reconciled with `orderbook`; outside
    // orders of the started strategy's symbol and expiry are adopted with the next SOID.
    void update_Orderbook();
    // Applies one complete order to the position tables, matching rows by token.
    void update_BuySell_details(const OrderRecord& OrderDetails);
    void update_Orderbook_table(const Json& orderbook);
    void update_Funds();

    // --- Working orders and the broker's positions (Chase.cpp) ------------------------------

    // Ticker 3, after the poll: re-prices working exits that are due and, every
    // positions_check_seconds, compares the rows with the broker's positions.
    void watch_orders();
    void chase_exits();
    // Asks the broker for its positions on the worker; the answer goes to compare_positions.
    void check_positions();
    // A difference that lasts two checks is named in red with both figures until it is gone;
    // nothing is corrected.
    void compare_positions(const std::vector<NetPosition>& positions);
    // The red line of standing alerts (lblAlertsS1): exits given up, positions that differ.
    void update_alerts();
    // Differences of the last check by token: {"Contract", "Desk", "Broker", "Checks"}.
    Json positionDiffs = Json::object();
    // Checks answered so far, and the chased orders whose modification waits for the broker.
    long long positionsChecks_ = 0;
    std::set<std::string> chasing_;

    // --- Fills (Fills.cpp) ------------------------------------------------------------------

    // Units filled as a record gives them: Fillshares, or Qty of a complete order without it.
    static long long filledUnits(const OrderRecord& record);
    // Units of a book entry already in the rows.
    static long long appliedUnits(const Json& entry);
    // Records the record's fill in the book entry; true when whole lots wait to be applied, in
    // which case the entry also holds the rows' state they are applied to. Saved by the caller
    // before apply_fill.
    bool note_fill(Json& entry, const OrderRecord& record, long long applied, double appliedValue);
    // Applies the waiting whole lots of an entry to the rows (unless they already reached them
    // before a restart) and saves the book.
    void apply_fill(const std::string& number, bool rowsMovedOn = false);
    // After the rows are restored: every fill the saved book holds and the rows lack.
    void apply_saved_fills();
    // Fault injection for tests: called with "rows" before a fill changes the rows and with
    // "book" after it has, before the book records it. A throw stops the fill there, as a
    // killed desk would.
    std::function<void(const char* stage)> fillStepHook;

    // --- Position tables (Positions.cpp) ----------------------------------------------------

    // Appends a row built from a filled order or a saved position (strikePrice, optionType,
    // Qty in units, Avgprc, token) and writes the table's position file.
    void add_row_table(QTableWidget* table, const Json& orderdetails);
    // type "Add" or "Delete": adds the order's lots with the weighted average price, or takes
    // them off and books them; then rebuilds the lot choices and writes the position file.
    void update_row_table(QTableWidget* table, int rownumber, const Json& orderdetails,
                          const std::string& type);
    void update_OpenPosition_table(const Json& position, const std::string& buysell);
    // Slot of every MA Strike / MC Strike combo; `cmb` is the sender when null.
    void cmbMAMC_Strike_Change(const QString& values, QComboBox* cmb = nullptr);
    // The lot size and the strike step of the current symbol and expiry; throw when missing.
    long long currentLotSize();
    long long currentStrikeStep();

    // --- Risk monitor (Risk.cpp) -----------------------------------------------------------

    // Fills the new row's Leg SL / Leg Target and their actions from the automatic-level
    // settings; `avgprc` is the fill's Avgprc text, `step` the strike step. Throws on failure,
    // which is then a failure of the row's creation.
    void arm_auto_levels(QTableWidget* table, int row, const std::string& avgprc, long long step);

    // --- Adjustments (Adjustments.cpp) ------------------------------------------------------

    // The position rows' buttons; the row is found from the button, which is the signal's
    // sender when null.
    void moveawayclicked(QPushButton* MAbtn = nullptr);
    void movecloseclicked(QPushButton* MCbtn = nullptr);
    void Exitclicked(QPushButton* exitbtn = nullptr);
    void Addclicked();

    // --- Booked positions and P&L (PnL.cpp) -------------------------------------------------

    // Books `lots` closed lots of `row` of a position table at the closing fill `avgprc`, saves
    // the book and redraws it. Throws on a row it cannot read (a failure of the caller).
    void book_position(QTableWidget* table, int row, long long lots, long long lotSize,
                       double avgprc);
    void update_booked_position_table(const Json& bookedposition);
    void update_TotalBookedPL();
    void update_strategyPL();

    // --- Risk monitor (Risk.cpp) ------------------------------------------------------------

    // Ticker 4, once a second: the six row rules, then the two profit thresholds.
    void Check_SL();

    // --- Risk rules (RiskRules.cpp) ---------------------------------------------------------

    // The strategy's folding rules panel: validators, the settings saved in RiskRules.json put
    // back, and every later change saved again. Run once, when the desk is built.
    void setup_risk_rules();
    void risk_rules_changed();
    // Why a new entry is refused now (the daily loss limit reached today, the no-entry time
    // passed), if it is. refuseEntry says so for `what` ("Execute", "Start", "Add") and is true
    // when refused.
    std::optional<std::string> entryRefusal();
    bool refuseEntry(const char* what);
    // A row being built gets back the Leg SL it showed before a restart.
    void restore_rule_levels(QTableWidget* table, int row);
    // RiskRules.json, per strategy: "Settings" (the panel's controls), "Legs" (by table and
    // token: the Leg SL shown, the best price and the steps trailed, "Cost" once moved to
    // cost), "Lock" (its level and the peak P&L), "Loss Limit" (when it was reached) and
    // "Square Off" (the day and time it acted).
    Json riskRules = Json::object();
    Json& rulesOf();
    // The text of a cell, "?" when the column or the item is missing.
    static std::string cellShown(QTableWidget* table, int row, std::optional<int> column);

    // --- Adjustments and exit-all (Adjustments.cpp) ----------------------------------------

    // One leg of an adjustment: the strike as text and its reference price.
    struct AdjustLeg {
        std::string strike;
        double ltp = 0;
    };
    // Sends the buy leg, then the sell leg, each through place_Order; a missing leg sends nothing.
    void adjust_position(QTableWidget* table, int rownumber, const std::string& strQty,
                         const std::string& strCEPE, const std::optional<AdjustLeg>& sell,
                         const std::optional<AdjustLeg>& buy);
    void Exit_All();

    // --- Exit orders (Adjustments.cpp) -----------------------------------------------------

    // Every order the desk sent to close lots of a position row: by the row's Exit button (also
    // when a rule or exit-all presses it) and the closing leg of a Move Away or Move Close. Its
    // state is the order book's 'Order Status' of its number: "Placed" until the poll first sees
    // it, then the broker's. An exit is working until its order is complete, rejected or
    // cancelled. Exit-all sends for each row its open lots less the lots of its working exits,
    // whatever the row's markers say: a refused exit (never in the book) or a rejected one is
    // sent again at the next press, a working one never twice. Kept for the day's run only.
    struct ExitOrder {
        std::string number;  // the broker's order number, the key in `orderbook`
        std::string table;   // "tblSoldPositionsS1" or "tblBuyPositionsS1"
        std::string token;   // the row's Symbol cell
        std::string leg;     // as the status line names it, e.g. "BUY 22000 CE"
        long long lots = 0;  // of this order (one slice)
    };
    std::vector<ExitOrder> exitOrders;
    // The order book's status of the exit's order ("" when the book has no such entry).
    std::string exitState(const ExitOrder& exit) const;
    bool exitWorking(const ExitOrder& exit) const;
    // The lots of `row`'s exits still working at the broker.
    long long workingExitLots(QTableWidget* table, int row);

    // --- Pictures (Pictures.cpp) and the look before sending (Preview.cpp) -------------------

    // An open leg of a position table as the option model sees it.
    struct OpenLeg {
        QTableWidget* table;
        int row;
        analytics::PositionLeg leg;
    };
    // The rows of both tables with lots left; throws on a row it cannot read.
    std::vector<OpenLeg> open_legs();
    // After sign-in: the charts and the Greeks strip in the form's placeholders, the day's P&L
    // curve so far, and the refresh once a second.
    void start_pictures();
    // Each leg's P&L now; the Greeks, the payoff diagram and one P&L sample once the pictures'
    // worker has made them.
    void refresh_pictures();
    // What Execute would send from the ticked grid rows; throws on a row it cannot read.
    OrderPreview preview_orders();
    // Execute and Exit All as the window's buttons press them: the preview or the confirmation
    // first, unless settings.json turns it off.
    void execute_requested();
    void exit_all_requested();

    // --- State (written by the area named) --------------------------------------------------

    QMainWindow* ui;
    DataSaver ds;

    // Configuration and login.
    std::string strBroker, strLoginID, strAPIKey, strAPISec, strPwd, strTOTPToken, strClientID;
    LoginResult strSessionID = Json::object();
    // Shared with the calls running on the broker worker, which keep it alive until they end.
    std::shared_ptr<BrokerGateway> broker;

    // Live feed.
    std::atomic<bool> socket_opened{false};
    std::vector<Instrument> subscribe_list;  // guarded by subscribe_lock
    std::mutex subscribe_lock;
    std::map<std::string, OptionLTP> optionsLTP;

    // Masters; none until the first sign-in.
    std::shared_ptr<format::CsvTable> symbolmaster;
    std::shared_ptr<format::CsvTable> contractmaster_NFO, contractmaster_BFO;

    // Session state loaded at start (insertion-ordered JSON objects).
    Json orderbook, bookedposition, soldPosition, buyPosition;
    double bookedPL = 0;

    // Risk monitor: the seconds each profit threshold has been passed, by the desk's clock.
    long long SLTimerProfitAbove = 0, SLTimerProfitBelow = 0;

    // Where the day's contract copies lie.
    std::filesystem::path directory;

    // The stored form of the password as LoadConfig last put it into the password box, and the
    // broker it was stored for, so that a save of an untouched box keeps it instead of storing
    // the stored form of the stored form.
    std::string loadedStoredPassword, loadedPasswordBroker;
    // Why the loaded configuration cannot sign in although it was read: a stored secret that
    // cannot be unprotected (or decrypted) for this user. Empty when it can.
    std::string configUnusable;

    // How long Login waits for the price stream to open.
    std::chrono::milliseconds streamOpenWait{15000};

    // --- The desk's failure rule ------------------------------------------------------------

    // Runs `body`; on any failure prints "Function: " + name + separator + text and returns
    // normally. A body with a result gives std::optional of it, empty after a failure.
    template <class Body>
    auto guarded(const char* name, const char* separator, Body&& body) {
        using R = std::invoke_result_t<Body&>;
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                return;
            } else {
                return std::optional<R>(body());
            }
        } catch (const std::exception& e) {
            reportFailure(name, separator, e.what());
        } catch (...) {
            reportFailure(name, separator, "unknown failure");
        }
        if constexpr (!std::is_void_v<R>)
            return std::optional<R>();
    }
    static void reportFailure(const char* name, const char* separator, const char* text);

    // A widget of the form by object name; throws when the form has none of that kind.
    template <class T>
    T* widget(const char* name) {
        T* found = qobject_cast<T*>(findWidget(name));
        if (!found)
            throw std::runtime_error(std::string("The form has no widget '") + name + "'");
        return found;
    }

  private:
    QObject* findWidget(const char* name);
    void emitFeed(const FeedMessage& message);
    // One line at the top of the event list.
    void showEvent(EventKind kind, const std::string& time, const std::string& text);
    Json events_ = Json::object();

    void saveConfigSteps(const QString& strBroker, const QString& strLoginIDTxt,
                         const QString& strAPIKeyTxt, const QString& strPassword,
                         const QString& strTOTPToken, const QString& strAPISec,
                         const QString& strClientID);
    // Sign-in on the concrete gateway class (SignIn.cpp).
    LoginResult signIn();
    // During Login: names the running step on the progress dialog / keeps it painted.
    void progressStep(const QString& text);
    void progressPump();
    std::function<void(const QString&)> progressStep_;
    std::function<void()> progressPump_;

    // Grid (Grid.cpp): a row's type or strike combo changed.
    void gridRowChanged(QObject* combo, int column, const char* name);
    // The strike depth chosen in cmbStrikeDepth.
    int strikeDepth();
    // Empties the subscriptions after unsubscribing them in one call.
    void unsubscribeAll();
    // Set while cmbExpiryS1 is refilled, so that the refill does not run expiryS1_change.
    bool expiryRefill_ = false;
    // The symbol whose index price lblSymbolLTPS1 shows, and whether the ladder of the symbol
    // chosen waits for its first one: until then the label holds the symbol before's price.
    std::string indexPriceOf_;
    bool ladderAwaitsPrice_ = false;

    void placeOrderSteps(const std::string& strSymbol, const std::string& transtype,
                         const LookupResult& inst, const std::string& qty,
                         const std::string& ordertype, const std::string& prodtype, double ltp,
                         long long bufferperc, const std::string& strStrategy);
    OrderPacer& orderPacer();
    std::unique_ptr<OrderPacer> orderPacer_;
    // Sends one slice on the order worker after its pacing wait and waits for the answer with
    // the window's events running. Empty when the slice was withdrawn before it left; a failure
    // of the call (no answer) in the outcome. Throws when the window closed during the wait.
    BrokerOutcome<std::optional<PlaceOrderResult>> awaitPlacement(const OrderRequest& request);
    // While an operation waits: `op` runs after it, and true. False (nothing kept) otherwise.
    bool waitsTurn(std::function<void()> op);
    void runDeferred();
    int waiting_ = 0;
    bool draining_ = false;
    // The window closed while an operation waited: nothing more is sent.
    bool closing_ = false;
    std::deque<std::function<void()>> deferred_;
    std::unique_ptr<BrokerWorker> orderWorker_;
    // The running Execute: set by an Exit All pressed meanwhile, read by the order worker
    // before each slice leaves.
    std::shared_ptr<std::atomic<bool>> executeWithdrawn_;
    // The orders Execute runs sent this run, with their side "B" or "S" (exit-all exits what
    // they fill afterwards).
    std::map<std::string, std::string> entryOrders_;
    // Lots of opening orders that filled after an exit-all marked them, to be exited once the
    // poll has applied them: {table, token, lots}.
    struct ExitOnFill {
        std::string table, token;
        long long lots = 0;
    };
    std::vector<ExitOnFill> exitsOnFill_;
    void exit_filled_entries();
    // Exits `lots` of a position row through its Exit button as `rule`; true when an order
    // reached the book.
    bool exitRowLots(const std::string& rule, QTableWidget* table, int row, long long lots);
    // settings.json of the app folder, read once.
    const Settings& deskSettings();
    std::unique_ptr<Settings> settings_;
    // Whether the booked book was ever drawn or added to this run (the strategy label then
    // shows a float total, never the bare "0").
    bool bookedAnything_ = false;

    // Risk monitor / adjustments: the row of a button, and the legs of the last adjustment that
    // reached no order book entry (refused by the broker or failed before sending).
    std::optional<std::pair<QTableWidget*, int>> rowOfButton(QObject* button,
                                                             std::optional<int> ColumnMap::*column);
    void rowButton(const char* name, QPushButton* button, std::optional<int> ColumnMap::*column);
    // Presses `button`'s handler for a rule (or exit-all) and makes a refused exit plain; the
    // number of orders that reached the order book.
    std::size_t pressFor(const char* rule, QTableWidget* table, int row, const std::string& action);
    // The lots of each order placeOrderSteps sent, by order number.
    std::map<std::string, long long> sentLots_;
    std::vector<std::string> refusedLegs_;
    // Exit-all under the name of the rule that pressed it ("Exit All", "Exit above", ...).
    void exitAll(const std::string& rule);
    // A rule's exit-all: its line in the event list, the exits, and the line kept on the status
    // line (with a refused exit after it).
    void ruleExitAll(const std::string& rule, const std::string& line);
    // Risk monitor: since when each profit threshold is passed, and the legs named as not
    // judgeable (so that each is named once until it can be judged again).
    std::optional<std::chrono::system_clock::time_point> profitAboveSince_, profitBelowSince_;
    std::set<std::string> unjudgedLegs_;
    // Risk rules (RiskRules.cpp): stops trailed or moved to cost, before the row rules; the SL
    // to cost of a straddle's other legs when one exits on its SL; the square-off, the loss
    // limit and the profit lock, judged on the strategy P&L (none when it is no number); and
    // the rules that wait while prices are stale or missing, said once until they judge again.
    void move_stops();
    void cost_after_sl(QTableWidget* table, int row);
    void strategy_rules(const std::optional<double>& profit, long long wait);
    void hold_rules(const std::string& why, bool stopsToo);
    void save_risk_rules();
    void show_rules_summary();
    std::string openLegNames();
    std::set<std::string> rulesSaid_;
    bool rulesHeld_ = false, squareOffHeld_ = false;
    std::optional<std::chrono::system_clock::time_point> lockSince_, lossSince_;
    // Feed watchdog: when the newest price reached the window (or the stream opened), when the
    // stream was last asked to reopen, and whether prices are stale now.
    std::optional<std::chrono::system_clock::time_point> lastPriceAt_, lastReopenAt_;
    bool pricesStale_ = false;
    // Greys every price cell of the grid and the position tables, or gives them their colour
    // back.
    void greyPrices(bool grey);
    // The watchdog's labels on the window's status bar, made on first use.
    QLabel* feedLabel(const char* name);
    // The orders of the last adjustment (number, leg), and those a rule or exit-all sent, with
    // the line that names them should the broker reject them after taking them.
    std::vector<std::pair<std::string, std::string>> sentLegs_;
    std::map<std::string, std::string> watchedExits_;
    // Orders sent without an answer (a deadline, a dropped connection): their outcome is not
    // known until the order book shows them. Matched by contract, side and units.
    struct UnknownOrder {
        long long soid = 0;
        std::string token, side;  // side "B" or "S"
        long long units = 0;
        std::string leg;  // as the trader reads it
        int pollsMissed = 0;
        bool entry = false;       // sent by an Execute
        bool exitOnFill = false;  // an exit-all came after it: exited when it fills
    };
    std::vector<UnknownOrder> unknownOrders_;
    // An order of the broker's list that is one of them: taken into the book under its SOID.
    bool matchUnknownOrder(const OrderRecord& record, const std::string& number);
    // After each poll read: the unknown orders still missing are counted, and named not placed
    // after enough polls.
    void ageUnknownOrders();
    // The last failure of place_Order, for its caller's summary.
    std::string lastPlacementFailure_;
    // The legs of the last adjustment sent without an answer.
    std::vector<std::string> unknownLegs_;
    // Called by the order-book poll when an order turns "REJECTED".
    void reportRejectedExit(const std::string& number);
    // The lots of a contract in both position tables and the count of booked entries.
    Json fillSnapshot(const std::string& token);

    // Chasing: the marker a chased order's book entry carries, the side whose orders the
    // running press chases ("B", "S", "*" for every order, none outside a press), the orders
    // whose modification is waiting for the broker, and the positions check's own state.
    Json chaseMarker(const std::string& side, const Instrument& instrument, long long units,
                     const std::string& type, const std::string& product, double price);
    std::optional<std::string> chaseSide_;
    // Chases the orders of `side` placed while it lives.
    struct ChaseScope {
        ChaseScope(std::optional<std::string>& slot, std::optional<std::string> side)
            : slot_(slot) {
            slot_ = std::move(side);
        }
        ~ChaseScope() { slot_.reset(); }
        std::optional<std::string>& slot_;
    };
    bool positionsWaiting_ = false;
    std::string positionsFailure_;
    std::optional<std::chrono::steady_clock::time_point> lastPositionsCheck_;

    // The order-book poll and funds on the worker (OrderBook.cpp). A poll or a funds request is
    // not asked again while one waits, so a slow route never piles up calls in front of orders.
    void apply_Orderbook(const std::vector<OrderRecord>& records);
    void show_Funds(const BrokerOutcome<Json>& outcome);
    // A periodic call failed or came back: said once per failure, with since when.
    struct PeriodicHealth {
        std::optional<std::chrono::system_clock::time_point> lastGood;
        std::string failing;  // why, while failing
    };
    void periodicFailed(PeriodicHealth& health, const char* what, const std::string& why);
    void periodicRecovered(PeriodicHealth& health, const char* what);
    bool pollWaiting_ = false;
    bool fundsWaiting_ = false, fundsAgain_ = false;
    PeriodicHealth orderBookHealth_, fundsHealth_;
    std::unique_ptr<BrokerWorker> brokerWorker_;
    // Order book: one broker record reconciled (throws on a record it cannot read), and the
    // records skipped so far, by order number, so that each is named only once.
    void reconcileRecord(const OrderRecord& record);
    void skippedRecord(const OrderRecord& record, const std::string& why);
    std::set<std::string> unreadableOrders_;

    struct Pictures;
    std::shared_ptr<Pictures> pictures_;
    void show_leg_pl(const std::vector<OpenLeg>& open);
    void show_pictures(std::shared_ptr<PictureResult> result);
    void picture_failed(const std::string& why);

    DeskPaths paths_;
    Clock clock_;
    std::unordered_map<std::string, QPointer<QObject>> widgetCache_;
    std::mutex feedLock_;
    std::function<void(const FeedMessage&)> feedEmitter_;
    // What the stream callbacks leave for the window's thread.
    PostedCalls fromSocket_{this};
};

}  // namespace vexlo
