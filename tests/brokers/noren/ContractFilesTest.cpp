/*
 * Checks how a broker's symbol file is converted to CSV with ISO dates, how parsed copies of such
 * files are kept, and how a derivative look-up picks its file and reports errors. The conversion
 * tests work on text in memory. The others write real files in a temporary folder and replace,
 * rewrite or delete them between look-ups, because a kept copy must not outlive the content it was
 * read from. The derivative look-up gets its table through a callback, so a test can record what
 * it asks for and make it fail.
 */
#include "brokers/noren/ContractConversion.h"
#include "brokers/noren/ContractFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "format/CsvTable.h"
#include "platform/AtomicFile.h"
#include "tests/brokers/noren/RecordedPayloads.h"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::noren;
using vexlo::noren_test::norenPayloadText;

TEST(ContractConversion, BrokersFileBecomesTheDesksCsvWithIsoExpiries) {
    format::CsvTable table = format::CsvTable::parse(norenPayloadText("NFO_symbols.txt"));
    convertExpiryColumn(table);
    const std::string text = table.toText();
    // The header's trailing comma gives no column, and Expiry is renamed in its place.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry Date,Instrument,OptionType,"
              "StrikePrice,TickSize");
    EXPECT_EQ(table.cell(0, "Expiry Date"), "2025-05-29");
    EXPECT_EQ(table.cell(4, "Expiry Date"), "2025-06-05");
    // Other values are carried over as read.
    EXPECT_EQ(table.cell(2, "StrikePrice"), "24850.00");
    EXPECT_EQ(table.rowCount(), 10u);

    // An equity file has no expiry, so the conversion must leave it without the new column rather
    // than fail or add an empty one.
    format::CsvTable equity = format::CsvTable::parse(norenPayloadText("NSE_symbols.txt"));
    convertExpiryColumn(equity);
    EXPECT_FALSE(equity.hasColumn("Expiry Date"));
    EXPECT_FALSE(equity.hasColumn(""));
}

TEST(ContractConversion, UnreadableDateNamesTheRowAndEmptyCellsStay) {
    format::CsvTable table = format::CsvTable::parse(
        "Exchange,Token,Expiry,\nNFO,1,29-MAY-2025,\nNFO,2,,\nNFO,3,someday,\n");
    // The message is examined, so the exception is caught by hand. Row 2 has an empty expiry and
    // passes; row 3 holds the bad text, and rows are counted from 1 without the header.
    try {
        convertExpiryColumn(table);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'someday'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("data row 3"), std::string::npos) << e.what();
    }
    format::CsvTable fine = format::CsvTable::parse(
        "Exchange,Token,Expiry,\nNFO,1,29-MAY-2025,\nNFO,2,,\nNFO,3,5-Jun-2025,\n");
    convertExpiryColumn(fine);
    EXPECT_EQ(fine.cell(1, "Expiry Date"), "");
    // A one-digit day and a mixed-case month are read too: 5-Jun-2025 becomes 2025-06-05, padded
    // to two digits.
    EXPECT_EQ(fine.cell(2, "Expiry Date"), "2025-06-05");
}

namespace {
class ContractFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests within one process
        // get the same name, so TearDown has to remove the folder before the next one starts.
        folder = fs::temp_directory_path() / ("vexlo-contracts-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

std::string tokenOf(const LookupResult& r) {
    auto* i = std::get_if<Instrument>(&r);
    return i ? i->token : std::string();
}

std::string errorOf(const LookupResult& r) {
    auto* e = std::get_if<ErrorResponse>(&r);
    return e ? e->emsg : std::string();
}

const char* kHeader = "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize\n";
const char* kDerivativeHeader =
    "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry Date,"
    "Instrument,OptionType,StrikePrice,TickSize\n";

// The working folder for one test: the gateways name their files relative to it.
struct InFolder {
    // The working folder belongs to the whole process. The old one is stored before the change and
    // put back when the object leaves the test body, which is before TearDown deletes the folder.
    explicit InFolder(const fs::path& folder) : before(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(before); }
    fs::path before;
};
}  // namespace

TEST_F(ContractFilesTest, EveryLookUpSeesTheFileAsItIsNow) {
    ContractFiles files{ContractColumns{}};
    const fs::path file = folder / "NSE.csv";
    EXPECT_EQ(files.table(file), nullptr);

    platform::writeFileAtomically(file,
                                  std::string(kHeader) + "NSE,26000,1,X,Nifty 50,INDEX,0.05\n");
    auto first = files.table(file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tokenOf(first->findIndex("NIFTY 50")), "26000");
    EXPECT_EQ(files.table(file), first);  // unchanged: the parsed copy is reused

    // Replaced by another program with a file of the same size.
    platform::writeFileAtomically(file,
                                  std::string(kHeader) + "NSE,26001,1,X,Nifty 50,INDEX,0.05\n");
    EXPECT_EQ(tokenOf(files.table(file)->findIndex("NIFTY 50")), "26001");

    // Rewritten in place, same size.
    auto before = files.table(file);
    // A rewrite within one tick of the file's timestamp, with the size equal, can look like no
    // change, so the file is written again until a new table comes back, at most 1000 times. Each
    // stream is a temporary that closes at the end of its statement, so the next look-up reads
    // complete text.
    for (int i = 0; i < 1000 && files.table(file) == before; ++i)
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << kHeader << "NSE,26002,1,X,Nifty 50,INDEX,0.05\n";
    EXPECT_EQ(tokenOf(files.table(file)->findIndex("NIFTY 50")), "26002");

    // A relative name finds the same file from its folder.
    auto cwd = fs::current_path();
    fs::current_path(folder);
    // Equal pointers show that both names lead to one parsed copy, not to two copies of equal
    // content.
    EXPECT_EQ(files.table("NSE.csv"), files.table(file));
    fs::current_path(cwd);

    fs::remove(file);
    EXPECT_EQ(files.table(file), nullptr);
}

TEST_F(ContractFilesTest, ForgetDropsTheParsedCopyAndBadFilesThrow) {
    ContractFiles files{ContractColumns{}};
    const fs::path file = folder / "NFO.csv";
    platform::writeFileAtomically(file, std::string(kHeader) + "NFO,1,1,X,Y,Z,0.05\n");
    auto first = files.table(file);
    files.forget(file);
    auto second = files.table(file);
    // The file did not change between the two calls, so the new pointer has to come from forget.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->size(), 1u);

    platform::writeFileAtomically(file, std::string(kHeader) + "\"unterminated\n");
    EXPECT_THROW(files.table(file), format::CsvError);
}

TEST_F(ContractFilesTest, DerivativeLookUpChecksInOrderAndAsksForTheExchangesFile) {
    ContractFiles files{ContractColumns{}};
    platform::writeFileAtomically(
        folder / "NFO.csv", std::string(kDerivativeHeader) +
                                "NFO,54957,75,NIFTY,NIFTY29MAY25C24800,2025-05-29,OPTIDX,CE,24800,"
                                "0.05\n");
    // CDS files are compared in "%d-%m-%Y".
    platform::writeFileAtomically(
        folder / "CDS.csv",
        std::string(kDerivativeHeader) +
            "CDS,1234,1,USDINR,USDINR29MAY25C85,29-05-2025,OPTCUR,CE,85,0.0025\n");
    std::vector<std::string> asked;
    auto tableOf = [&](const std::string& exchange, const fs::path& file) {
        // The look-up passes a bare name such as NFO.csv; the test joins it to its folder. The MCX
        // error thrown here must come back as the text of an ErrorResponse.
        asked.push_back(exchange + " " + file.string());
        if (exchange == "MCX")
            throw std::runtime_error("MCX.csv cannot be read");
        return files.table(folder / file);
    };
    struct Case {
        const char* exch;
        const char* symbol;
        const char* expiry;
        bool fut;
        long long strike;
        const char* found;  // the token, or the error's text
        bool asksForFile;
    };
    // Rows with several faults fix the order of the checks: exchange, then symbol, then date, all
    // before a file is asked for. A strike given for a future is reported after that. 2025-5-29 is
    // taken as a date and not as text, so it matches 2025-05-29 in NFO and 29-05-2025 in CDS.
    const Case cases[] = {
        {"NFO", "NIFTY", "2025-05-29", false, 24800, "54957", true},
        {"NFO", "NIFTY", "2025-5-29", false, 24800, "54957", true},
        {"CDS", "USDINR", "2025-05-29", false, 85, "1234", true},
        {"CDS", "USDINR", "2025-5-29", false, 85, "1234", true},
        {"NSE", "", "someday", false, 0, "Invalid exchange", false},
        {"NFO", "", "someday", false, 0, "Symbol is Null", false},
        {"NFO", "NIFTY", "29-05-2025", false, 0,
         "time data '29-05-2025' does not match format '%Y-%m-%d'", false},
        {"NFO", "NIFTY", "2025-02-30", false, 0, "day is out of range for month: '2025-02-30'",
         false},
        {"NFO", "NIFTY", "2025-05-29", true, 24800, "No strike price for future", true},
        {"BFO", "SENSEX", "2025-05-29", false, 0, "No such file: BFO.csv", true},
        {"MCX", "GOLD", "2025-05-29", true, 0, "MCX.csv cannot be read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exch) + " " + c.symbol + " " + c.expiry);
        asked.clear();
        LookupResult r =
            lookUpDerivative(c.exch, c.symbol, c.expiry, c.fut, c.strike, true, tableOf);
        EXPECT_EQ(std::holds_alternative<Instrument>(r) ? tokenOf(r) : errorOf(r), c.found);
        // A case that reaches the file asks once, with the exchange and its file name, for example
        // "NFO NFO.csv".
        EXPECT_EQ(asked, c.asksForFile
                             ? std::vector<std::string>{std::string(c.exch) + " " + c.exch + ".csv"}
                             : std::vector<std::string>{});
    }
}

// The file names are made once; the file itself is still looked at by every look-up.
TEST_F(ContractFilesTest, DerivativeLookUpSeesTheFileAsItIsNow) {
    ContractFiles files{ContractColumns{}};
    const InFolder inFolder(folder);
    // The tokens used are five digits long, so each version of the file has the same size and size
    // cannot reveal a change.
    auto text = [](const char* token) {
        return std::string(kDerivativeHeader) + "NFO," + token +
               ",75,NIFTY,NIFTY29MAY25C24800,2025-05-29,OPTIDX,CE,24800,0.05\n";
    };
    auto lookUp = [&] {
        return lookUpDerivative(
            "NFO", "NIFTY", "2025-05-29", false, 24800, true,
            [&](const std::string&, const fs::path& file) { return files.table(file); });
    };
    platform::writeFileAtomically("NFO.csv", text("54957"));
    EXPECT_EQ(tokenOf(lookUp()), "54957");

    // Renamed over by another program, same size.
    platform::writeFileAtomically("NFO.csv", text("54958"));
    EXPECT_EQ(tokenOf(lookUp()), "54958");

    // Rewritten in place, same size: seen once the file's time differs, at once where the file
    // system keeps nanoseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string token;
    // Each turn writes the file again to give it a newer time, then looks it up; the deadline ends
    // the loop if the change is not seen.
    do {
        std::ofstream("NFO.csv", std::ios::binary | std::ios::trunc) << text("54959");
        token = tokenOf(lookUp());
    } while (token != "54959" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(token, "54959");

    fs::remove("NFO.csv");
    EXPECT_EQ(errorOf(lookUp()), "No such file: NFO.csv");
    platform::writeFileAtomically("NFO.csv", text("54960"));
    EXPECT_EQ(tokenOf(lookUp()), "54960");
}
