/*
 * Feeds the desk small broker masters from a test folder and checks the symbol master built from
 * them and the look-ups around it. download_masterfiles takes the index options of NFO.csv and
 * BFO.csv, keeps one row for each distinct symbol, expiry and lot size, joins it with the index
 * parameters and writes SymbolMaster.csv. get_ExpiryList goes to the broker's files and needs no
 * build before it, while the spot and symbol names come from the built master, the spot name also
 * depending on the expiry shown in the form.
 */
#include <QComboBox>

#include "DeskFixture.h"
#include "brokers/stocko/StockoWire.h"
#include "format/CsvTable.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

// Index parameters as the installation ships them, in a start folder of the test's own.
const char* kParameters =
    "SYMBOL,SPOT,STEP,FO Exch,Freeze Qty\n"
    "NIFTY,NIFTY 50,50,NFO,1800\n"
    "BANKNIFTY,NIFTY BANK,100,NFO,900\n"
    "FINNIFTY,NIFTY FIN SERVICE,50,NFO,1800\n"
    "MIDCPNIFTY,NIFTY MIDCAP SELECT,25,NFO,2800\n"
    "SENSEX,SENSEX,100,BFO,1000\n"
    "BANKEX,BANKEX,100,BFO,900\n";

// A Noren-style NFO master: unsorted expiries, repeated kinds, a future, a stock option, two
// lot sizes for one NIFTY expiry and an index the parameters do not know.
const char* kNfo =
    "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry Date,Instrument,OptionType,StrikePrice\n"
    "NFO,43651,75,NIFTY,NIFTY11JAN24C22500,2024-01-11,OPTIDX,CE,22500\n"
    "NFO,43652,75,NIFTY,NIFTY11JAN24P22500,2024-01-11,OPTIDX,PE,22500\n"
    "NFO,43001,75,NIFTY,NIFTY04JAN24C22500,2024-01-04,OPTIDX,CE,22500\n"
    "NFO,35001,75,NIFTY,NIFTY25JAN24F,2024-01-25,FUTIDX,XX,0\n"
    "NFO,43653,50,NIFTY,NIFTY11JAN24C22550,2024-01-11,OPTIDX,CE,22550\n"
    "NFO,50001,15,BANKNIFTY,BANKNIFTY10JAN24C47400,2024-01-10,OPTIDX,CE,47400\n"
    "NFO,60001,1250,RELIANCE,RELIANCE25JAN24C2600,2024-01-25,OPTSTK,CE,2600\n"
    "NFO,70001,40,FINNIFTY,FINNIFTY09JAN24P21000,2024-01-09,OPTIDX,PE,21000\n"
    "NFO,80001,25,NIFTYNXT50,NIFTYNXT5025JAN24C60000,2024-01-25,OPTIDX,CE,60000\n";

// A BFO master naming its lot-size column Lotsize, with Shoonya's symbols for the two indices.
const char* kBfo =
    "Exchange,Token,Lotsize,Symbol,TradingSymbol,Expiry Date,Instrument,OptionType,StrikePrice\n"
    "BFO,90002,10,BSXOPT,SENSEX24119PE71000,2024-01-19,OPTIDX,PE,71000\n"
    "BFO,90001,10,BSXOPT,SENSEX24112CE71000,2024-01-12,OPTIDX,CE,71000\n"
    "BFO,91001,15,BKXOPT,BANKEX24115CE52000,2024-01-15,OPTIDX,CE,52000\n"
    "BFO,90003,10,BSXOPT,SENSEX24112PE71000,2024-01-12,OPTIDX,PE,71000\n";

class Masters : public ::testing::Test {
  protected:
    void SetUp() override {
        form = loadForm();
        ASSERT_TRUE(form);
        start = std::filesystem::path(folders.temp.path().toStdString()) / "start";
        writeFile(start / "res" / "SymbolMaster.csv", kParameters);
        folders.paths.startFolder = start;
        writeFile(folders.paths.dayFolder / "NFO.csv", kNfo);
        writeFile(folders.paths.dayFolder / "BFO.csv", kBfo);
        desk = std::make_unique<functions>(form.get(), folders.paths);
        // Set by hand, as no sign-in runs here. It decides under which names the SENSEX and BANKEX
        // contracts are looked for.
        desk->strBroker = "Shoonya";
        expiry = form->findChild<QComboBox*>("cmbExpiryS1");
    }
    // The first item added to an emptied combo box becomes the current one, so the date is the
    // shown expiry that the look-ups use.
    void selectExpiry(const char* date) {
        expiry->clear();
        expiry->addItem(date);
    }

    DeskFolders folders;
    std::filesystem::path start;
    // Declared before the desk and so destroyed after it, as the desk is given a raw pointer to
    // the form.
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
    QComboBox* expiry = nullptr;
};

TEST_F(Masters, SymbolMasterJoinsTheIndexOptionsWithTheirParameters) {
    CapturedOutput out;
    desk->download_masterfiles();
    EXPECT_EQ(out.lines(), std::vector<std::string>{});
    ASSERT_TRUE(desk->symbolmaster);
    // Rows keep the order in which the files first name them, so NIFTY's 11 January stands before
    // its 4 January. The call and put at 22500 fold into row 0, while the lot of 50 makes row 2.
    // The future and the stock option drop out, and NIFTYNXT50 stays with blank parameters. Freeze
    // Lots is Freeze Qty over LOT Size: 1800 / 75 = 24, 1800 / 50 = 36.
    EXPECT_EQ(readFile(folders.paths.dayFolder / "SymbolMaster.csv"),
              ",SYMBOL,Expiry Date,LOT Size,SPOT,STEP,FO Exch,Freeze Qty,Freeze Lots\n"
              "0,NIFTY,2024-01-11,75,NIFTY 50,50,NFO,1800,24\n"
              "1,NIFTY,2024-01-04,75,NIFTY 50,50,NFO,1800,24\n"
              "2,NIFTY,2024-01-11,50,NIFTY 50,50,NFO,1800,36\n"
              "3,BANKNIFTY,2024-01-10,15,NIFTY BANK,100,NFO,900,60\n"
              "4,FINNIFTY,2024-01-09,40,NIFTY FIN SERVICE,50,NFO,1800,45\n"
              "5,NIFTYNXT50,2024-01-25,25,,,,,\n"
              "6,SENSEX,2024-01-19,10,SENSEX,100,BFO,1000,100\n"
              "7,SENSEX,2024-01-12,10,SENSEX,100,BFO,1000,100\n"
              "8,BANKEX,2024-01-15,15,BANKEX,100,BFO,900,60\n");

    // The look-up rule takes the first row of symbol and shown expiry.
    selectExpiry("2024-01-11");
    // Rows 0 and 2 both fit, with lots of 75 and 50; row 0 wins.
    EXPECT_EQ(desk->symbolMasterValue("NIFTY", "LOT Size"), "75");
    EXPECT_EQ(desk->get_spot_name("NIFTY"), "NIFTY 50");
    selectExpiry("2024-01-12");
    EXPECT_EQ(desk->get_spot_name("SENSEX"), "SENSEX");
    EXPECT_EQ(desk->symbolMasterValue("SENSEX", "FO Exch"), "BFO");
    out.clear();
    EXPECT_EQ(desk->get_spot_name("NIFTY"), std::nullopt);  // no NIFTY row for that expiry
    selectExpiry("2024-01-25");
    EXPECT_EQ(desk->get_spot_name("NIFTYNXT50"), std::nullopt);  // empty SPOT
    ASSERT_EQ(out.lines().size(), 2u);
    EXPECT_EQ(out.lines()[0].rfind("Function: get_spot_name - ", 0), 0u);
    // On a blank cell symbolMasterValue throws, where get_spot_name prints a line and returns no
    // value.
    EXPECT_THROW(desk->symbolMasterValue("NIFTYNXT50", "STEP"), std::runtime_error);
}

TEST_F(Masters, LotsizeColumnGivesTheSameMasterAsLotSize) {
    desk->download_masterfiles();
    // A copy of the table itself, so the second build cannot change what it is compared with.
    const format::CsvTable first = *desk->symbolmaster;
    std::string renamed = kNfo;
    // The first match is in the header line. The two files swap spellings, so each is read once
    // with either one.
    renamed.replace(renamed.find("LotSize"), 7, "Lotsize");
    writeFile(folders.paths.dayFolder / "NFO.csv", renamed);
    std::string other = kBfo;
    other.replace(other.find("Lotsize"), 7, "LotSize");
    writeFile(folders.paths.dayFolder / "BFO.csv", other);
    desk->download_masterfiles();
    EXPECT_TRUE(*desk->symbolmaster == first);
}

TEST_F(Masters, AFailedBuildKeepsTheEarlierMaster) {
    desk->download_masterfiles();
    const auto earlier = desk->symbolmaster;
    // A master without the Instrument column cannot be filtered.
    writeFile(folders.paths.dayFolder / "NFO.csv",
              "Exchange,Token,Lotsize,Symbol,Expiry Date\nNFO,1,75,NIFTY,2024-01-11\n");
    CapturedOutput out;
    desk->download_masterfiles();
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Function: download_masterfiles - ", 0), 0u) << out.lines()[0];
    EXPECT_NE(out.lines()[0].find("Instrument"), std::string::npos) << out.lines()[0];
    // A failed build must leave neither an empty nor a half-built master, since the look-ups go on
    // using it.
    EXPECT_EQ(desk->symbolmaster, earlier);
}

TEST_F(Masters, ExpiryListsAreSortedDistinctAndUseShoonyasBfoSymbols) {
    using List = std::vector<std::string>;
    // The 25 January date comes from the future: this list, unlike the symbol master, is not
    // limited to options. The 11 January date stands in three NIFTY rows and appears once.
    EXPECT_EQ(desk->get_ExpiryList("NIFTY"), (List{"2024-01-04", "2024-01-11", "2024-01-25"}));
    EXPECT_EQ(desk->get_ExpiryList("BANKNIFTY"), (List{"2024-01-10"}));
    EXPECT_EQ(desk->get_ExpiryList("SENSEX"), (List{"2024-01-12", "2024-01-19"}));
    EXPECT_EQ(desk->get_ExpiryList("BANKEX"), (List{"2024-01-15"}));
    // An index without contracts gives an empty list, which is not a failure and differs from the
    // missing value below.
    EXPECT_EQ(desk->get_ExpiryList("MIDCPNIFTY"), (List{}));
    // Other brokers write the index names themselves.
    desk->strBroker = "Flattrade";
    // The file still says BSXOPT, which is now not tried, so no row matches.
    EXPECT_EQ(desk->get_ExpiryList("SENSEX"), (List{}));
    CapturedOutput out;
    // Refused although the NFO file has a RELIANCE row.
    EXPECT_EQ(desk->get_ExpiryList("RELIANCE"), std::nullopt);
    std::filesystem::remove(folders.paths.dayFolder / "NFO.csv");
    EXPECT_EQ(desk->get_ExpiryList("NIFTY"), std::nullopt);
    ASSERT_EQ(out.lines().size(), 2u);
    for (const auto& line : out.lines())
        EXPECT_EQ(line.rfind("Function: get_ExpiryList - ", 0), 0u);
}

TEST_F(Masters, SymbolNamesFromTheGatewaysIndexNames) {
    CapturedOutput out;
    EXPECT_EQ(desk->get_symbol_name("NIFTY 50"), std::nullopt);  // before any symbol master
    desk->download_masterfiles();
    // Matching ignores case and accepts the gateway's "Nifty Fin Services" for the parameters'
    // "NIFTY FIN SERVICE". NIFTYNXT50 has a blank SPOT and is found by its symbol.
    struct Case {
        const char *spot, *symbol;
    } cases[] = {{"Nifty 50", "NIFTY"},
                 {"Nifty Fin Services", "FINNIFTY"},
                 {"NIFTY FIN SERVICE", "FINNIFTY"},
                 {"Nifty Bank", "BANKNIFTY"},
                 {"SENSEX", "SENSEX"},
                 {"bankex", "BANKEX"},
                 {"NIFTYNXT50", "NIFTYNXT50"}};
    for (const auto& c : cases)
        EXPECT_EQ(desk->get_symbol_name(c.spot), c.symbol) << c.spot;
    EXPECT_EQ(desk->get_symbol_name("NIFTY MID SELECT"), std::nullopt);  // no MIDCPNIFTY options
    // One line from the call before the build and one from the name just above, so the seven
    // matches printed nothing.
    ASSERT_EQ(out.lines().size(), 2u);
    EXPECT_EQ(out.lines()[1].rfind("Function: get_symbol_name - ", 0), 0u);
}

// Stocko's files as its gateway writes them, from the broker's recorded JSON master and its
// Compact scrip file: no Instrument column of the broker's own, and SENSEX under its name.
TEST_F(Masters, StockoFilesGiveTheSymbolMasterItsNiftyAndSensexRows) {
    const std::string data = std::string(VEXLO_SOURCE_DIR) + "/tests/data/stocko/";
    format::CsvTable nfo =
        stocko::contractsFromJson(format::parseJson(readFile(data + "contracts_nfo.json")));
    // Must come before the file is written, as the desk reads the masters by its own column names.
    stocko::toDeskColumns(nfo);
    nfo.writeFile(folders.paths.dayFolder / "NFO.csv");
    format::CsvTable bfo =
        format::CsvTable::readFile(data + "CompactScrip.csv").rowsWhere("exchange", "BFO");
    stocko::toDeskColumns(bfo);
    bfo.writeFile(folders.paths.dayFolder / "BFO.csv");
    // Under "Shoonya" the desk would look for BSXOPT and miss the rows this file lists as SENSEX.
    desk->strBroker = "Stocko";

    desk->download_masterfiles();
    ASSERT_TRUE(desk->symbolmaster);
    // The lot sizes come from the recorded files, so Freeze Lots differ from those of the made-up
    // masters: BANKNIFTY 900 / 25 = 36, SENSEX 1000 / 20 = 50.
    EXPECT_EQ(readFile(folders.paths.dayFolder / "SymbolMaster.csv"),
              ",SYMBOL,Expiry Date,LOT Size,SPOT,STEP,FO Exch,Freeze Qty,Freeze Lots\n"
              "0,NIFTY,2021-12-23,75,NIFTY 50,50,NFO,1800,24\n"
              "1,BANKNIFTY,2023-01-19,25,NIFTY BANK,100,NFO,900,36\n"
              "2,SENSEX,2026-02-26,20,SENSEX,100,BFO,1000,50\n"
              "3,BANKEX,2026-02-26,30,BANKEX,100,BFO,900,30\n");
    selectExpiry("2026-02-26");
    EXPECT_EQ(desk->symbolMasterValue("SENSEX", "LOT Size"), "20");
    EXPECT_EQ(desk->get_ExpiryList("SENSEX"), std::vector<std::string>{"2026-02-26"});
}

}  // namespace
}  // namespace vexlo::test
