/*
 * Gives each test its own broker state with the demo account added, and passes requests straight
 * to the front end's rest method. The helpers stack up: authRequest and order build JSON bodies,
 * call wraps a body in the jData and jKey envelope, and post hands the text over. A test that
 * needs a session calls login first and gives the returned key to call. Market, venue, counters
 * and recorded requests hang off state, where a test can set or inspect them between requests.
 */
#pragma once
// The paper broker's Noren front end without sockets: requests in, replies out, on a fixed
// trading day and a clock the test sets.

#include <string>
#include <string_view>

#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "paper/Accounts.h"
#include "paper/BrokerState.h"
#include "paper/DemoAccount.h"
#include "paper/noren/ContractFiles.h"
#include "paper/noren/NorenFrontEnd.h"

namespace vexlo::paper::testing {

inline std::chrono::sys_days testDay() {
    return parseIsoDate("2026-02-23");
}  // a Monday

struct Harness {
    // The member order matters: files takes state's universe and noren takes both state and files.
    // The clock lambda captures this, so a copied harness would go on reading the first one's now.
    SysTime now = fromIst(testDay(), std::chrono::hours(10));
    BrokerState state{ContractUniverse::forDay(testDay()), 1, true, [this] { return now; }};
    ContractFiles files{state.universe};
    NorenFrontEnd noren{state, files};

    Harness() { state.venue.addAccount(demoAccount()); }

    net::HttpReply post(const std::string& route, const std::string& body) {
        net::HttpRequest r;
        r.method = "POST";
        r.path = "/NorenWClientTP//" + route;
        r.target = r.path;
        r.body = body;
        r.remoteAddress = "127.0.0.1";
        return noren.rest(r);
    }
    Json call(const std::string& route, const Json& data, const std::string& key) {
        return Json::parse(post(route, "jData=" + data.dump() + "&jKey=" + key).body);
    }
    Json authRequest() const {
        Json j;
        j["source"] = "API";
        j["apkversion"] = "1.0.0";
        j["uid"] = demo::kUserId;
        j["pwd"] = crypto::sha256Hex(demo::kPassword);
        j["factor2"] = crypto::totp(demo::kTotpSecret, now);
        j["vc"] = demo::kVendorCode;
        j["appkey"] = crypto::sha256Hex(std::string(demo::kUserId) + "|" + demo::kApiSecret);
        j["imei"] = "uvy849";
        return j;
    }
    std::string login() {
        // A refused sign-in yields an empty key here, not a throw.
        auto reply = Json::parse(post("QuickAuth", "jData=" + authRequest().dump()).body);
        return reply.value("susertoken", std::string());
    }
    const Contract& option(const std::string& underlying, const std::string& expiry, double strike,
                           const std::string& side) const {
        // Strikes are compared exactly, which suits whole-number strikes. The result refers into
        // the universe, and a missing contract throws, which fails the test.
        for (const auto& c : state.universe->contracts()) {
            if (c.option() && c.optionType == side && c.strike == strike &&
                isoDate(c.expiry) == expiry &&
                state.universe->underlyings()[std::size_t(c.underlying)].name == underlying) {
                return c;
            }
        }
        throw std::runtime_error("no such option");
    }
    Json order(std::string_view tsym, const std::string& side, const std::string& qty,
               const std::string& type = "MKT", const std::string& prc = "0.0",
               const std::string& exch = "NFO") const {
        Json j;
        j["ordersource"] = "API";
        j["uid"] = demo::kUserId;
        j["actid"] = demo::kUserId;
        j["trantype"] = side;
        j["prd"] = "M";
        j["exch"] = exch;
        j["tsym"] = tsym;
        j["qty"] = qty;
        j["dscqty"] = qty;
        j["prctyp"] = type;
        j["prc"] = prc;
        // Stop orders must overwrite this, because None is refused as a trigger price.
        j["trgprc"] = "None";
        j["ret"] = "DAY";
        j["remarks"] = "S1";
        j["amo"] = false;
        return j;
    }
};

}  // namespace vexlo::paper::testing
