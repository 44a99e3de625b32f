/*
 * Drives the main window, built from the real form in res, and checks its widgets, start-up order,
 * validators, signals, sign-in tickers, closing and layout. The fixture gives a test a fresh
 * window that takes over a FakeDesk, and keeps a plain pointer to that desk so the test can script
 * its answers and read the calls it recorded. Tests that need a working window call formLoad
 * first, then act through widgets looked up by object name. Ticker work and price messages come in
 * through the event loop, so those tests pump it until a condition holds or time runs out. The
 * closing tests build windows from edited, missing or broken form files in temporary folders.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValidator>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "FakeDesk.h"
#include "app/UI_Mainwindow.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo {
namespace {

using test::FakeDesk;
namespace fs = std::filesystem;

// The build must define VEXLO_SOURCE_DIR as a path; the real form is read from the res folder
// below it.
const fs::path kRes = fs::path(VEXLO_SOURCE_DIR) / "res";

// Runs the event loop until `done` holds or the deadline passes.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping a single event. The deadline is looked at between rounds, so a slow handler can push
    // the wait past ms.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Queued signals from the ticker threads run inside this call, on the calling thread.
        // Without it the condition could not change. The short sleep after it keeps the loop from
        // spinning at full speed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The order is part of the check: an entry's index is its column in both position tables. Counting
// from zero, "Move Closer" is column 13 and "Symbol" is column 20, a number the real-desk test
// below relies on.
const std::vector<const char*> kPositionHeaders = {"Strike",
                                                   "C/P",
                                                   "LOTs",
                                                   "Sell Price",
                                                   "LTP",
                                                   "P&L",
                                                   "MA Strike",
                                                   "MA LTP",
                                                   "MA LOTs",
                                                   "Move Away",
                                                   "MC Strike",
                                                   "MC LTP",
                                                   "MC LOTs",
                                                   "Move Closer",
                                                   "Exit LOTs",
                                                   "Exit",
                                                   "Add LOTs",
                                                   "Add",
                                                   "Leg SL",
                                                   "Action on SL",
                                                   "Symbol",
                                                   "Symbol MA",
                                                   "Symbol MC",
                                                   "SL Timer",
                                                   "SL Placed",
                                                   "Leg Target",
                                                   "Action on Target",
                                                   "Target Timer",
                                                   "Target Placed",
                                                   "Straddle LTP",
                                                   "Straddle SL",
                                                   "Action on Straddle SL",
                                                   "Straddle SL Timer",
                                                   "Straddle SL Placed"};

// Every widget the program touches, with its kind.
const std::vector<std::pair<const char*, const char*>> kWidgets = {
    {"cmbBrokerConfig", "QComboBox"},
    {"txtUserIDConfig", "QLineEdit"},
    {"txtAPIKeyConfig", "QLineEdit"},
    {"lblPasswordConfig", "QLabel"},
    {"txtPasswordConfig", "QLineEdit"},
    {"lblTOTPTokenConfig", "QLabel"},
    {"txtTOTPTokenConfig", "QLineEdit"},
    {"lblAPISecConfig", "QLabel"},
    {"txtAPISecConfig", "QLineEdit"},
    {"lblClientIDConfig", "QLabel"},
    {"txtClientIDConfig", "QLineEdit"},
    {"btnSaveConfig", "QPushButton"},
    {"btnLogin", "QPushButton"},
    {"lblTime", "QLabel"},
    {"lblStatusS1", "QLabel"},
    {"lblMarginAvailable", "QLabel"},
    {"cmbSymbolS1", "QComboBox"},
    {"cmbExpiryS1", "QComboBox"},
    {"lblSymbolLTPS1", "QLabel"},
    {"lblATMS1", "QLabel"},
    {"txtATMStraddleS1", "QLineEdit"},
    {"txtATMStraddleHighS1", "QLineEdit"},
    {"txtATMStraddleLowS1", "QLineEdit"},
    {"cmbStrikeDepth", "QComboBox"},
    {"btnResetStrikeDepth", "QPushButton"},
    {"txtDefaultLots", "QLineEdit"},
    {"tblPlaceOrderS1", "QTableWidget"},
    {"cmbOrderTypeS1", "QComboBox"},
    {"cmbProductS1", "QComboBox"},
    {"txtBufferS1", "QLineEdit"},
    {"btnStartStrategyS1", "QPushButton"},
    {"btnExecuteS1", "QPushButton"},
    {"btnExitAllS1", "QPushButton"},
    {"chkExitSoldPositionS1", "QCheckBox"},
    {"txtSLWaitTimeS1", "QLineEdit"},
    {"txtExitAboveS1", "QLineEdit"},
    {"chkExitTargetS1", "QCheckBox"},
    {"txtExitBelowS1", "QLineEdit"},
    {"chkExitSLS1", "QCheckBox"},
    {"lblStrategyPLS1", "QLabel"},
    {"lblBookedPL", "QLabel"},
    {"chkAutoLegSLSold", "QCheckBox"},
    {"txtAutoLegSLSold", "QLineEdit"},
    {"cmbAutoLegSLTypeSold", "QComboBox"},
    {"cmbAutoLegSLActionSold", "QComboBox"},
    {"chkAutoLegTrgSold", "QCheckBox"},
    {"txtAutoLegTrgSold", "QLineEdit"},
    {"cmbAutoLegTrgTypeSold", "QComboBox"},
    {"cmbAutoLegTrgActionSold", "QComboBox"},
    {"cmbAutoLegSLSoldStopMCStrike", "QComboBox"},
    {"chkAutoLegSLBuy", "QCheckBox"},
    {"txtAutoLegSLBuy", "QLineEdit"},
    {"cmbAutoLegSLTypeBuy", "QComboBox"},
    {"cmbAutoLegSLActionBuy", "QComboBox"},
    {"chkAutoLegTrgBuy", "QCheckBox"},
    {"txtAutoLegTrgBuy", "QLineEdit"},
    {"cmbAutoLegTrgTypeBuy", "QComboBox"},
    {"cmbAutoLegTrgActionBuy", "QComboBox"},
    {"tblSoldPositionsS1", "QTableWidget"},
    {"tblBuyPositionsS1", "QTableWidget"},
    {"tblBookedPositionsS1", "QTableWidget"},
    {"tblOrderbookS1", "QTableWidget"},
};

// Texts come out in display order, so comparing the result with a list checks the order of the
// entries as well as their presence.
QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QStringList headers(const QTableWidget* table) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem* item = table->horizontalHeaderItem(c);
        // A column without a header item gives a null pointer. An empty string stands in for it,
        // so later headers keep their positions in the list.
        out << (item ? item->text() : QString());
    }
    return out;
}

// A window on the real form with a recording desk.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The window is built before the desk is handed over, so construction has to work with no
        // desk set.
        window = std::make_unique<UI_Mainwindow>(kRes);
        auto fake = std::make_unique<FakeDesk>();
        // The pointer is taken before the move, because the unique_ptr is null afterwards.
        desk = fake.get();
        window->setDesk(std::move(fake));
    }
    // The type narrows the search: findChild matches objects of class T or derived from it, so
    // QWidget finds a widget of whatever kind by name. A failed lookup is recorded with the name
    // and null is returned, because an ASSERT cannot be used in a function that returns a value.
    template <class T>
    T* find(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Tests may reset or replace this window, for example to check its destruction or to build it
    // under another font.
    std::unique_ptr<UI_Mainwindow> window;
    // Not owned here. It points into the desk given to the current window, so it must not be used
    // once that window has been destroyed or replaced.
    FakeDesk* desk = nullptr;
};

TEST_F(WindowTest, FormHasEveryWidgetOnceWithItsKind) {
    for (const auto& [name, kind] : kWidgets) {
        SCOPED_TRACE(name);
        const auto found = window->findChildren<QWidget*>(QString::fromLatin1(name));
        // This has to be an ASSERT, since the next line reads the first element. A size of 2 would
        // mean a duplicated name, where a lookup by name could return the wrong widget.
        ASSERT_EQ(found.size(), 1);
        // The class name is compared exactly, so a widget of a derived class that has its own
        // meta-object would fail here although findChild accepts it.
        EXPECT_STREQ(found[0]->metaObject()->className(), kind);
    }
}

TEST_F(WindowTest, FormHasTheTablesAndTheComboItems) {
    // The lambda is called on the spot, so the list can be const although a loop fills it.
    const QStringList expected = [] {
        QStringList l;
        for (const char* h : kPositionHeaders)
            l << QString::fromLatin1(h);
        return l;
    }();
    EXPECT_EQ(headers(find<QTableWidget>("tblSoldPositionsS1")), expected);
    EXPECT_EQ(headers(find<QTableWidget>("tblBuyPositionsS1")), expected);
    auto* grid = find<QTableWidget>("tblPlaceOrderS1");
    EXPECT_EQ(grid->columnCount(), 6);
    // The order grid has a lower bound on its rows, while the column counts around it are exact.
    EXPECT_GE(grid->rowCount(), 10);
    EXPECT_EQ(find<QTableWidget>("tblBookedPositionsS1")->columnCount(), 4);
    EXPECT_EQ(find<QTableWidget>("tblOrderbookS1")->columnCount(), 8);

    EXPECT_EQ(items(find<QComboBox>("cmbBrokerConfig")),
              (QStringList{"Aliceblue", "Shoonya", "Flattrade", "Stocko"}));
    EXPECT_EQ(items(find<QComboBox>("cmbSymbolS1")),
              (QStringList{"NIFTY", "BANKNIFTY", "FINNIFTY", "MIDCPNIFTY", "SENSEX", "BANKEX"}));
    EXPECT_EQ(items(find<QComboBox>("cmbOrderTypeS1")), (QStringList{"Market", "Limit"}));
    EXPECT_EQ(items(find<QComboBox>("cmbProductS1")), (QStringList{"NRML", "MIS"}));
    const QStringList depths = items(find<QComboBox>("cmbStrikeDepth"));
    EXPECT_TRUE(depths.contains("20"));
    for (const char* name : {"cmbStrikeDepth", "cmbAutoLegSLSoldStopMCStrike"})
        for (const QString& item : items(find<QComboBox>(name))) {
            // toInt reports through this flag whether the whole text is an integer: "20" sets it
            // to true, "20%" to false.
            bool whole = false;
            item.toInt(&whole);
            EXPECT_TRUE(whole) << name << ": " << item.toStdString();
        }
    for (const char* side : {"Sold", "Buy"}) {
        for (const char* kind : {"SL", "Trg"}) {
            // The names are put together from the parts: "SL" and "Sold" give cmbAutoLegSLTypeSold
            // and cmbAutoLegSLActionSold, and the two loops cover four such pairs.
            const std::string type = std::string("cmbAutoLeg") + kind + "Type" + side;
            const std::string action = std::string("cmbAutoLeg") + kind + "Action" + side;
            const QStringList types = items(find<QComboBox>(type.c_str()));
            // Two types are required and one must be the percent sign; the text of the other is
            // left open.
            EXPECT_EQ(types.size(), 2) << type;
            EXPECT_TRUE(types.contains("%")) << type;
            // The second action depends on the kind: a stop loss offers "Move Away", a target
            // offers "Move Close". The order is checked too.
            const QStringList allowed = std::string(kind) == "SL"
                                            ? QStringList{"Exit Leg", "Move Away"}
                                            : QStringList{"Exit Leg", "Move Close"};
            EXPECT_EQ(items(find<QComboBox>(action.c_str())), allowed) << action;
        }
    }
}

TEST_F(WindowTest, ConfigWidgetsSitOnATabOfTheirOwn) {
    auto* tabs = find<QTabWidget>("tabMain");
    ASSERT_NE(tabs, nullptr);
    // Gives the index of the tab page that contains the widget at whatever depth, or -1 for a
    // widget outside the tabs.
    auto pageOf = [&](const char* name) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(find<QWidget>(name)))
                return i;
        return -1;
    };
    const int config = pageOf("cmbBrokerConfig");
    // Stops the test if the broker box is on no page. With -1 as the reference, Config widgets
    // placed outside the tabs would compare equal and pass.
    ASSERT_GE(config, 0);
    for (const auto& [name, kind] : kWidgets) {
        // The page is decided by the name: one containing "Config" belongs on the configuration
        // page, and other widgets may be anywhere else, outside the tabs included. A new entry in
        // kWidgets has to follow this naming.
        const bool isConfig = std::string(name).find("Config") != std::string::npos;
        if (isConfig)
            EXPECT_EQ(pageOf(name), config) << name;
        else
            EXPECT_NE(pageOf(name), config) << name;
    }
}

TEST_F(WindowTest, FormLoadRunsInOrderAndSetsTheWidgetsUp) {
    window->formLoad();
    // The whole log is compared, so an extra, missing or reordered desk call during loading fails
    // the test.
    const std::vector<std::string> expected = {
        "LoadConfig",
        "adjust_column_width:tblSoldPositionsS1",
        "adjust_column_width:tblBuyPositionsS1",
        "adjust_column_width:tblBookedPositionsS1",
        "adjust_column_width:tblOrderbookS1",
        "adjust_column_width:tblPlaceOrderS1",
        "update_PlaceOrder_window",
        "txtDefaultLots_Change:1",  // the grid starts with the lots the form's box shows
    };
    EXPECT_EQ(desk->calls(), expected);
    for (const char* name :
         {"txtPasswordConfig", "txtTOTPTokenConfig", "txtAPIKeyConfig", "txtAPISecConfig"})
        EXPECT_EQ(find<QLineEdit>(name)->echoMode(), QLineEdit::Password) << name;
    // isHidden is used because this window has not been shown. isVisible would be false for its
    // children whether or not they had been hidden on purpose.
    for (const char* name : {"lblPasswordConfig", "txtPasswordConfig", "lblTOTPTokenConfig",
                             "txtTOTPTokenConfig", "lblClientIDConfig", "txtClientIDConfig"})
        EXPECT_TRUE(find<QWidget>(name)->isHidden()) << name;
    EXPECT_EQ(find<QComboBox>("cmbStrikeDepth")->currentText(), "20");
}

TEST_F(WindowTest, ValidatorsTakeWhatTheDeskReadsWhateverTheLocale) {
    // A default-constructed QLocale is a copy of the current default, kept here so it can be put
    // back at the end.
    const QLocale saved;
    // Set before formLoad, so validators made there from the default locale would take the German
    // rules: "1,5" would be a number and "1.000" a grouped thousand. The cases below require both
    // to be refused.
    QLocale::setDefault(QLocale(QLocale::German));  // a comma for decimals
    window->formLoad();
    // The cases sit on the edges of the ranges: a buffer is a whole number from 1 to 100, so 0,
    // 101 and 2.5 fail. Amounts take two decimals at most, so 12.34 passes and 12.345 fails. An
    // exponent such as 1e3 is refused as well.
    const struct {
        const char* edit;
        const char* text;
        bool acceptable;
    } cases[] = {
        {"txtBufferS1", "1", true},
        {"txtBufferS1", "100", true},
        {"txtBufferS1", "0", false},
        {"txtBufferS1", "101", false},
        {"txtBufferS1", "2.5", false},
        {"txtDefaultLots", "100000000", true},
        {"txtDefaultLots", "100000001", false},
        {"txtDefaultLots", "1.000", false},
        {"txtSLWaitTimeS1", "60", true},
        {"txtSLWaitTimeS1", "61", false},
        {"txtExitAboveS1", "-100000000", true},
        {"txtExitAboveS1", "12.34", true},
        {"txtExitAboveS1", "12.345", false},
        {"txtExitAboveS1", "1,5", false},
        {"txtExitBelowS1", "-2500.5", true},
        {"txtExitBelowS1", "100000000.01", false},
        {"txtAutoLegSLSold", "100000", true},
        {"txtAutoLegTrgSold", "-100000.00", true},
        {"txtAutoLegSLBuy", "100000.01", false},
        {"txtAutoLegTrgBuy", "2.5", true},
        {"txtAutoLegTrgBuy", "1e3", false},
    };
    for (const auto& c : cases) {
        auto* edit = find<QLineEdit>(c.edit);
        // A field without a validator would crash the call below, so the test stops here and names
        // the field.
        ASSERT_NE(edit->validator(), nullptr) << c.edit;
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        // validate may also answer Intermediate, for text that could still become valid. That
        // counts as not acceptable here, the same as Invalid. The text and the position are passed
        // by reference, so both must be variables.
        const bool ok = edit->validator()->validate(text, pos) == QValidator::Acceptable;
        EXPECT_EQ(ok, c.acceptable) << c.edit << " \"" << c.text << "\"";
    }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(saved);
}

TEST_F(WindowTest, ButtonsAndSelectorsReachTheDesk) {
    window->formLoad();
    // Loading makes desk calls of its own. Their number is kept so that just the calls after this
    // point are compared.
    const auto before = desk->calls().size();
    find<QComboBox>("cmbBrokerConfig")->setCurrentText("Shoonya");
    const std::pair<const char*, const char*> texts[] = {
        {"txtUserIDConfig", "FA1234"},  {"txtAPIKeyConfig", "key"}, {"txtPasswordConfig", "pw"},
        {"txtTOTPTokenConfig", "TOTP"}, {"txtAPISecConfig", "sec"}, {"txtClientIDConfig", "C9"}};
    // Typing into these fields is expected to reach the desk in no call of its own; the texts show
    // up together in the single SaveConfig entry.
    for (const auto& [name, text] : texts)
        find<QLineEdit>(name)->setText(QString::fromLatin1(text));
    find<QPushButton>("btnSaveConfig")->click();
    find<QComboBox>("cmbStrikeDepth")->setCurrentText("15");
    // The changed depth and this press together are expected to leave one entry, with 15. A second
    // update from either of them would fail the comparison.
    find<QPushButton>("btnResetStrikeDepth")->click();
    find<QComboBox>("cmbSymbolS1")->setCurrentText("BANKNIFTY");
    // Adding the first item to an empty combo box also selects it, and that selection is what
    // reports the expiry to the desk.
    find<QComboBox>("cmbExpiryS1")->addItem("2026-02-24");
    find<QLineEdit>("txtDefaultLots")->setText("3");
    find<QPushButton>("btnStartStrategyS1")->click();
    find<QPushButton>("btnExecuteS1")->click();
    find<QPushButton>("btnExitAllS1")->click();

    // The log is held in one variable so that both iterators below come from the same container.
    const auto all = desk->calls();
    const std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
    const std::vector<std::string> expected = {
        "cmbBroker_changed:Shoonya",
        "SaveConfig:Shoonya|FA1234|key|pw|TOTP|sec|C9",
        "update_strikes_in_placeOrderWindow:15",
        "sybmbolS1_change:BANKNIFTY",
        "expiryS1_change:2026-02-24",
        "txtDefaultLots_Change:3",
        "start_Strtegy_clicked",
        "execute_clicked",
        "Exit_All",
    };
    EXPECT_EQ(got, expected);
}

TEST_F(WindowTest, KeysPressExecuteAndExitAllAndPickTheTabsAndTheTooltipsNameThem) {
    window->formLoad();
    window->show();
    QApplication::setActiveWindow(window.get());
    // Shortcuts need an active window. Without this wait the key presses could arrive too early
    // and be ignored.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* tabs = find<QTabWidget>("tabMain");
    const auto before = desk->calls().size();
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    const auto all = desk->calls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"execute_clicked", "Exit_All"}));
    // The loop runs from the last tab to the first, so a press has to move away from the tab
    // picked before it. For i = 2 the key is Alt+3 and the tooltip must end in "(Alt+3)". The
    // scheme has digits for nine tabs.
    for (int i = tabs->count() - 1; i >= 0; --i) {
        QTest::keyClick(window.get(), static_cast<Qt::Key>(Qt::Key_1 + i), Qt::AltModifier);
        EXPECT_EQ(tabs->currentIndex(), i);
        EXPECT_TRUE(tabs->tabToolTip(i).endsWith(QStringLiteral("(Alt+%1)").arg(i + 1)))
            << tabs->tabToolTip(i).toStdString();
    }
    EXPECT_TRUE(find<QPushButton>("btnExecuteS1")->toolTip().endsWith("(Ctrl+Return)"));
    EXPECT_TRUE(find<QPushButton>("btnExitAllS1")->toolTip().endsWith("(Ctrl+Shift+X)"));
    // A disabled button's key does nothing.
    find<QPushButton>("btnExecuteS1")->setEnabled(false);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    // The count is still the 1 from the first Ctrl+Return, so the second press added nothing.
    EXPECT_EQ(desk->count("execute_clicked"), 1);
}

TEST_F(WindowTest, ARefusedSignInStartsNothing) {
    window->formLoad();
    // The clock's text is kept to show later that no ticker has touched it.
    const QString clock = find<QLabel>("lblTime")->text();
    desk->loginAnswer = false;
    find<QPushButton>("btnLogin")->click();
    EXPECT_EQ(desk->count("Login"), 1);
    EXPECT_EQ(desk->count("after_login"), 0);
    EXPECT_TRUE(window->thread.empty());
    EXPECT_TRUE(find<QPushButton>("btnLogin")->isEnabled());
    // A ticker started by mistake would deliver its update through the event loop, so the loop
    // gets a turn before the clock is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>("lblTime")->text(), clock);
    // The trader may try again.
    find<QPushButton>("btnLogin")->click();
    EXPECT_EQ(desk->count("Login"), 2);
}

TEST_F(WindowTest, ASignInStartsFiveTickersAndTheirWork) {
    window->formLoad();
    // A short period lets three rounds of the handlers fit well inside the five-second wait.
    window->setTickerPeriod(std::chrono::milliseconds(50));
    desk->loginAnswer = true;
    bool tickersRanAtAfterLogin = false;
    // The state is recorded inside the callback because the order matters: all five tickers must
    // already be running when after_login is called. A check after the click could not tell which
    // came first.
    desk->onAfterLogin = [&] {
        tickersRanAtAfterLogin = window->thread.size() == 5;
        for (auto& [n, t] : window->thread)
            tickersRanAtAfterLogin = tickersRanAtAfterLogin && t->isRunning();
    };
    find<QPushButton>("btnLogin")->click();
    EXPECT_TRUE(tickersRanAtAfterLogin);
    std::vector<int> numbers;
    for (auto& [n, t] : window->thread)
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(find<QPushButton>("btnLogin")->isEnabled());

    // Each periodic handler runs, on the window's thread, and only from its own ticker: with
    // five tickers emitting every signal, a wrong connection would show as extra calls.
    ASSERT_TRUE(waitFor([&] {
        return desk->count("update_Orderbook") >= 3 && desk->count("Check_SL") >= 3 &&
               desk->count("unsubscribe_unwanted_strike") >= 3;
    }));
    // The clock is waited for separately, as the desk's counters say nothing about the label. The
    // pattern asks for two digits in each of three groups, as in 09:15:00.
    ASSERT_TRUE(waitFor([&] {
        return QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$")
            .match(find<QLabel>("lblTime")->text())
            .hasMatch();
    }));
    // Calls made on another thread are looked up under the same name with ":off-thread" added, and
    // there must be none.
    for (const char* call : {"update_Orderbook", "Check_SL", "unsubscribe_unwanted_strike"})
        EXPECT_EQ(desk->count(std::string(call) + ":off-thread"), 0) << call;
    const int orderbook = desk->count("update_Orderbook");
    const int checks = desk->count("Check_SL");
    // Both handlers run at the same pace, so their counts may differ by a round or two. If one of
    // them were wired to five tickers it would run five times as often, for example 15 against 3,
    // a gap of 12.
    EXPECT_LE(std::abs(orderbook - checks), 2);  // one ticker each, not five

    // A second press is impossible, and a direct call changes nothing.
    window->login();
    EXPECT_EQ(desk->count("Login"), 1);
}

// The status line follows the sign-in, and paper trading says so in the title and in a badge
// inside the status line that the desk's messages never replace.
TEST_F(WindowTest, TheStatusLineTellsSignInAndPaperTrading) {
    for (const bool paper : {false, true}) {
        // The fixture has already run this once. Calling it again replaces the window and the
        // desk, so the second round starts without the sign-in or title of the first.
        SetUp();
        if (paper)
            window->markPaperTrading("http://127.0.0.1:1/");
        window->formLoad();
        auto* status = find<QLabel>("lblStatusS1");
        // The lookup avoids the fixture's find, which would record a failure for a missing badge.
        // In the round without paper trading, missing is the right answer.
        auto* badge = window->findChild<QLabel*>("lblPaperTrading");
        EXPECT_EQ(window->windowTitle().endsWith(" - PAPER TRADING"), paper);
        ASSERT_EQ(badge != nullptr, paper);
        if (badge) {
            EXPECT_EQ(badge->parentWidget(), status);
            EXPECT_EQ(badge->text(), "PAPER TRADING");
            EXPECT_GT(status->indent(), badge->sizeHint().width());  // the text starts after it
        }

        find<QLineEdit>("txtUserIDConfig")->setText("PAPER01");
        desk->loginAnswer = true;
        find<QPushButton>("btnLogin")->click();
        // The desk's sign-in message is written to the same label that holds the badge. The badge
        // is a child widget, so setting the text leaves it in place.
        EXPECT_EQ(status->text(), "Signed in as PAPER01, the price stream is open");
        EXPECT_EQ(status->styleSheet(), "color: Green");
        // The sign-in started tickers, so the window is shut down before the next round replaces
        // it.
        window->shutdown();
    }
}

TEST_F(WindowTest, PriceMessagesCrossToTheWindowThreadThroughTickerTwo) {
    window->formLoad();
    desk->loginAnswer = true;
    const FeedMessage early = {{"tk", "26000"}, {"lp", "22000.5"}};
    // Joining at once makes sure the message was emitted before the sign-in. The full comparison
    // at the end would show it as an extra first entry if it had been kept.
    std::thread([&] { desk->emitFeed(early); }).join();  // before ticker 2: dropped
    find<QPushButton>("btnLogin")->click();
    std::vector<FeedMessage> sent;
    // This thread plays the part of the price socket. It alone writes to sent while it runs, and
    // the test reads the list after the join, so no lock is needed.
    std::thread socket([&] {
        for (int i = 0; i < 50; ++i) {
            FeedMessage m = {{"t", "tf"}, {"tk", "43210"}, {"lp", std::to_string(100 + i)}};
            sent.push_back(m);
            desk->emitFeed(m);
        }
    });
    // The window's thread is blocked here and handles no events, so the 50 messages have to wait
    // in its queue. An emit that waited for the window to answer would hang at this point.
    socket.join();
    // Waiting for at least as many lets the comparison below catch duplicates too.
    ASSERT_TRUE(waitFor([&] { return desk->feeds().size() >= sent.size(); }));
    EXPECT_EQ(desk->feeds(), sent);  // all of them, whole, in order
    EXPECT_TRUE(desk->feedsOnWindowThread());
}

TEST_F(WindowTest, ASignInIsNotEnteredTwiceAndAClosedWindowStartsNoTicker) {
    window->formLoad();
    desk->loginAnswer = true;
    int nested = 0;
    // This runs inside the outer login, before the desk has answered. The inner login must come
    // back without asking the desk again; otherwise this callback would be entered a second time
    // and nested would pass 1.
    desk->onLogin = [&] {
        // What a trader's click or a close could do while the sign-in pumps events.
        window->login();
        ++nested;
        window->close();
    };
    window->show();
    window->login();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(desk->count("Login"), 1);
    // The desk accepts the sign-in, yet the window was closed in the meantime, so the outer login
    // must neither start tickers nor call after_login.
    EXPECT_TRUE(window->thread.empty());
    EXPECT_EQ(desk->count("after_login"), 0);
}

TEST_F(WindowTest, ClosingStopsTheTickersPromptly) {
    window->formLoad();
    desk->loginAnswer = true;
    window->show();
    find<QPushButton>("btnLogin")->click();
    ASSERT_EQ(window->thread.size(), 5u);
    // Waiting for one check proves that the tickers are working and not just created before the
    // close is timed.
    ASSERT_TRUE(waitFor([&] { return desk->count("Check_SL") >= 1; }));
    QElapsedTimer timer;
    timer.start();
    window->close();
    EXPECT_LT(timer.elapsed(), 900);  // the one-second sleep is cut short
    // The tickers stay in the map after the close, so they can still be asked whether they have
    // finished.
    for (auto& [n, t] : window->thread)
        EXPECT_TRUE(t->isFinished()) << n;
    EXPECT_EQ(desk->count("close_websocket"), 1);
    // After the close, a late price message goes nowhere.
    const auto feeds = desk->feeds().size();
    // The join ends the emit before the events are pumped, so a message that had been queued would
    // be delivered, and counted, by the next line.
    std::thread([&] { desk->emitFeed(FeedMessage{{"tk", "1"}}); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(desk->feeds().size(), feeds);
    window.reset();  // destroying a closed window is fine too
}

// A 1366x768 screen leaves about 1366x690 to the window's contents on Windows (task bar, title
// bar). Everything the trader works with must show there without scrolling, in the desktop's
// usual 9-point font.
TEST_F(WindowTest, FitsASmallLaptopScreenWithoutScrolling) {
    const QFont saved = QApplication::font();
    // The font is set before the new window is built, so its size hints are measured with it. It
    // applies to the whole application and is put back at the end.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    // Replacing the window destroys the one from SetUp and the desk with it. The new window is
    // given no desk, so formLoad has to cope without one, and the fixture's desk pointer must not
    // be used from here on.
    window = std::make_unique<UI_Mainwindow>(kRes);
    window->formLoad();
    // A layout cannot shrink below this size, so the hint has to fit before it makes sense to
    // check single widgets at 1366 by 690.
    const QSize hint = window->minimumSizeHint();
    EXPECT_LE(hint.width(), 1366);
    EXPECT_LE(hint.height(), 690);
    window->resize(1366, 690);
    window->show();
    QCoreApplication::processEvents();
    const QRect inside = window->rect();
    for (const auto& [name, kind] : kWidgets) {
        if (std::string(name).find("Config") != std::string::npos)
            continue;  // the other tab
        QWidget* w = find<QWidget>(name);
        SCOPED_TRACE(name);
        ASSERT_TRUE(w->isVisible());
        // A widget's own position is relative to its parent. Mapping its corner to the window puts
        // nested widgets in the same coordinates as the window's rectangle.
        const QRect at(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(at))
            << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
        // Tables scroll their contents, so their size hints say nothing about clipped text. Other
        // widgets must get at least their minimum.
        if (!qobject_cast<QTableWidget*>(w)) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width());  // no clipped caption
            EXPECT_GE(w->height(), w->minimumSizeHint().height());
        }
    }
    auto* grid = find<QTableWidget>("tblPlaceOrderS1");
    const int lastRow = grid->rowCount() - 1;
    // The bottom edge of the last row must lie within the visible area, which means that no row
    // needs vertical scrolling.
    EXPECT_LE(grid->rowViewportPosition(lastRow) + grid->rowHeight(lastRow),
              grid->viewport()->height());
    // Five one-line events show whole at once.
    auto* events = find<QListWidget>("lstEventsS1");
    for (int i = 0; i < 5; ++i)
        events->addItem(QStringLiteral("10:15:0%1  Sent").arg(i));
    QCoreApplication::processEvents();
    EXPECT_LE(events->visualItemRect(events->item(4)).bottom(), events->viewport()->height())
        << events->viewport()->height();
    // The window goes before the old font returns, so it is not laid out once more for the change.
    window.reset();
    QApplication::setFont(saved);
}

// Counts the layout requests a widget receives.
class LayoutRequests : public QObject {
  public:
    // Installs itself as an event filter on the widget, so counting starts at construction and
    // ends when this object is destroyed.
    explicit LayoutRequests(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The comparison gives 1 for a layout request and 0 for other events.
        count += event->type() == QEvent::LayoutRequest;
        // Returning false passes the event on. Returning true would swallow the request and stop
        // the very layout work being measured.
        return false;
    }
};

// The figures that change many times a second: each new text repaints its label alone. A label
// that asked its layout again had the whole tab laid out and repainted at every price.
TEST_F(WindowTest, ChangingFiguresRepaintTheirLabelsWithoutLayingOutTheWindow) {
    window->formLoad();
    window->resize(1366, 740);
    window->show();
    const char* const figures[] = {"lblStrategyPLS1", "lblBookedPL", "lblTime", "lblSymbolLTPS1"};
    // A wide text comes first, so the labels grow to a width that the later texts, none longer
    // than its 12 characters, should fit into.
    for (const char* name : figures)
        find<QLabel>(name)->setText(QStringLiteral("-1,23,456.75"));
    // Pumps events, then tells whether every one of the four labels is at least as wide as its
    // text asks for.
    auto roomy = [&] {
        QCoreApplication::processEvents();
        for (const char* name : figures)
            if (find<QLabel>(name)->width() < find<QLabel>(name)->sizeHint().width())
                return false;
        return true;
    };
    ASSERT_TRUE(test::waitUntil(roomy));
    // The grown labels' layout passes, each posting the next up to the window.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::sendPostedEvents();
    // The counters are made after the layout has settled, so the requests caused by showing the
    // window and growing the labels are left out.
    LayoutRequests window_(find<QWidget>("centralwidget")), tab(find<QWidget>("tabStrategyS1"));
    for (const char* text : {"-1234.50", "0", "98,765.05", "12:05:59", "-1,23,456.70"}) {
        for (const char* name : figures)
            find<QLabel>(name)->setText(QString::fromLatin1(text));
        // Layout requests are posted events, so the loop has to run after each round of texts for
        // a request to arrive and be counted.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window_.count, 0);
    EXPECT_EQ(tab.count, 0);
    // A text wider than any before gets the room it needs.
    auto* pl = find<QLabel>("lblStrategyPLS1");
    // The opposite case: this text is longer than the earlier ones, so here a new layout is wanted
    // and the label must widen.
    pl->setText(QStringLiteral("-12,34,56,789.75 (after the exits)"));
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return pl->width() >= pl->sizeHint().width();
    })) << pl->width()
        << " " << pl->sizeHint().width();
}

TEST_F(WindowTest, AWideWindowShowsTheChartsBesideTheTablesAndANarrowOneOnTheirTab) {
    window->formLoad();
    auto* tabs = find<QTabWidget>("tabMain");
    auto* chartsTab = find<QWidget>("tabChartsS1");
    auto* payoff = find<QWidget>("grpPayoffS1");
    auto* curve = find<QWidget>("grpPnLCurveS1");
    auto* upper = find<QWidget>("splitUpperS1");
    auto* lower = find<QWidget>("paneLowerS1");
    window->show();
    const struct {
        QSize size;
        // True when the charts are expected next to the tables, false when they belong on their
        // own tab. The wide size comes twice so that the move is checked in both directions.
        bool beside;
    } cases[] = {{{1920, 1050}, true}, {{1366, 740}, false}, {{1920, 1050}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        window->resize(c.size);
        QCoreApplication::processEvents();
        EXPECT_EQ(tabs->isTabVisible(tabs->indexOf(chartsTab)), !c.beside);
        // The charts are the same widgets in both arrangements and change their parent. In the
        // wide case they sit inside the upper splitter, in the narrow one they do not.
        for (QWidget* chart : {payoff, curve})
            EXPECT_EQ(upper->isAncestorOf(chart), c.beside);
        EXPECT_EQ(payoff->isVisible(), c.beside);  // the strategy tab is the current one
        // The position tables above take the larger part of the height.
        EXPECT_GT(upper->height(), lower->height());
        EXPECT_GE(lower->height(), lower->minimumSizeHint().height());
    }
    // The hidden tab's key shows nothing; Config's still works.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The last size was the wide one, so the charts tab is hidden now and Alt+2 must leave the
    // strategy tab in front.
    QTest::keyClick(window.get(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(tabs->currentWidget()->objectName(), "tabStrategyS1");
    QTest::keyClick(window.get(), Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(tabs->currentWidget()->objectName(), "tabConfig");
}

// A copy of the real form with `edit` applied to its text, in a folder of its own.
fs::path editedForm(const QTemporaryDir& dir, const std::function<void(std::string&)>& edit) {
    // Binary mode on both sides keeps line endings as they are, so the copy differs from the
    // original in the edit alone.
    std::ifstream in(kRes / "Vexlo.ui", std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    edit(text);
    const fs::path res(dir.path().toStdString());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its folder is returned. The folder lasts as long as the caller's QTemporaryDir.
    std::ofstream(res / "Vexlo.ui", std::ios::binary) << text;
    return res;
}

TEST(WindowForm, AFormWithoutDepth20KeepsItsOwnSelection) {
    QTemporaryDir dir;
    // The search starts at the combo box's name, because "20" could also stand elsewhere in the
    // form. From the value it steps back to the opening item tag and forward past the closing one,
    // so the whole entry goes and the XML stays well formed.
    const fs::path res = editedForm(dir, [](std::string& text) {
        const auto combo = text.find("name=\"cmbStrikeDepth\"");
        const auto value = text.find("<string>20</string>", combo);
        const auto begin = text.rfind("<item>", value);
        const auto end = text.find("</item>", value) + std::string("</item>").size();
        ASSERT_TRUE(combo != std::string::npos && value != std::string::npos);
        text.erase(begin, end - begin);
    });
    UI_Mainwindow window(res);
    auto* depth = window.findChild<QComboBox*>("cmbStrikeDepth");
    ASSERT_NE(depth, nullptr);
    // Confirms that the edit took effect. If the entry were still there, the test would pass
    // without checking anything.
    ASSERT_EQ(depth->findText("20"), -1);
    // Read before formLoad, which selects "20" on the normal form and must leave the choice alone
    // here.
    const QString own = depth->currentText();
    window.formLoad();
    EXPECT_EQ(depth->currentText(), own);
}

TEST(WindowForm, AFormWithoutAPositionHeaderStillOpens) {
    QTemporaryDir dir;
    const fs::path res = editedForm(dir, [](std::string& text) {
        const auto at = text.find("<string>Move Closer</string>");
        ASSERT_NE(at, std::string::npos);
        // Just the header's text changes. The column stays, so the columns after it keep their
        // numbers.
        text.replace(at, std::string("<string>Move Closer</string>").size(),
                     "<string>Closer</string>");
    });
    // With the real desk, whose column map then lacks "Move Closer".
    QTemporaryDir app;
    const fs::path appFolder(app.path().toStdString());
    UI_Mainwindow window(res);
    window.setDesk(makeDesk(&window, {appFolder, appFolder / "day", fs::path(VEXLO_SOURCE_DIR)}));
    window.formLoad();
    window.show();
    EXPECT_TRUE(window.isVisible());
    auto* sold = window.findChild<QTableWidget*>("tblSoldPositionsS1");
    ASSERT_NE(sold, nullptr);
    // The renamed header is column 13. Set-up that gave up at the missing name would not reach
    // column 20 and would leave it showing.
    EXPECT_TRUE(sold->isColumnHidden(20));  // "Symbol": the columns after it are still set up
}

TEST(WindowForm, ABadFormFileSaysWhy) {
    QTemporaryDir dir;
    const fs::path res(dir.path().toStdString());
    try {
        UI_Mainwindow window(res);
        // Reached when the constructor did not throw, which is a failure because the folder is
        // still empty.
        ADD_FAILURE() << "a missing form loaded";
    } catch (const FormError& e) {
        // The message has to name the file, so that the user can tell what is missing.
        EXPECT_NE(std::string(e.what()).find("Vexlo.ui"), std::string::npos) << e.what();
    }
    // Now the file exists but breaks off inside a tag, so it can be opened and not parsed. That
    // must end in the same kind of exception as a missing file.
    std::ofstream(res / "Vexlo.ui") << "<ui version=\"4.0\"><widget class=";
    EXPECT_THROW(UI_Mainwindow window(res), FormError);
}

}  // namespace
}  // namespace vexlo
