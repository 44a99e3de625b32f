#include "store/DataSaver.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QTableWidget>

#include "format/JsonText.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {
constexpr const char* kKeyStrategy = "KeyStrategy.json";
constexpr const char* kOrderbook = "Orderbook.json";
constexpr const char* kBooked = "BookedPositions.json";
constexpr const char* kPositionCheck = "PositionCheck.json";
constexpr const char* kRiskRules = "RiskRules.json";
constexpr const char* kSold = "SoldPosition.json";
constexpr const char* kBuy = "BuyPosition.json";

// The object saved in `file`; a missing file is an empty object. Anything else that keeps the
// file from being read as one JSON object throws, with the reason.
DataSaver::Json readObject(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return DataSaver::Json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("Cannot read " + file.string());
    DataSaver::Json value = format::parseJson(text.str());
    if (!value.is_object())
        throw std::runtime_error(file.filename().string() + " does not hold a JSON object");
    return value;
}

DataSaver::Json readQuietly(const fs::path& file) {
    try {
        return readObject(file);
    } catch (const std::exception&) {
        return DataSaver::Json::object();
    }
}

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
    const long long value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        throw std::runtime_error("'" + text.toStdString() + "' is not a whole number of lots");
    return value;
}
}  // namespace

DataSaver::DataSaver(fs::path dayFolder, Clock clock)
    : folder_(std::move(dayFolder)),
      clock_(std::move(clock)),
      keyStrategy_(readQuietly(folder_ / kKeyStrategy)) {}

void DataSaver::write(const char* file, const Json& value) const {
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
    return readQuietly(folder_ / kOrderbook);
}

DataSaver::Json DataSaver::load_bookedPositions() const {
    return readQuietly(folder_ / kBooked);
}

void DataSaver::save_positionCheck(const Json& differences) {
    write(kPositionCheck, differences);
}

DataSaver::Json DataSaver::load_positionCheck() const {
    return readQuietly(folder_ / kPositionCheck);
}

void DataSaver::save_riskRules(const Json& rules) {
    write(kRiskRules, rules);
}

DataSaver::Json DataSaver::load_riskRules() const {
    return readObject(folder_ / kRiskRules);
}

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

DataSaver::Json DataSaver::Load_PositionData(const std::string& buysell) const {
    const char* file = buysell == "Sell" ? kSold : buysell == "Buy" ? kBuy : nullptr;
    if (!file)
        return Json::object();
    try {
        return readObject(folder_ / file);
    } catch (const std::exception& e) {
        printLine(e.what());
        return Json::object();
    }
}

}  // namespace vexlo
