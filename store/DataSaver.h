#pragma once
// The day folder's session files, so that a restart on the same day picks up where the trader
// left off: KeyStrategy.json, Orderbook.json, BookedPositions.json, SoldPosition.json and
// BuyPosition.json (and the desk's own PositionCheck.json and RiskRules.json). Each is one JSON
// object on one line; every save replaces the whole file atomically, so a crash or a full disk
// during a save leaves the previous file as it was. A file that exists but cannot be read is
// never written over: it is moved aside, under a name with the time of the move, and named in
// startProblems().
//
// Only the window's thread uses a DataSaver. Events.json alone is written by a thread of the
// DataSaver's own, so that an event costs the window's thread no disk wait.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/Clock.h"
#include "store/ColumnMap.h"

class QTableWidget;

namespace vexlo {

class DataSaver {
  public:
    using Json = nlohmann::ordered_json;

    // Reads KeyStrategy.json into memory; a missing or unreadable file means no strategy.
    explicit DataSaver(std::filesystem::path dayFolder, Clock clock = systemClock());
    // Writes what events are still on their way to Events.json first.
    ~DataSaver();
    DataSaver(const DataSaver&) = delete;
    DataSaver& operator=(const DataSaver&) = delete;

    // Records the strategy with the current local time as "start_time" (replacing any record
    // of that name) and writes KeyStrategy.json. A failed write throws and records nothing.
    void add_keyStrategy(const std::string& strategy, const std::string& symbol,
                         const std::string& expiry);
    std::optional<std::string> get_keyStrategy(const std::string& strategy) const;
    std::optional<std::string> get_keyStrategyExpiry(const std::string& strategy) const;

    // Write Orderbook.json / BookedPositions.json; a failed write throws.
    void save_orderbook(const Json& orderbook);
    void save_bookedPositions(const Json& bookedposition);
    // The saved maps; empty objects for a missing or unreadable file.
    Json load_orderbook() const;
    Json load_bookedPositions() const;
    // PositionCheck.json: the differences the last positions check found.
    void save_positionCheck(const Json& differences);
    Json load_positionCheck() const;
    // RiskRules.json: each strategy's risk rules as set in its panel and what they have done
    // today (locks, limits reached, stop-losses moved). A failed write throws; so does a file
    // that cannot be read, since a limit reached today must not be forgotten unsaid: it is set
    // aside as the others are, and the exception says where.
    void save_riskRules(const Json& rules);
    Json load_riskRules() const;
    // Events.json: the day's event list, {"events": [{"time", "kind", "text"}, ...]}, oldest
    // first. append_event hands one event to the writer thread and returns at once; the writer
    // replaces the file atomically with the whole list, one write at a time, each holding every
    // event handed over before it began, so that a burst of events costs a few writes and the
    // newest list always reaches the file. It throws only for a file kept in place at start.
    void append_event(Json event);
    // The list as the file holds it (the day's earlier runs); what follows is appended to it.
    Json load_events();
    // Waits until every event handed over is written, or its write failed.
    void flush_events();
    // Why the last write of the event list failed, once; nothing once a later one succeeded.
    // The events stay in the list and go with its next write.
    std::optional<std::string> take_events_failure();

    // Writes the open legs of `table` to SoldPosition.json (tblSoldPositionsS1) or
    // BuyPosition.json (tblBuyPositionsS1); nothing for any other table. The whole object is
    // built first: a missing cell, a lots cell that is not a whole number or a failed write
    // prints the failure text and leaves the file as it was. True when the file was written.
    bool save_OpenPosition(const QTableWidget& table, const ColumnMap& columns, long long lotSize);
    // "Sell" or "Buy": the saved legs; an empty object for a missing or unreadable file.
    Json Load_PositionData(const std::string& buysell) const;

    // One line for each session file read so far that existed but could not be read: why, and
    // where it was kept ("Orderbook.json cannot be read (...): kept as
    // Orderbook.unreadable-091502.json; the desk starts without it"). A file that could not
    // even be moved aside stays where it is and every save of it throws instead.
    const std::vector<std::string>& startProblems() const { return problems_; }

    const std::filesystem::path& folder() const { return folder_; }

  private:
    void write(const char* file, const Json& value) const;
    // The object in `file`; a missing file is an empty object, an unreadable one is set aside.
    Json readSession(const char* file) const;

    std::filesystem::path folder_;
    Clock clock_;
    // Reading sets files aside and notes them, also from the const loaders.
    mutable std::vector<std::string> problems_;
    mutable std::set<std::string> keptInPlace_;
    Json keyStrategy_;
    class EventWriter;
    std::unique_ptr<EventWriter> events_;
};

}  // namespace vexlo
