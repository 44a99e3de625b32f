// The desk signed in to the paper broker as Flattrade: a refused step of the sign-in shown in red
// with nothing fetched, and a whole session whose output and files hold no secret.
#include <regex>

#include "PaperDesk.h"
#include "crypto/Digest.h"
#include "paper/DemoAccount.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

// TEST_F builds its fixture without arguments, so this class hands the broker's name to PaperDesk.
class FlattradeDesk : public PaperDesk {
  protected:
    FlattradeDesk() : PaperDesk("Flattrade") {}
};

TEST_F(FlattradeDesk, ARefusedStepShowsTheTextInRedAndFetchesNothing) {
    const Json down = {{"status", 502}, {"count", 1}};
    // The four refusals meet the same desk one after another, so the sign-in after the loop also
    // shows that a failed attempt leaves nothing behind that blocks a later one.
    for (const Json& fault :
         {Json{{"rest", {{"ftauth", down}}}}, Json{{"rest", {{"trade/apitoken", down}}}},
          Json{{"redirect_without_code", {{"count", 1}}}},
          Json{{"empty_token", {{"count", 1}, {"message", "Token not issued to this IP"}}}}}) {
        SCOPED_TRACE(fault.dump());
        paper.control().faults(fault);
        EXPECT_FALSE(desk->Login());
        // The empty token's own message is shown word for word; the other three refusals end in
        // the desk's general text.
        EXPECT_EQ(status(), fault.contains("empty_token") ? "Token not issued to this IP"
                                                          : "Error in login, please try again...");
        EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
        EXPECT_EQ(requestsOn("contracts"), 0u);
        EXPECT_FALSE(std::filesystem::exists(folders.paths.appFolder / "NFO.csv"));
        EXPECT_FALSE(desk->socket_opened.load());
        paper.control().clearFaults();
    }
    ASSERT_TRUE(signIn()) << status();
    EXPECT_TRUE(desk->socket_opened.load());
    EXPECT_TRUE(std::filesystem::exists(folders.paths.dayFolder / "NFO.csv"));
}

TEST_F(FlattradeDesk, ASessionsOutputAndFilesHoldNoSecretCodeOrToken) {
    // Capturing starts before the first sign-in, so the search covers what both sign-ins and the
    // trade between them print.
    CapturedOutput out;
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    startStrategy();
    limitOrders("5");
    ASSERT_TRUE(setOptionPrice(atm(), "CE", 100));
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; })) << status();
    restart();  // a second sign-in: the override retry
    ASSERT_TRUE(signIn()) << status();
    const std::string token = desk->strSessionID.value("token", "");
    // An empty token would be found at position 0 of every text, and holdsSecret would return it
    // before reaching the digest and the code. That empty string reads as "nothing found", so the
    // checks below would pass without having looked.
    ASSERT_FALSE(token.empty());

    std::string printed;
    for (const auto& line : out.lines())
        printed += line + "\n";
    const std::string digest = crypto::sha256Hex(paper::demo::kPassword);
    // The code's value is not at hand here, so it is searched for by its shape.
    const std::regex code("[0-9a-f]{32}\\.[0-9a-f]{32}");
    // Returns the first secret found rather than a flag, so that a failed comparison with ""
    // prints what leaked.
    auto holdsSecret = [&](const std::string& text, bool digestAllowed) {
        for (const std::string& secret :
             {std::string(paper::demo::kPassword), std::string(paper::demo::kApiSecret),
              std::string(paper::demo::kTotpSecret), token})
            if (text.find(secret) != std::string::npos)
                return secret;
        if (!digestAllowed && text.find(digest) != std::string::npos)
            return digest;
        std::smatch found;
        if (std::regex_search(text, found, code))
            return found.str();
        return std::string();
    };
    EXPECT_EQ(holdsSecret(printed, false), "") << printed;
    // Proves that the capture works: with nothing captured, the search above would pass on an
    // empty text.
    EXPECT_NE(printed.find("Logged in successfully"), std::string::npos) << printed;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folders.paths.appFolder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".csv")
            continue;
        // config.json keeps the password in its stored form, the digest, as the desk signs in
        // with it.
        EXPECT_EQ(holdsSecret(readFile(entry.path()), entry.path().filename() == "config.json"), "")
            << entry.path();
    }
}

}  // namespace
}  // namespace vexlo::test
