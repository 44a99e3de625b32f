// The look before sending and the pictures of the position, signed in to the paper broker: the
// order preview and the exit-all confirmation answered through the modal hook, each leg's own
// P&L, the Greeks strip, the payoff diagram and the day's P&L curve across a restart.
#include <QDialog>
#include <QMessageBox>

#include "PaperDesk.h"
#include "analytics/PnLCurveFile.h"
#include "charts/GreeksStrip.h"
#include "charts/PayoffChart.h"
#include "charts/PnLChart.h"
#include "desk/Arithmetic.h"
#include "desk/ModalHook.h"
#include "desk/OrderPreviewDialog.h"

namespace vexlo::test {
namespace {

// Sets the answerer for one test and takes it away after.
class Answers {
  public:
    // The answerer is set for the whole program, not for one desk, so it has to be taken back. The
    // tests' lambdas hold their locals by reference; declare an Answers after those locals, so
    // that it is destroyed before them.
    explicit Answers(ModalAnswerer answerer) { setModalAnswerer(std::move(answerer)); }
    ~Answers() { setModalAnswerer({}); }
};

// Signs in and starts the strategy with limit orders at the default 5 % buffer, which the expected
// order prices below rest on. The lot size and ATM are read once, after the ladder is up, so the
// expected strikes stay put if the ATM label moves later.
class DeskPictures : public PaperDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signIn()) << status();
        ASSERT_TRUE(chooseSymbol("NIFTY", 0));
        startStrategy();
        limitOrders();
        lot = desk->currentLotSize();
        a = atm();
    }
    // An iron fly on the grid at set prices: sold ATM straddle, bought wings 200 away.
    void ironFly() {
        const struct {
            const char* type;
            long long strike;
            double price;
        } legs[] = {{"CE Sell", a, 100},
                    {"PE Sell", a, 90},
                    {"CE Buy", a + 200, 30},
                    {"PE Buy", a - 200, 20}};
        for (int r = 0; r < 4; ++r) {
            // The row is filled first, as setRow waits for some non-zero price; only then is the
            // wanted price set and awaited.
            ASSERT_TRUE(setRow(r, legs[r].type, legs[r].strike, 2));
            // The first two characters of the type name the side: "CE Sell" gives "CE".
            paper.control().setPrice(
                "NFO", tradingSymbol(legs[r].strike, std::string(legs[r].type, 2)), legs[r].price);
            // The grid shows two decimals, so 100 is awaited as "100.00". Without this wait the
            // order prices could come from the price before.
            const QString shown = QString::number(legs[r].price, 'f', 2);
            ASSERT_TRUE(
                pumpUntil([&] { return table("tblPlaceOrderS1")->item(r, 4)->text() == shown; }));
        }
    }
    // Loads the saved settings and changes just these two, so the rest of the file is kept. A test
    // may call it with the desk already open, before the action it is meant to affect.
    void setDeskSettings(bool preview, bool confirm) {
        Settings s = Settings::load(folders.paths.appFolder);
        s.desk.order_preview = preview;
        s.desk.confirm_exit_all = confirm;
        s.save(folders.paths.appFolder);
    }
    long long lot = 0, a = 0;
};

TEST_F(DeskPictures, ThePreviewListsWhatExecuteSendsAndCancelSendsNothing) {
    ironFly();
    int asked = 0;
    QStringList shownRows;
    QString totals;
    int answer = QDialog::Rejected;
    // `answer` is captured by reference, so a test changes the reply between two dialogs without
    // setting a new answerer.
    Answers answers([&](QDialog& dialog) {
        ++asked;
        auto* legs = dialog.findChild<QTableWidget*>("tblOrderPreview");
        // A missing table leaves the list empty, and the comparison of rows then fails instead of
        // a null pointer being read.
        for (int r = 0; legs && r < legs->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < legs->columnCount(); ++c)
                cells << legs->item(r, c)->text();
            shownRows << cells.join('|');
        }
        if (auto* label = dialog.findChild<QLabel*>("lblPreviewTotals"))
            totals = label->text();
        return answer;
    });

    desk->execute_requested();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(brokerOrders().empty()) << brokerOrders().dump();
    EXPECT_EQ(status(), "Execute cancelled: nothing was sent");
    // Each leg is 2 lots. The 5 % buffer lowers a sell and raises a buy: 100 becomes 95.00 and 90
    // becomes 85.50, while 30 becomes 31.50 and 20 becomes 21.00.
    const QString units = QString::number(2 * lot);
    const QString k = QString::number(a);
    EXPECT_EQ(shownRows,
              (QStringList{"Sell|" + k + "|CE|2|" + units + "|95.00",
                           "Sell|" + k + "|PE|2|" + units + "|85.50",
                           "Buy|" + QString::number(a + 200) + "|CE|2|" + units + "|31.50",
                           "Buy|" + QString::number(a - 200) + "|PE|2|" + units + "|21.00"}));
    // In (95 + 85.5), out (31.5 + 21), each times 2 lots; the wings cap the loss at the width
    // less the net credit.
    const double in = 180.5 * 2 * lot, out = 52.5 * 2 * lot;
    // Per unit: the credit is 180.5 - 52.5 = 128, so a 200 wide wing leaves 200 - 128 = 72 at
    // risk.
    const double maxLoss = (200 - (180.5 - 52.5)) * 2 * lot;
    for (double amount : {in, out, in - out, maxLoss})
        EXPECT_TRUE(totals.contains(QString::fromStdString(indianMoney(amount))))
            << totals.toStdString() << " lacks " << indianMoney(amount);

    answer = QDialog::Accepted;
    desk->execute_requested();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(brokerOrders().size(), 4u);
}

TEST_F(DeskPictures, TheSettingsTurnThePreviewAndTheExitAllQuestionOff) {
    setDeskSettings(false, true);
    ironFly();
    int asked = 0;
    int answer = QMessageBox::Cancel;
    // With the preview off, the exit-all question is the one dialog expected here; a preview would
    // fail on its name.
    Answers answers([&](QDialog& dialog) {
        ++asked;
        EXPECT_EQ(dialog.objectName(), "dlgConfirmExitAll");
        return answer;
    });
    desk->execute_requested();
    EXPECT_EQ(brokerOrders().size(), 4u);
    // The exit works on positions, not on sent orders, so the polls must first bring all four legs
    // into the tables.
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2 && bought()->rowCount() == 2; }));
    EXPECT_EQ(asked, 0);

    desk->exit_all_requested();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(brokerOrders().size(), 4u);
    EXPECT_EQ(status(), "Exit all cancelled: nothing was sent");
    answer = QMessageBox::Yes;
    desk->exit_all_requested();
    EXPECT_EQ(brokerOrders().size(), 6u);  // the two sold legs; the hedges stay unticked

    setDeskSettings(false, false);
    const auto before = brokerOrders().size();
    // Once the sold legs are gone, the two bought wings are what is left to exit, hence exactly
    // two more orders below.
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    checkBox("chkExitSoldPositionS1")->setChecked(true);
    desk->exit_all_requested();
    EXPECT_EQ(asked, 2);  // not asked again
    EXPECT_EQ(brokerOrders().size(), before + 2);
}

TEST_F(DeskPictures, LegsShowTheirPnLAndGreeksAndThePayoffAndTheCurveOutliveARestart) {
    // No answerer is set in this test, so the preview has to be off for the orders to go straight
    // out.
    setDeskSettings(false, true);
    ironFly();
    desk->execute_requested();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2 && bought()->rowCount() == 2; }));
    // The sold CE at 80 gains 20 a unit; the bought CE wing at 25 loses 5 a unit.
    ASSERT_TRUE(setOptionPrice(a, "CE", 80));
    ASSERT_TRUE(setOptionPrice(a + 200, "CE", 25));
    // setOptionPrice waits for the desk's own price at most; the table cell may follow later, so
    // it is awaited separately.
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "80.00"));
    ASSERT_TRUE(shows(bought(), a + 200, "CE", "LTP", "25.00"));
    // The entry is read from the table, as the fill price is the broker's to decide. The bought
    // table heads its entry column "Sell Price" too.
    const std::string entryCE = cell(sold(), rowOf(sold(), a, "CE"), "Sell Price");
    const std::string entryWing = cell(bought(), rowOf(bought(), a + 200, "CE"), "Sell Price");
    // The strategy's P&L is worked out before the pictures are refreshed, as the wait below
    // compares the curve's last sample with its label.
    desk->update_strategyPL();
    desk->refresh_pictures();

    // A sold leg gains when the price falls, so it is entry less price; the bought wing is the
    // other way round.
    const double soldPL = (std::stod(entryCE) - 80) * 2 * lot;
    const double wingPL = (25 - std::stod(entryWing)) * 2 * lot;
    for (auto [text, pl] :
         {std::pair{cell(sold(), rowOf(sold(), a, "CE"), "P&L"), soldPL},
          std::pair{cell(bought(), rowOf(bought(), a + 200, "CE"), "P&L"), wingPL}}) {
        EXPECT_NEAR(std::stod(text), pl, 0.005) << text;
        // From the point to the end is three characters: "-12.50" has size 6 and its point at 3.
        EXPECT_EQ(text.size() - text.find('.'), 3u) << text << " has two decimals";
    }

    // The Greeks, the payoff and the day file's sample come from the pictures' worker.
    auto* greeks = form->findChild<charts::GreeksStrip*>("stripGreeksS1");
    ASSERT_NE(greeks, nullptr);
    auto* payoff = form->findChild<charts::PayoffChart*>("chartPayoffS1");
    ASSERT_NE(payoff, nullptr);
    // Reads the file anew on each call, so the wait sees what the worker has written since; an
    // empty file gives no value and the wait goes on.
    auto lastSample = [&] {
        const auto samples = analytics::PnLCurveFile(folders.paths.dayFolder).load();
        return samples.empty() ? std::optional<double>() : samples.back().pl;
    };
    ASSERT_TRUE(pumpUntil([&] {
        return greeks->texts().size() == 5 && payoff->caption().contains("Break-even") &&
               lastSample() &&
               std::abs(*lastSample() - label("lblStrategyPLS1")->text().toDouble()) < 0.005;
    })) << greeks->texts().join(" / ").toStdString()
        << "; " << payoff->caption().toStdString();
    // Indexing the first card is in range because the wait above required five texts.
    const QStringList cards = greeks->texts();
    EXPECT_TRUE(cards[0].startsWith("Net")) << cards[0].toStdString();
    EXPECT_TRUE(cards.join(' ').contains(QStringLiteral("%1 CE sold 2").arg(a)));

    // The bought wings cap the loss on both sides.
    EXPECT_FALSE(payoff->caption().contains("unlimited")) << payoff->caption().toStdString();

    // One sample a changed second; the file keeps them for the restart.
    const auto samples = analytics::PnLCurveFile(folders.paths.dayFolder).load();
    // The first sample is compared after the restart, so there must be one.
    ASSERT_FALSE(samples.empty());

    // The restart keeps the folders and the fixture's clock but destroys the form: `greeks` and
    // `payoff` dangle from here on, and the curve is looked up on the new form.
    restart();
    ASSERT_TRUE(signIn()) << status();
    auto* curve = form->findChild<charts::PnLChart*>("chartPnLS1");
    ASSERT_NE(curve, nullptr);
    // At least as many, since the new desk may already have added samples of its own.
    EXPECT_GE(curve->sampleCount(), static_cast<int>(samples.size()));
    // The same first sample shows that the day's file was carried on, not begun again.
    EXPECT_EQ(analytics::PnLCurveFile(folders.paths.dayFolder).load().front(), samples.front());
}

}  // namespace
}  // namespace vexlo::test
