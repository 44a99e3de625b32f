// The sign-in, the masters, the price stream and the place-order grid against the paper broker,
// through the real Shoonya gateway over TLS on loopback.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "PaperDesk.h"
#include "format/CsvTable.h"

namespace vexlo::test {
namespace {

// The stream frames of `kind` ("t" subscribe, "u" unsubscribe) the broker received, in order,
// each as the set of its "EXCH|TOKEN" keys.
std::vector<std::set<std::string>> streamFrames(PaperControl& control, const std::string& kind) {
    std::vector<std::set<std::string>> out;
    const auto state = control.state();
    for (const auto& r : state.at("requests")) {
        if (r.at("channel") != "ws" || r.at("route") != kind)
            continue;
        const auto body = nlohmann::json::parse(r.at("body").get<std::string>());
        std::set<std::string> keys;
        std::string k = body.value("k", "");
        for (std::size_t at = 0; at <= k.size();) {
            const std::size_t hash = std::min(k.find('#', at), k.size());
            if (hash > at)
                keys.insert(k.substr(at, hash - at));
            at = hash + 1;
        }
        out.push_back(keys);
    }
    return out;
}

std::set<std::string> keysOf(const std::vector<Instrument>& list) {
    std::set<std::string> keys;
    for (const Instrument& i : list)
        keys.insert(i.exchange + "|" + i.token);
    return keys;
}

using DeskLogin = PaperDesk;

TEST_F(DeskLogin, RefusedSignInIsShownInRedAndFetchesNothing) {
    paper.control().faults(
        {{"refuse_logins", {{"count", 1}, {"message", "Invalid Input : Wrong Password"}}}});
    EXPECT_FALSE(desk->Login());
    EXPECT_EQ(status(), "Invalid Input : Wrong Password");
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_FALSE(std::filesystem::exists(folders.paths.appFolder / "NFO.csv"));
    EXPECT_FALSE(desk->socket_opened.load());
    EXPECT_FALSE(desk->symbolmaster);
}

TEST_F(DeskLogin, AFirstStartWithoutConfigurationAsksForIt) {
    closeDesk();
    std::filesystem::remove(folders.paths.appFolder / "config.json");
    form = loadForm();
    desk = std::make_unique<functions>(form.get(), folders.paths);
    desk->LoadConfig();
    EXPECT_FALSE(desk->Login());
    EXPECT_EQ(status(), "Login ID or API key not found, please update config tab");
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_TRUE(paper.control().state().at("sessions").empty());
}

TEST_F(DeskLogin, AStreamThatNeverOpensEndsTheLoginWithinTheWait) {
    Settings settings = Settings::load(folders.paths.appFolder);
    settings.endpoints["Shoonya"]["websocket"] = "wss://127.0.0.1:1/NorenWSTP/";
    settings.save(folders.paths.appFolder);
    desk->streamOpenWait = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(desk->Login());
    // Not held forever by a stream that never opens; the bound leaves room for a busy machine's
    // sign-in and masters before the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(status(), "The price stream did not open, please try Login again");
    EXPECT_TRUE(desk->symbolmaster) << "the masters were built before the wait";
}

TEST_F(DeskLogin, SignsInBuildsTheMastersAndRestoresTheDaysStrategy) {
    const std::vector<std::string> expiries = paper.control().expiries("NIFTY");
    ASSERT_GE(expiries.size(), 2u);
    closeDesk();
    writeFile(folders.paths.dayFolder / "KeyStrategy.json",
              R"({"S1": {"symbol": "NIFTY", "expiry": ")" + expiries[1] +
                  R"(", "start_time": "09:20:00"}})");
    openDesk();
    combo("cmbSymbolS1")->setCurrentText("BANKNIFTY");

    ASSERT_TRUE(signIn()) << status();
    EXPECT_EQ(std::filesystem::current_path(), folders.paths.appFolder);
    for (const char* file : {"NFO.csv", "NSE.csv", "BSE.csv", "BFO.csv", "SymbolMaster.csv"})
        EXPECT_TRUE(std::filesystem::exists(folders.paths.dayFolder / file)) << file;
    ASSERT_TRUE(desk->symbolmaster && desk->contractmaster_NFO && desk->contractmaster_BFO);
    const auto symbols = desk->symbolmaster->columnValues("SYMBOL");
    for (const char* s : {"NIFTY", "BANKNIFTY", "FINNIFTY", "MIDCPNIFTY", "SENSEX", "BANKEX"})
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), s), symbols.end()) << s;
    EXPECT_EQ(desk->get_ExpiryList("NIFTY"), expiries);
    EXPECT_EQ(label("lblMarginAvailable")->text().left(1), QString::fromUtf8("\u20b9"));

    // The started strategy's symbol and expiry, locked.
    EXPECT_EQ(symbolShown(), "NIFTY");
    EXPECT_EQ(combo("cmbExpiryS1")->currentText().toStdString(), expiries[1]);
    EXPECT_FALSE(combo("cmbSymbolS1")->isEnabled());
    EXPECT_FALSE(combo("cmbExpiryS1")->isEnabled());
    EXPECT_FALSE(button("btnStartStrategyS1")->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return atm() > 0 && ladderSize() == 40; }));
}

// The symbol change fills the expiries at once, subscribes the index, and builds the ladder
// around the ATM a second later, with the window running meanwhile.
TEST_F(DeskLogin, SymbolChangeFillsExpiriesSubscribesTheIndexAndBuildsTheLadderASecondLater) {
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(pumpUntil([&] { return atm() > 0 && ladderSize() > 0; }));
    const std::size_t before = streamFrames(paper.control(), "t").size();

    combo("cmbSymbolS1")->setCurrentText("BANKNIFTY");
    const auto changed = std::chrono::steady_clock::now();
    std::vector<std::string> shown;
    for (int i = 0; i < combo("cmbExpiryS1")->count(); ++i)
        shown.push_back(combo("cmbExpiryS1")->itemText(i).toStdString());
    EXPECT_EQ(shown, paper.control().expiries("BANKNIFTY"));
    {
        std::lock_guard guard(desk->subscribe_lock);
        ASSERT_EQ(desk->subscribe_list.size(), 1u) << "the old subscriptions are gone";
        EXPECT_EQ(desk->subscribe_list[0].exchange, "NSE");
    }

    // The ladder still holds NIFTY's strikes until the second has passed.
    const QString niftyStrike =
        qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2))->itemText(0);
    ASSERT_TRUE(pumpUntil([&] {
        auto* strikes = qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2));
        return strikes->count() > 0 && strikes->itemText(0) != niftyStrike;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(950));
    auto* strikes = qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2));
    EXPECT_EQ(strikes->currentText().toLongLong(), atm());
    EXPECT_EQ(atm() % 100, 0) << "BANKNIFTY's strikes are 100 apart";
    const double spot = paper.control().state().at("spots").at("BANKNIFTY").get<double>();
    EXPECT_LE(std::abs(double(atm()) - spot), 50.0);

    const auto frames = streamFrames(paper.control(), "t");
    ASSERT_GT(frames.size(), before);
    EXPECT_EQ(frames[before].size(), 1u) << "the index alone";
}

// An index price slower than the second the ladder waits (a loaded machine, a slow line): the
// ladder waits for it and is built around that symbol's ATM, never around the price of the
// symbol before.
TEST_F(DeskLogin, ASymbolsLadderWaitsForItsOwnIndexPrice) {
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(pumpUntil([&] { return atm() > 0 && ladderSize() > 0; }));
    const QString niftyStrike = firstStrike();
    // SENSEX's index prices (BSE) are held back on their way to the window.
    auto held = std::make_shared<std::atomic<bool>>(true);
    desk->setFeedEmitter([d = desk.get(), calls = feedCalls.get(), held](const FeedMessage& m) {
        if (held->load() && m.value("e", "") == "BSE")
            return;
        calls->post([d, m] { d->dispatch_feed(m); });
    });

    combo("cmbSymbolS1")->setCurrentText("SENSEX");
    // Past the second, by which the desk's timer has run.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    ASSERT_TRUE(pumpUntil([&] { return std::chrono::steady_clock::now() >= due; }));
    EXPECT_EQ(firstStrike().toStdString(), niftyStrike.toStdString())
        << "a ladder built around NIFTY's price";

    held->store(false);
    const double spot = paper.control().state().at("spots").at("SENSEX").get<double>() + 250;
    paper.control().setSpot("SENSEX", spot);
    ASSERT_TRUE(pumpUntil([&] { return firstStrike() != niftyStrike; }));
    EXPECT_LE(std::abs(double(atm()) - spot), 50.0);
    EXPECT_EQ(atm() % 100, 0);
    auto* strikes = qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2));
    EXPECT_EQ(strikes->currentText().toLongLong(), atm());
}

// The index moving the ATM subscribes the new ATM's call and put; the straddle is "NA" until
// both legs have a price, then their sum, with its high and low.
TEST_F(DeskLogin, TheIndexMovesTheAtmAndTheStraddleFollowsBothLegs) {
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    const long long first = atm();

    paper.control().setSpot("NIFTY", double(first) + 210);
    const long long moved = first + 200;
    ASSERT_TRUE(pumpUntil([&] { return atm() == moved; })) << atm();
    EXPECT_EQ(desk->optionsLTP.count(token(moved, "CE")), 1u);
    EXPECT_EQ(desk->optionsLTP.count(token(moved, "PE")), 1u);

    // A strike just subscribed has no straddle until both its legs have a price.
    const long long far = moved + 500;
    ASSERT_TRUE(desk->subscribe_symbol_options("NIFTY", "CE", std::to_string(far), expiry));
    EXPECT_EQ(desk->get_straddle_price(std::to_string(far)), "NA");
    ASSERT_TRUE(pumpUntil([&] { return desk->get_straddle_price(std::to_string(far)) != "NA"; }));
    const double sum = std::stod(desk->optionsLTP[token(far, "CE")].ltp) +
                       std::stod(desk->optionsLTP[token(far, "PE")].ltp);
    EXPECT_NEAR(std::stod(*desk->get_straddle_price(std::to_string(far))), sum, 0.005);

    // The ATM straddle box, its high and its low.
    auto straddleIs = [&](const char* text) {
        return pumpUntil([&] { return lineEdit("txtATMStraddleS1")->text() == text; });
    };
    paper.control().setPrice("NFO", tradingSymbol(moved, "CE"), 601.25);
    paper.control().setPrice("NFO", tradingSymbol(moved, "PE"), 598.5);
    ASSERT_TRUE(straddleIs("1199.75")) << lineEdit("txtATMStraddleS1")->text().toStdString();
    paper.control().setPrice("NFO", tradingSymbol(moved, "CE"), 611.25);
    ASSERT_TRUE(straddleIs("1209.75"));
    EXPECT_EQ(lineEdit("txtATMStraddleHighS1")->text(), "1209.75");
    paper.control().setPrice("NFO", tradingSymbol(moved, "CE"), 1.25);
    paper.control().setPrice("NFO", tradingSymbol(moved, "PE"), 0.5);
    ASSERT_TRUE(straddleIs("1.75"));
    EXPECT_EQ(lineEdit("txtATMStraddleLowS1")->text(), "1.75");
    EXPECT_EQ(lineEdit("txtATMStraddleHighS1")->text(), "1209.75");
}

// A grid row subscribes its strike's call and put and shows its option's price as the stream
// writes it; after a reconnection the whole list is renewed in one frame; the sweep drops
// unused strikes in one.
TEST_F(DeskLogin, GridRowsReconnectionAndTheSweep) {
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 1));
    const long long above = atm() + 50;
    ASSERT_TRUE(setRow(0, "PE Buy", above, 1));
    auto* grid = table("tblPlaceOrderS1");
    EXPECT_EQ(grid->item(0, 5)->text().toStdString(), token(above, "PE"));
    EXPECT_EQ(desk->optionsLTP.count(token(above, "CE")), 1u);
    paper.control().setPrice("NFO", tradingSymbol(above, "PE"), 101.5);
    ASSERT_TRUE(pumpUntil([&] { return grid->item(0, 4)->text() == "101.50"; }))
        << grid->item(0, 4)->text().toStdString() << " "
        << desk->optionsLTP[token(above, "PE")].ltp;

    std::set<std::string> wanted;
    {
        std::lock_guard guard(desk->subscribe_lock);
        wanted = keysOf(desk->subscribe_list);
    }
    ASSERT_GE(wanted.size(), 5u) << "index, ATM call and put, the row's call and put";
    const std::size_t before = streamFrames(paper.control(), "t").size();
    ASSERT_GE(paper.control().dropSockets(), 1);
    ASSERT_TRUE(waitUntil([&] { return streamFrames(paper.control(), "t").size() > before; }));
    EXPECT_EQ(streamFrames(paper.control(), "t")[before], wanted);
    paper.control().setPrice("NFO", tradingSymbol(above, "PE"), 104.25);
    ASSERT_TRUE(pumpUntil([&] { return grid->item(0, 4)->text() == "104.25"; }));

    // No row uses the strike any more: one unsubscribe frame with its call and put.
    const std::size_t unsubscribed = streamFrames(paper.control(), "u").size();
    qobject_cast<QComboBox*>(grid->cellWidget(0, 2))->setCurrentText(QString::number(atm()));
    desk->unsubscribe_unwanted_strike();
    // Frames leave through the stream's write queue: wait for it to reach the broker.
    ASSERT_TRUE(
        waitUntil([&] { return streamFrames(paper.control(), "u").size() > unsubscribed; }));
    const auto frames = streamFrames(paper.control(), "u");
    ASSERT_EQ(frames.size(), unsubscribed + 1);
    EXPECT_EQ(frames.back(),
              (std::set<std::string>{"NFO|" + token(above, "CE"), "NFO|" + token(above, "PE")}));
    EXPECT_EQ(desk->optionsLTP.count(token(above, "PE")), 0u);
    {
        std::lock_guard guard(desk->subscribe_lock);
        EXPECT_EQ(keysOf(desk->subscribe_list).count("NFO|" + token(above, "PE")), 0u);
    }

    // A second sweep has nothing to drop. A subscription sent after it is the fence: frames
    // arrive in the order sent.
    desk->unsubscribe_unwanted_strike();
    const std::size_t subscribed = streamFrames(paper.control(), "t").size();
    ASSERT_TRUE(desk->subscribe_symbol_options("NIFTY", "CE", std::to_string(atm() - 50), expiry));
    ASSERT_TRUE(waitUntil([&] { return streamFrames(paper.control(), "t").size() > subscribed; }));
    EXPECT_EQ(streamFrames(paper.control(), "u").size(), unsubscribed + 1);
}

// The broker falls silent with the socket up. In market hours, past the limit, the prices are
// shown stale, the risk monitor refuses to judge them and the stream is reopened with every
// subscription renewed; when prices come again all is as before. Outside market hours silence
// is normal.
TEST_F(DeskLogin, ASilentStreamIsShownStaleAndReopenedInMarketHours) {
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    const long long a = atm();
    ASSERT_TRUE(setRow(0, "CE Sell", a, 1));
    auto* grid = table("tblPlaceOrderS1");
    auto banner = [&] { return form->findChild<QLabel*>("lblRiskCannotJudge"); };
    auto greyed = [&] { return grid->item(0, 4)->foreground().color() == QColor(Qt::gray); };
    auto connections = [&] { return paper.control().state().at("counters").at("ws_connections"); };

    // 20:00 India time: silence is normal.
    using namespace std::chrono;
    const auto day = floor<days>(system_clock::now());
    clock.set(day + hours(20) - minutes(330));
    desk->check_feed();
    clock.advance(seconds(20));
    desk->check_feed();
    EXPECT_FALSE(desk->pricesStale());
    ASSERT_TRUE(banner());
    EXPECT_FALSE(banner()->isVisibleTo(form.get()));

    // 11:00 India time on a weekday, a fresh price, then 20 s of silence.
    auto weekday = day;
    while (!functions::marketOpen(weekday + hours(11) - minutes(330)))
        weekday += days(1);
    clock.set(weekday + hours(11) - minutes(330));
    paper.control().setPrice("NFO", tradingSymbol(a, "CE"), 120.0);
    ASSERT_TRUE(pumpUntil([&] { return grid->item(0, 4)->text() == "120.00"; }));
    desk->check_feed();
    EXPECT_FALSE(desk->pricesStale());
    const auto opened = connections();
    std::set<std::string> wanted;
    {
        std::lock_guard guard(desk->subscribe_lock);
        wanted = keysOf(desk->subscribe_list);
    }
    const std::size_t framesBefore = streamFrames(paper.control(), "t").size();

    CapturedOutput out;
    clock.advance(seconds(20));
    desk->check_feed();
    EXPECT_TRUE(desk->pricesStale());
    EXPECT_TRUE(banner()->isVisibleTo(form.get()));
    EXPECT_EQ(banner()->text(), "RISK MONITOR CANNOT JUDGE: prices are 20 s old");
    EXPECT_TRUE(greyed());
    EXPECT_EQ(status().rfind("Prices are stale: nothing received for 20 s", 0), 0u) << status();
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    // The risk monitor judges nothing: no counter moves.
    lineEdit("txtExitBelowS1")->setText("100000");
    checkBox("chkExitSLS1")->setChecked(true);
    desk->Check_SL();
    EXPECT_EQ(desk->SLTimerProfitBelow, 0);

    // Reopened: a new connection with every subscription renewed, and the broker speaks again.
    ASSERT_TRUE(waitUntil([&] { return connections() > opened; }));
    ASSERT_TRUE(
        waitUntil([&] { return streamFrames(paper.control(), "t").size() > framesBefore; }));
    EXPECT_EQ(streamFrames(paper.control(), "t")[framesBefore], wanted);
    paper.control().setPrice("NFO", tradingSymbol(a, "CE"), 121.0);
    ASSERT_TRUE(pumpUntil([&] { return grid->item(0, 4)->text() == "121.00"; }));
    desk->check_feed();
    EXPECT_FALSE(desk->pricesStale());
    EXPECT_FALSE(banner()->isVisibleTo(form.get()));
    EXPECT_FALSE(greyed());
    EXPECT_EQ(status(), "Prices are live again; the risk monitor judges them");
    desk->Check_SL();
    EXPECT_EQ(desk->SLTimerProfitBelow, 1);
    const auto lines = out.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("Price stream silent for 20 s: reopening");
                            }),
              1);
}

// SENSEX and BANKEX options are listed by the broker as BSXOPT and BKXOPT on BFO.
TEST_F(DeskLogin, SensexAndBankexTradeOnBfo) {
    ASSERT_TRUE(signIn()) << status();
    for (const char* symbol : {"SENSEX", "BANKEX"}) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(desk->get_ExpiryList(symbol), paper.control().expiries(symbol));
        ASSERT_TRUE(chooseSymbol(symbol, 0));
        EXPECT_EQ(atm() % 100, 0);
        ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
        EXPECT_EQ(table("tblPlaceOrderS1")->item(0, 5)->text().toStdString(), token(atm(), "CE"));
        std::lock_guard guard(desk->subscribe_lock);
        EXPECT_EQ(keysOf(desk->subscribe_list).count("BFO|" + token(atm(), "CE")), 1u);
    }
}

}  // namespace
}  // namespace vexlo::test
