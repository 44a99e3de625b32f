#include "brokers/noren/ContractConversion.h"
#include "brokers/noren/ContractFiles.h"

#include <gtest/gtest.h>

#include <fstream>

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

    format::CsvTable equity = format::CsvTable::parse(norenPayloadText("NSE_symbols.txt"));
    convertExpiryColumn(equity);
    EXPECT_FALSE(equity.hasColumn("Expiry Date"));
    EXPECT_FALSE(equity.hasColumn(""));
}

TEST(ContractConversion, UnreadableDateNamesTheRowAndEmptyCellsStay) {
    format::CsvTable table = format::CsvTable::parse(
        "Exchange,Token,Expiry,\nNFO,1,29-MAY-2025,\nNFO,2,,\nNFO,3,someday,\n");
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
    EXPECT_EQ(fine.cell(2, "Expiry Date"), "2025-06-05");
}

namespace {
class ContractFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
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

const char* kHeader = "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize\n";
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
    for (int i = 0; i < 1000 && files.table(file) == before; ++i)
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << kHeader << "NSE,26002,1,X,Nifty 50,INDEX,0.05\n";
    EXPECT_EQ(tokenOf(files.table(file)->findIndex("NIFTY 50")), "26002");

    // A relative name finds the same file from its folder.
    auto cwd = fs::current_path();
    fs::current_path(folder);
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
    EXPECT_NE(first, second);
    EXPECT_EQ(second->size(), 1u);

    platform::writeFileAtomically(file, std::string(kHeader) + "\"unterminated\n");
    EXPECT_THROW(files.table(file), format::CsvError);
}
