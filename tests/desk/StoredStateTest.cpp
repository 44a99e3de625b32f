// What the desk keeps on disk, signed in to the paper broker: a copy cut short leaves the
// earlier one, a file that cannot be read is kept and named instead of being read as empty, and
// a secret that cannot be unprotected is never signed in with.
#include <QLineEdit>

#include "PaperDesk.h"
#include "crypto/Protect.h"
#include "format/JsonText.h"
#include "platform/AtomicFile.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The size of the day copy of NFO.csv written before its rename, and the crash at that moment.
std::uintmax_t g_copiedBytes = 0;
// Runs just before a save renames its temporary file. The prefix ends in a dot, so only
// temporaries of NFO.csv match and other saves go through. Throwing here stops the save with the
// temporary written and the target not yet replaced.
void crashBeforeNfoCopy(const fs::path& temporary) {
    if (temporary.filename().string().rfind("NFO.csv.", 0) != 0)
        return;
    g_copiedBytes = fs::file_size(temporary);
    throw std::runtime_error("killed during the copy");
}

bool statusIsRed(const QLabel* status) {
    return status->styleSheet().contains("Red", Qt::CaseInsensitive);
}

class StoredState : public PaperDesk {
  protected:
    // The hook is set through a free function, not held by the fixture, so it is cleared here too:
    // an ASSERT that fails returns from the test at once, and the hook would then still throw in
    // later tests.
    void TearDown() override {
        platform::setBeforeRenameHook(nullptr);
        PaperDesk::TearDown();
    }
    // Sorted because a directory iterator gives no fixed order.
    std::vector<std::string> dayFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folders.paths.dayFolder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StoredState, AContractCopyCutShortLeavesTheEarlierDayCopyWhole) {
    ASSERT_TRUE(signIn()) << status();
    const fs::path day = folders.paths.dayFolder / "NFO.csv";
    const std::string before = readFile(day);
    ASSERT_FALSE(before.empty());
    // The day copy had been made some other way, e.g. by an earlier sign-in on other masters.
    writeFile(day, before + "NFO,1,75,NIFTY,EARLIER,2026-02-24,OPTIDX,CE,1\n");
    // The added row makes the day copy differ from the master in the app folder, so the comparison
    // after the failed copy can tell an untouched file from a replaced one.
    const std::string earlier = readFile(day);

    // Set only after the sign-in, whose own saves must succeed.
    platform::setBeforeRenameHook(crashBeforeNfoCopy);
    CapturedOutput out;
    desk->download_contract_master();
    platform::setBeforeRenameHook(nullptr);

    const auto lines = out.lines();
    // The exception does not leave download_contract_master; it turns up as a printed line that
    // starts with the function's name.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Function: download_contract_master - ", 0) == 0 &&
               l.find("killed during the copy") != std::string::npos;
    })) << "the copy went around the atomic save";
    // Equal sizes show that the crash came after the last byte was written, so the rename was the
    // only step left.
    EXPECT_EQ(g_copiedBytes, fs::file_size(folders.paths.appFolder / "NFO.csv"))
        << "the new copy was whole before its rename";
    EXPECT_EQ(readFile(day), earlier);
    for (const std::string& name : dayFiles())
        EXPECT_FALSE(platform::isInterruptedSave(name)) << name;
}

TEST_F(StoredState, ATornSessionFileIsKeptAsideNamedInRedAndNotWrittenOver) {
    ASSERT_TRUE(signInAndStart()) << status();
    combo("cmbOrderTypeS1")->setCurrentText("Market");
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; })) << status();
    const fs::path orders = folders.paths.dayFolder / "Orderbook.json";
    const std::string whole = readFile(orders);
    // Half of a JSON object lacks its closing brace, so it cannot parse.
    const std::string torn = whole.substr(0, whole.size() / 2);
    writeFile(orders, torn);

    CapturedOutput out;
    restart();
    desk->report_stored_state();
    EXPECT_TRUE(desk->orderbook.empty());
    auto* statusLine = label("lblStatusS1");
    EXPECT_EQ(status().rfind("Orderbook.json cannot be read (", 0), 0u) << status();
    EXPECT_TRUE(statusIsRed(statusLine));
    EXPECT_EQ(eventsWith("Orderbook.json cannot be read").size(), 1u);
    const auto lines = out.lines();
    // Counts lines equal to the whole status text, so a second report of the same file would fail
    // here.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), status()), 1) << "in the log once";

    // Kept whole under its new name, and the day's next saves leave it alone.
    std::string aside;
    for (const std::string& name : dayFiles())
        if (name.rfind("Orderbook.unreadable-", 0) == 0)
            aside = name;
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(status().find("kept as " + aside), std::string::npos) << status();
    EXPECT_EQ(readFile(folders.paths.dayFolder / aside), torn);
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    ASSERT_TRUE(setRow(0, "PE Sell", atm(), 1));
    execute();
    ASSERT_TRUE(fs::exists(orders));
    // One entry, the put just sold: the new file starts from the empty order book and takes
    // nothing over from the torn one.
    EXPECT_EQ(format::parseJson(readFile(orders)).size(), 1u);
    EXPECT_EQ(readFile(folders.paths.dayFolder / aside), torn);
}

TEST_F(StoredState, ASecretThatCannotBeUnprotectedStopsLoginBeforeTheBroker) {
    const fs::path file = folders.paths.appFolder / "config.json";
    const Json good = format::parseJson(readFile(file));
    const fs::path otherKey = fs::path(folders.temp.path().toStdString()) / "other.key";
    // Each case names the config member to break, the start of the status it must produce, and a
    // function that turns the good stored text into a broken one.
    struct Case {
        const char* member;
        const char* named;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"APIKey", "The API key in config.json cannot be unprotected",
         [](std::string s) {
             // Changes one character in the middle and keeps the length. An A becomes B and
             // anything else becomes A, so the text always differs.
             char& c = s[s.size() / 2];
             c = c == 'A' ? 'B' : 'A';
             return s;
         }},
        {"APIKey", "The API key", [](std::string s) { return s.substr(0, s.size() - 3); }},
        {"totptoken", "The TOTP secret",
         [&](std::string) { return crypto::protect("JBSWY3DPEHPK3PXP", otherKey); }},
    };
    for (const Case& c : cases) {
        // Starts from the good config each time, so only one member is broken per case.
        Json damaged = good;
        damaged[c.member] = c.damage(good[c.member].get<std::string>());
        writeFile(file, format::toJsonText(damaged));
        // Capturing starts before the restart because the config is loaded during it.
        CapturedOutput out;
        restart();
        const auto lines = out.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Config loaded successfully"), 0)
            << c.member;
        EXPECT_EQ(status().rfind(c.named, 0), 0u) << status();
        EXPECT_NE(status().find("type it again in the config tab and save"), std::string::npos);
        EXPECT_TRUE(statusIsRed(label("lblStatusS1")));
        // The std::string makes this compare text; two const char pointers would compare
        // addresses.
        EXPECT_TRUE(
            lineEdit(c.member == std::string("APIKey") ? "txtAPIKeyConfig" : "txtTOTPTokenConfig")
                ->text()
                .isEmpty())
            << "what is not the secret is not shown for a save to protect again";

        EXPECT_FALSE(desk->Login());
        EXPECT_EQ(status().rfind(c.named, 0), 0u) << status();
        // No sign-in has succeeded earlier in this test, so the count must stay at zero through
        // all the cases.
        EXPECT_EQ(requestsTo("QuickAuth"), 0u) << c.member << ": signed in with a broken secret";
        EXPECT_FALSE(desk->broker);
    }
    // Mended, the same folder signs in.
    writeFile(file, format::toJsonText(good));
    // The same folder with only the config text put back, which shows that the refusals left
    // nothing behind that blocks a sign-in.
    restart();
    EXPECT_TRUE(signIn()) << status();
}

}  // namespace
}  // namespace vexlo::test
