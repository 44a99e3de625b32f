/*
 * Checks that account files are parsed into accounts whose derived login values really work. The
 * first test parses two accounts, adds one to the harness's venue, signs in with it and uses the
 * session token to read its limits. The second feeds in malformed files and expects each to throw.
 */
#include <gtest/gtest.h>

#include "Harness.h"

namespace vexlo::paper {
namespace {

TEST(Accounts, LoadsOthersBesideTheDemo) {
    auto list = parseAccounts(R"({"accounts": [
        {"uid": "FA1", "password": "p1", "totp_secret": "GEZDGNBVGY3TQOJQ", "api_secret": "s1",
         "cash": 250000, "collateral": 50000, "name": "First"},
        {"uid": "FA2", "password_sha256": "ab", "totp_secret": "GEZDGNBVGY3TQOJQ", "api_secret": "s2"}]})");
    ASSERT_EQ(list.size(), 2u);
    // The file gives only uid and secrets; the rest is derived: "FA1" plus "_U" is the vendor
    // code, and the app key hash is taken over "FA1|s1".
    EXPECT_EQ(list[0].vendorCode, "FA1_U");
    EXPECT_EQ(list[0].passwordSha256, crypto::sha256Hex("p1"));
    EXPECT_EQ(list[0].appKeySha256, crypto::sha256Hex("FA1|s1"));
    EXPECT_EQ(list[0].cash, 250000);
    EXPECT_EQ(list[0].collateral, 50000);
    EXPECT_EQ(list[1].passwordSha256, "ab");
    // A bare array is accepted as well as an object with an "accounts" list.
    EXPECT_EQ(
        parseAccounts(R"([{"uid":"X","password":"p","totp_secret":"GEZDGNBVGY3TQOJQ"}])").size(),
        1u);

    // A loaded account signs in with its own credentials.
    testing::Harness h;
    h.state.venue.addAccount(list[0]);
    auto request = h.authRequest();
    request["uid"] = "FA1";
    request["pwd"] = crypto::sha256Hex("p1");
    request["factor2"] = crypto::totp("GEZDGNBVGY3TQOJQ", h.now);
    request["vc"] = "FA1_U";
    request["appkey"] = crypto::sha256Hex("FA1|s1");
    EXPECT_EQ(h.call("QuickAuth", request, "")["stat"], "Ok");
    std::string key = h.call("QuickAuth", request, "")["susertoken"];
    // The collateral of 50000 from the file comes back as text with two decimals.
    EXPECT_EQ(h.call("Limits", Json{{"uid", "FA1"}}, key)["collateral"], "50000.00");
}

TEST(Accounts, RefusesBrokenFiles) {
    // Not only bad JSON shapes: a missing uid, password or TOTP secret, an undecodable secret and
    // a numeric uid must also throw, not yield a half-filled account.
    for (const char* text : {"", "{}", "[1]", R"({"accounts": {}})",
                             R"([{"password":"p","totp_secret":"GEZDGNBVGY3TQOJQ"}])",
                             R"([{"uid":"X","totp_secret":"GEZDGNBVGY3TQOJQ"}])",
                             R"([{"uid":"X","password":"p","totp_secret":"not base32!"}])",
                             R"([{"uid":"X","password":"p"}])",
                             R"([{"uid":7,"password":"p","totp_secret":"GEZDGNBVGY3TQOJQ"}])"}) {
        EXPECT_ANY_THROW(parseAccounts(text)) << text;
    }
    EXPECT_THROW(loadAccounts("/nonexistent/accounts.json"), std::runtime_error);
}

}  // namespace
}  // namespace vexlo::paper
