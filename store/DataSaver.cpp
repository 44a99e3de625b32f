/*
 * Keeps a day's session state in JSON files and reads it back after a restart. Reads go through
 * readSession, which turns an unreadable file into an empty object and a noted problem, and blocks
 * later saves if the file could not be moved away. Key strategies are also held in memory, and
 * open legs are collected from table cells. Events take another path: a writer thread owns the
 * growing list and receives new events in batches through a queue guarded by a mutex.
 */
#include "store/DataSaver.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QTableWidget>

#include "format/JsonText.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "store/StoredFile.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {
constexpr const char* kKeyStrategy = "KeyStrategy.json";
constexpr const char* kOrderbook = "Orderbook.json";
constexpr const char* kBooked = "BookedPositions.json";
constexpr const char* kPositionCheck = "PositionCheck.json";
constexpr const char* kRiskRules = "RiskRules.json";
constexpr const char* kEvents = "Events.json";
constexpr const char* kSold = "SoldPosition.json";
constexpr const char* kBuy = "BuyPosition.json";

// Throws both for a column the form lacks, through need(), and for a cell that was never given an
// item, so the caller can use the reference without a null check.
const QTableWidgetItem& cell(const QTableWidget& table, int row, const ColumnMap& columns,
                             std::optional<int> ColumnMap::*column) {
    const QTableWidgetItem* item = table.item(row, columns.need(column));
    if (!item)
        throw std::runtime_error("Row " + std::to_string(row) + " of " +
                                 table.objectName().toStdString() + " has no '" +
                                 ColumnMap::headerOf(column) + "' cell");
    return *item;
}

// A whole number as the trader or the desk writes it: blanks around, an optional sign, digits.
long long wholeNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    // An empty text, a fraction such as "1.5" and a number too large for long long all leave `ok`
    // false, so Qt's fallback value of 0 is never taken for a real count.
    const long long value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        throw std::runtime_error("'" + text.toStdString() + "' is not a whole number of lots");
    return value;
}
}  // namespace

// The thread that writes Events.json: events handed over wait in `pending_` while a write is
// on its way and all go with the next one.
class DataSaver::EventWriter {
  public:
    // The list is brought into shape before the thread starts, because run() pushes into "events"
    // without checking it. Starting the thread in the body also means that the members it uses are
    // already constructed.
    EventWriter(fs::path file, Json list) : file_(std::move(file)), list_(std::move(list)) {
        if (!list_.is_object() || !list_.contains("events") || !list_["events"].is_array())
            list_ = Json{{"events", Json::array()}};
        thread_ = std::thread([this] { run(); });
    }
    // Events still queued get their write before the join returns, since run() leaves its loop
    // only with an empty queue. The lock must be released before the join, or the writer could not
    // take it to finish.
    ~EventWriter() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void append(Json event) {
        {
            std::lock_guard guard(lock_);
            pending_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    // Both conditions are needed: run() empties the queue before it writes, so an empty queue
    // alone may mean that a batch is still on its way to the disk.
    void flush() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return pending_.empty() && !writing_; });
    }
    std::optional<std::string> takeFailure() {
        std::lock_guard guard(lock_);
        if (!failure_ || failureTaken_)
            return std::nullopt;
        failureTaken_ = true;
        return failure_;
    }

  private:
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return stop_ || !pending_.empty(); });
            // An empty queue here means that a stop was asked for. With events left, they are
            // written first and the next turn of the loop ends the thread.
            if (pending_.empty())
                return;
            std::vector<Json> batch = std::move(pending_);
            // The standard leaves a moved-from vector in an unspecified state, so this makes sure
            // that it is empty.
            pending_.clear();
            writing_ = true;
            // The disk write runs without the lock, so append() does not wait for it. The list
            // needs no guard, as no other thread touches it after the constructor.
            guard.unlock();
            for (Json& event : batch)
                list_["events"].push_back(std::move(event));
            std::optional<std::string> failure;
            // An exception that leaves a thread's function ends the whole program, so the reason
            // is stored for takeFailure() instead.
            try {
                platform::writeFileAtomically(file_, format::toJsonText(list_));
            } catch (const std::exception& e) {
                failure = e.what();
            }
            guard.lock();
            writing_ = false;
            // The same failure text twice in a row is reported once. A different text, or a
            // success in between, makes the next failure count as new: "disk full", success, "disk
            // full" can be reported twice.
            if (failure != failure_)
                failureTaken_ = false;
            failure_ = std::move(failure);
            changed_.notify_all();
        }
    }

    const fs::path file_;
    Json list_;  // the writer thread's alone
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Json> pending_;
    bool writing_ = false, stop_ = false, failureTaken_ = false;
    std::optional<std::string> failure_;
    std::thread thread_;
};

// The initializer of keyStrategy_ already calls readSession(), which uses the folder, the clock,
// the problem list and the set of kept files. They must therefore stay declared before
// keyStrategy_ in the class.
DataSaver::DataSaver(fs::path dayFolder, Clock clock)
    : folder_(std::move(dayFolder)),
      clock_(std::move(clock)),
      keyStrategy_(readSession(kKeyStrategy)) {}

// Defined here because the unique_ptr needs the complete EventWriter type to delete it.
DataSaver::~DataSaver() = default;

// After a successful move the name is free, so a second read finds no file and returns an empty
// object without another problem line. After a failed move the name enters keptInPlace_, which
// write() checks.
DataSaver::Json DataSaver::readSession(const char* file) const {
    const fs::path path = folder_ / file;
    try {
        return readStoredObject(path);
    } catch (const std::exception& e) {
        SetAside aside = setAside(path, e.what(), clock_(), "the desk starts without it");
        if (!aside.moved)
            keptInPlace_.insert(file);
        problems_.push_back(std::move(aside.line));
        return Json::object();
    }
}

void DataSaver::write(const char* file, const Json& value) const {
    if (keptInPlace_.count(file))
        throw std::runtime_error(std::string(file) +
                                 " could not be read at start and is kept; it is not written over");
    platform::writeFileAtomically(folder_ / file, format::toJsonText(value));
}

void DataSaver::add_keyStrategy(const std::string& strategy, const std::string& symbol,
                                const std::string& expiry) {
    Json record = Json::object();
    record["symbol"] = symbol;
    record["expiry"] = expiry;
    record["start_time"] = localClockText(clock_());
    // Memory follows the file only once the file holds the record, so the two never disagree.
    Json updated = keyStrategy_;
    updated[strategy] = std::move(record);
    write(kKeyStrategy, updated);
    keyStrategy_ = std::move(updated);
}

namespace {
// A missing record, a record that is not an object and a field that is not a string all give
// nothing, so unexpected file content does not raise a JSON type error in the getters.
std::optional<std::string> member(const DataSaver::Json& map, const std::string& key,
                                  const char* name) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_object())
        return std::nullopt;
    auto value = it->find(name);
    if (value == it->end() || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}
}  // namespace

std::optional<std::string> DataSaver::get_keyStrategy(const std::string& strategy) const {
    return member(keyStrategy_, strategy, "symbol");
}

std::optional<std::string> DataSaver::get_keyStrategyExpiry(const std::string& strategy) const {
    return member(keyStrategy_, strategy, "expiry");
}

void DataSaver::save_orderbook(const Json& orderbook) {
    write(kOrderbook, orderbook);
}

void DataSaver::save_bookedPositions(const Json& bookedposition) {
    write(kBooked, bookedposition);
}

DataSaver::Json DataSaver::load_orderbook() const {
    return readSession(kOrderbook);
}

DataSaver::Json DataSaver::load_bookedPositions() const {
    return readSession(kBooked);
}

void DataSaver::save_positionCheck(const Json& differences) {
    write(kPositionCheck, differences);
}

DataSaver::Json DataSaver::load_positionCheck() const {
    return readSession(kPositionCheck);
}

void DataSaver::save_riskRules(const Json& rules) {
    write(kRiskRules, rules);
}

DataSaver::Json DataSaver::load_riskRules() const {
    // Set aside like the others, but the caller says what was lost in its own words.
    const std::size_t known = problems_.size();
    Json rules = readSession(kRiskRules);
    // A longer problem list is the sign that the read failed. The new line is taken out again and
    // thrown, so startProblems() does not report it a second time.
    if (problems_.size() != known) {
        std::string why = std::move(problems_.back());
        problems_.pop_back();
        throw std::runtime_error(why);
    }
    return rules;
}

void DataSaver::append_event(Json event) {
    if (keptInPlace_.count(kEvents))
        throw std::runtime_error(std::string(kEvents) +
                                 " could not be read at start and is kept; it is not written over");
    // The writer starts from the list already in the file, because each write replaces the whole
    // file and would otherwise drop the events of earlier runs.
    if (!events_)
        events_ = std::make_unique<EventWriter>(folder_ / kEvents, readSession(kEvents));
    events_->append(std::move(event));
}

// Waiting first keeps the read from missing a write still on its way. If no writer exists yet, one
// is started with the list just read, which spares append_event() a second read.
DataSaver::Json DataSaver::load_events() {
    flush_events();
    Json list = readSession(kEvents);
    if (!events_ && !keptInPlace_.count(kEvents))
        events_ = std::make_unique<EventWriter>(folder_ / kEvents, list);
    return list;
}

void DataSaver::flush_events() {
    if (events_)
        events_->flush();
}

std::optional<std::string> DataSaver::take_events_failure() {
    return events_ ? events_->takeFailure() : std::nullopt;
}

// Each row is stored under its row number as text, so the first leg has the key "0". A table
// without rows saves an empty object, which replaces the legs saved before.
bool DataSaver::save_OpenPosition(const QTableWidget& table, const ColumnMap& columns,
                                  long long lotSize) {
    const QString name = table.objectName();
    const char* file = name == QLatin1String("tblSoldPositionsS1")  ? kSold
                       : name == QLatin1String("tblBuyPositionsS1") ? kBuy
                                                                    : nullptr;
    if (!file)
        return false;
    try {
        Json legs = Json::object();
        for (int row = 0; row < table.rowCount(); ++row) {
            Json leg = Json::object();
            leg["strikePrice"] =
                cell(table, row, columns, &ColumnMap::colStrike).text().toStdString();
            leg["optionType"] = cell(table, row, columns, &ColumnMap::colCP).text().toStdString();
            const long long lots =
                wholeNumber(cell(table, row, columns, &ColumnMap::colLOTs).text());
            // The quantity is in units, not lots, and is kept as text: 2 lots at a lot size of 75
            // give "150".
            leg["Qty"] = std::to_string(lots * lotSize);
            leg["Avgprc"] = cell(table, row, columns, &ColumnMap::colPrice).text().toStdString();
            leg["token"] = cell(table, row, columns, &ColumnMap::colSymbol).text().toStdString();
            legs[std::to_string(row)] = std::move(leg);
        }
        write(file, legs);
        return true;
    } catch (const std::exception& e) {
        printLine(e.what());
        return false;
    }
}

// The match is exact, so a word such as "sell" gives an empty object without any file being read.
DataSaver::Json DataSaver::Load_PositionData(const std::string& buysell) const {
    const char* file = buysell == "Sell" ? kSold : buysell == "Buy" ? kBuy : nullptr;
    if (!file)
        return Json::object();
    return readSession(file);
}

}  // namespace vexlo
