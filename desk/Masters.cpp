// The day's contract masters and the symbol master built from them.
#include <QComboBox>

#include <algorithm>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "format/CsvTable.h"
#include "platform/AtomicFile.h"
#include "platform/Memory.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {
using format::CsvTable;

bool onNfo(const std::string& symbol) {
    return symbol == "NIFTY" || symbol == "BANKNIFTY" || symbol == "FINNIFTY" ||
           symbol == "MIDCPNIFTY";
}
bool onBfo(const std::string& symbol) {
    return symbol == "SENSEX" || symbol == "BANKEX";
}

// The index options of one contract master: symbol, expiry and lot size, each kind once.
CsvTable indexOptions(const fs::path& file) {
    CsvTable table = CsvTable::readFile(file);
    if (table.hasColumn("Lotsize"))
        table.renameColumn("Lotsize", "LotSize");
    return table.rowsWhere("Instrument", "OPTIDX")
        .selectColumns({"Symbol", "Expiry Date", "LotSize"})
        .withoutDuplicateRows();
}

// What the desk reads of a contract master: a contract's expiry and symbol by its token (every
// cell of a CsvTable is text, the token column included). The other columns, most of the file,
// stay with the gateway's own copy.
std::shared_ptr<CsvTable> tokenColumns(const fs::path& file) {
    const CsvTable whole = CsvTable::readFile(file);
    std::vector<std::string> kept;
    for (const char* name : {"Token", "Expiry Date", "Symbol"})
        if (whole.hasColumn(name))
            kept.emplace_back(name);
    return std::make_shared<CsvTable>(whole.selectColumns(kept));
}
}  // namespace

void functions::download_contract_master() {
    guarded("download_contract_master", " - ", [&] {
        if (!broker)
            throw std::runtime_error("not signed in");
        // The gateways read and write their files by bare name in the working folder.
        fs::current_path(paths_.appFolder);
        for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"}) {
            progressStep(QStringLiteral("Downloading the %1 contract master...")
                             .arg(QLatin1String(exchange)));
            broker->get_contract_master(exchange);
        }
        fs::create_directories(directory);
        // A kill during the copy must leave the earlier day copy, never a torn one.
        auto copy = [&](const char* file) {
            platform::copyFileAtomically(paths_.appFolder / file, directory / file);
        };
        for (const char* file : {"NFO.csv", "NSE.csv", "BSE.csv", "BFO.csv"})
            copy(file);
        contractmaster_NFO = tokenColumns(directory / "NFO.csv");
        contractmaster_BFO = tokenColumns(directory / "BFO.csv");
        if (broker->brokerName() == "Aliceblue")
            copy("INDICES.csv");
        download_masterfiles();
        // The files' buffers and parsed copies went through here once and are free now.
        platform::releaseFreeMemory();
    });
}

void functions::download_masterfiles() {
    guarded("download_masterfiles", " - ", [&] {
        CsvTable options = CsvTable::concat(indexOptions(directory / "NFO.csv"),
                                            indexOptions(directory / "BFO.csv"));
        options.renameColumn("Symbol", "SYMBOL");
        options.replaceValue("SYMBOL", "BSXOPT", "SENSEX");
        options.replaceValue("SYMBOL", "BKXOPT", "BANKEX");

        const CsvTable parameters =
            CsvTable::readFile(paths_.startFolder / "res" / "SymbolMaster.csv");
        CsvTable master = options.leftJoin(parameters, "SYMBOL");
        const std::size_t freeze = master.columnIndex("Freeze Qty");
        const std::size_t lot = master.columnIndex("LotSize");
        std::vector<std::string> lots;
        lots.reserve(master.rowCount());
        for (std::size_t r = 0; r < master.rowCount(); ++r)
            lots.push_back(freezeLots(master.cell(r, freeze), master.cell(r, lot)));
        master.addColumn("Freeze Lots", std::move(lots));
        master.renameColumn("LotSize", "LOT Size");

        symbolmaster = std::make_shared<CsvTable>(std::move(master));
        symbolmaster->writeFile(directory / "SymbolMaster.csv", {.rowNumbers = true});
    });
}

std::optional<std::vector<std::string>> functions::get_ExpiryList(const std::string& strSymbol) {
    return guarded("get_ExpiryList", " - ", [&] {
        const char* file = onNfo(strSymbol) ? "NFO.csv" : onBfo(strSymbol) ? "BFO.csv" : nullptr;
        if (!file)
            throw std::runtime_error("no expiries for the symbol " + strSymbol);
        std::string wanted = strSymbol;
        const std::string brokerName = broker ? broker->brokerName() : strBroker;
        if (brokerName == "Shoonya" && strSymbol == "SENSEX")
            wanted = "BSXOPT";
        if (brokerName == "Shoonya" && strSymbol == "BANKEX")
            wanted = "BKXOPT";

        const CsvTable table = CsvTable::readFile(directory / file);
        const std::size_t expiry = table.columnIndex("Expiry Date");
        const std::size_t symbol = table.columnIndex("Symbol");
        // The symbol's dates are sorted, not the whole file (a sorted copy of NFO.csv doubled
        // what the desk holds while it chose a symbol).
        std::vector<std::string_view> dates;
        for (std::size_t r = 0; r < table.rowCount(); ++r)
            if (table.cell(r, symbol) == wanted)
                dates.push_back(table.cell(r, expiry));
        std::sort(dates.begin(), dates.end());
        dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
        return std::vector<std::string>(dates.begin(), dates.end());
    });
}

std::string functions::symbolMasterValue(const std::string& symbol, const std::string& column) {
    if (!symbolmaster)
        throw std::runtime_error("there is no symbol master before the sign-in");
    const std::string expiry = widget<QComboBox>("cmbExpiryS1")->currentText().toStdString();
    const std::size_t symbolColumn = symbolmaster->columnIndex("SYMBOL");
    const std::size_t expiryColumn = symbolmaster->columnIndex("Expiry Date");
    const std::size_t valueColumn = symbolmaster->columnIndex(column);
    for (std::size_t r = 0; r < symbolmaster->rowCount(); ++r) {
        if (symbolmaster->cell(r, symbolColumn) != symbol ||
            symbolmaster->cell(r, expiryColumn) != expiry)
            continue;
        const std::string_view value = symbolmaster->cell(r, valueColumn);
        if (value.empty())
            throw std::runtime_error("the symbol master has no " + column + " for " + symbol);
        return std::string(value);
    }
    throw std::runtime_error("the symbol master has no row for " + symbol + " expiring on '" +
                             expiry + "'");
}

std::optional<std::string> functions::get_spot_name(const std::string& strSymbol) {
    return guarded("get_spot_name", " - ", [&] { return symbolMasterValue(strSymbol, "SPOT"); });
}

std::optional<std::string> functions::get_symbol_name(const std::string& strSpot) {
    return guarded("get_symbol_name", " - ", [&] {
        if (!symbolmaster)
            throw std::runtime_error("there is no symbol master before the sign-in");
        const std::string name = spotKey(strSpot);
        const std::size_t spot = symbolmaster->columnIndex("SPOT");
        const std::size_t symbol = symbolmaster->columnIndex("SYMBOL");
        for (std::size_t r = 0; r < symbolmaster->rowCount(); ++r)
            if (symbolmaster->cell(r, spot) == name || symbolmaster->cell(r, symbol) == name)
                return std::string(symbolmaster->cell(r, symbol));
        throw std::runtime_error("the symbol master has no index named " + name);
    });
}

}  // namespace vexlo
