#pragma once
// The day folder's session files, so that a restart on the same day picks up where the trader
// left off: KeyStrategy.json, Orderbook.json, BookedPositions.json, SoldPosition.json and
// BuyPosition.json (and the desk's own PositionCheck.json and RiskRules.json). Each is one JSON
// object on one line; every save replaces the whole file atomically, so a crash or a full disk
// during a save leaves the previous file as it was.
//
// Only the window's thread uses a DataSaver.

#include <filesystem>
#include <optional>
#include <string>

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
    // that cannot be read, since a limit reached today must not be forgotten unsaid.
    void save_riskRules(const Json& rules);
    Json load_riskRules() const;

    // Writes the open legs of `table` to SoldPosition.json (tblSoldPositionsS1) or
    // BuyPosition.json (tblBuyPositionsS1); nothing for any other table. The whole object is
    // built first: a missing cell, a lots cell that is not a whole number or a failed write
    // prints the failure text and leaves the file as it was. True when the file was written.
    bool save_OpenPosition(const QTableWidget& table, const ColumnMap& columns, long long lotSize);
    // "Sell" or "Buy": the saved legs; an empty object for a missing file, and for an
    // unreadable one after printing why.
    Json Load_PositionData(const std::string& buysell) const;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    void write(const char* file, const Json& value) const;

    std::filesystem::path folder_;
    Clock clock_;
    Json keyStrategy_;
};

}  // namespace vexlo
