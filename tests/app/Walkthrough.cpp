// vexlo-walkthrough: runs the real program in paper mode and goes through the README's
// walk-through as a trader would, pressing the window's own widgets, and saves a screenshot at
// each stage. It fails (exit code 1, the reason on standard error) when a step does not come
// about within its deadline, so it doubles as the end-to-end check of `vexlo --paper`.
//
//   vexlo-walkthrough OUT_FOLDER [BROKER]
//
// BROKER is the broker the paper broker plays and the desk signs in to (`vexlo --paper --broker`),
// Shoonya unless given. The app folder is OUT_FOLDER/app, made afresh, so the day folder's log of
// the session lies beside the pictures. Run it under a virtual X server (scripts/walkthrough).
// Stocko's sign-in needs chromium and chromium-driver: without them it exits with 77 (skipped).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/UI_Mainwindow.h"
#include "charts/PayoffChart.h"
#include "charts/PnLChart.h"
#include "desk/ModalHook.h"

namespace fs = std::filesystem;

namespace {

class StepFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// std::cout and std::cerr go to the log while the window runs; C's stdout stays the terminal.
void say(const std::string& line) {
    std::fprintf(stdout, "walkthrough: %s\n", line.c_str());
    std::fflush(stdout);
}

class Walk {
  public:
    Walk(vexlo::UI_Mainwindow& window, fs::path out) : w_(window), out_(std::move(out)) {}

    void run() {
        auto* login = find<QPushButton>("btnLogin");
        auto* status = find<QLabel>("lblStatusS1");
        require(w_.windowTitle().contains("PAPER"),
                "the window title says PAPER: " + w_.windowTitle().toStdString());
        require(find<QLabel>("lblPaperTrading")->isVisible(), "the PAPER TRADING badge shows");
        say("title '" + w_.windowTitle().toStdString() + "'");

        // 1. Login.
        settle(500);
        login->click();  // signs in, fetches the contract files, opens the stream
        require(!login->isEnabled(), "signed in: " + status->text().toStdString());

        // 2. NIFTY and the nearest expiry.
        auto* symbol = find<QComboBox>("cmbSymbolS1");
        auto* expiry = find<QComboBox>("cmbExpiryS1");
        if (symbol->currentText() != "NIFTY")
            symbol->setCurrentText("NIFTY");
        waitFor([&] { return expiry->count() > 0; }, 10, "the NIFTY expiries");
        if (expiry->currentIndex() != 0)
            expiry->setCurrentIndex(0);
        auto* grid = find<QTableWidget>("tblPlaceOrderS1");
        auto* atm = find<QLabel>("lblATMS1");
        waitFor(
            [&] {
                auto* strike = qobject_cast<QComboBox*>(grid->cellWidget(0, 2));
                return number(atm->text()) > 0 && strike && strike->count() > 0 &&
                       strike->currentText() == atm->text();
            },
            15, "the strike ladder around the ATM");
        waitFor([&] { return number(find<QLineEdit>("txtATMStraddleS1")->text()) > 0; }, 10,
                "the ATM straddle price");
        waitFor([&] { return find<QLabel>("lblTime")->text() != "--:--:--"; }, 5, "the clock");
        shot("1-signed-in.png");

        // 3. Start, then sell the CE and the PE at the ATM.
        find<QPushButton>("btnStartStrategyS1")->click();
        require(!symbol->isEnabled() && !expiry->isEnabled(), "the strategy started");
        const QString strike = atm->text();
        for (int row : {0, 1}) {
            qobject_cast<QComboBox*>(grid->cellWidget(row, 1))
                ->setCurrentText(row == 0 ? "CE Sell" : "PE Sell");
            qobject_cast<QComboBox*>(grid->cellWidget(row, 2))->setCurrentText(strike);
        }
        waitFor([&] { return cellNumber(grid, 0, 4) > 0 && cellNumber(grid, 1, 4) > 0; }, 10,
                "the grid's prices of the two legs");
        for (int row : {0, 1})
            grid->item(row, 0)->setCheckState(Qt::Checked);
        // Execute shows what it will send; the trader looks and presses Send.
        bool previewed = false;
        const auto before = vexlo::setModalAnswerer([&](QDialog& dialog) {
            auto* legs = dialog.findChild<QTableWidget*>("tblOrderPreview");
            previewed = dialog.objectName() == "dlgOrderPreview" && legs && legs->rowCount() == 2;
            shot("order-preview.png");
            return int(QDialog::Accepted);
        });
        QApplication::setActiveWindow(&w_);  // no window manager gives it the keys
        QTest::keyClick(&w_, Qt::Key_Return, Qt::ControlModifier);  // Execute's shortcut
        vexlo::setModalAnswerer(before);
        require(previewed, "Execute showed the preview of the two legs");

        // 4. The fills reach the sold table, with live prices and a moving P&L.
        auto* sold = find<QTableWidget>("tblSoldPositionsS1");
        const int ltp = column(sold, "LTP");
        waitFor(
            [&] {
                return sold->rowCount() == 2 && cellNumber(sold, 0, ltp) > 0 &&
                       cellNumber(sold, 1, ltp) > 0;
            },
            15, "two sold legs with prices");
        auto* strategyPL = find<QLabel>("lblStrategyPLS1");
        const QString firstPL = strategyPL->text();
        waitFor([&] { return strategyPL->text() != firstPL; }, 20, "the strategy P&L to move");

        // 5. A stop-loss on each leg: the CE's far away, the PE's below its price, so that the
        // risk monitor buys the PE back once the wait time has passed.
        const int legSL = column(sold, "Leg SL");
        const int cp = column(sold, "C/P");
        const int price = column(sold, "Sell Price");
        int ceRow = sold->item(0, cp)->text() == "CE" ? 0 : 1;
        const double cePrice = cellNumber(sold, ceRow, price);
        settle(1500);
        shot("2-legs-open.png");
        // The pictures of the position: its payoff and the P&L curve so far, beside the tables
        // on a wide screen, else on their own tab.
        auto* tabs = find<QTabWidget>("tabMain");
        auto* curve = find<vexlo::charts::PnLChart>("chartPnLS1");
        QApplication::setActiveWindow(&w_);
        if (!curve->isVisible()) {
            QTest::keyClick(&w_, Qt::Key_2, Qt::AltModifier);
            require(tabs->currentWidget()->objectName() == "tabChartsS1", "Alt+2 shows the charts");
        }
        require(curve->isVisible(), "the P&L curve is in view");
        waitFor([&] { return curve->sampleCount() >= 3; }, 10, "three seconds of the P&L curve");
        require(find<vexlo::charts::PayoffChart>("chartPayoffS1")->caption().contains("unlimited"),
                "the short straddle's loss is named unlimited");
        shot("payoff-and-pnl.png");
        QTest::keyClick(&w_, Qt::Key_1, Qt::AltModifier);
        type(sold, ceRow, legSL, QString::number(static_cast<long long>(std::ceil(cePrice * 2))));
        settle(1000);
        shot("3-leg-stop-loss.png");

        type(sold, 1 - ceRow, legSL, "1");
        auto* booked = find<QTableWidget>("tblBookedPositionsS1");
        waitFor([&] { return sold->rowCount() == 1 && booked->rowCount() == 1; }, 20,
                "the PE leg's stop-loss to buy it back and book it");
        require(sold->item(0, cp)->text() == "CE", "the CE leg stays open");
        sold->horizontalScrollBar()->setValue(0);  // back to the prices

        // 6. Exit All buys back the rest, once the trader says yes.
        const auto plain = vexlo::setModalAnswerer([](QDialog&) { return int(QMessageBox::Yes); });
        find<QPushButton>("btnExitAllS1")->click();
        vexlo::setModalAnswerer(plain);
        auto* orders = find<QTableWidget>("tblOrderbookS1");
        waitFor([&] { return sold->rowCount() == 0 && booked->rowCount() == 2; }, 20,
                "exit-all to close and book the CE leg");
        waitFor(
            [&] {
                if (orders->rowCount() != 4)
                    return false;
                // Each broker's own word: Stocko's and AliceBlue's are in lower case.
                for (int row = 0; row < 4; ++row)
                    if (!orders->item(row, 6) ||
                        orders->item(row, 6)->text().toUpper() != "COMPLETE")
                        return false;
                return true;
            },
            10, "four complete orders in the order book");
        double total = 0;
        for (int row = 0; row < booked->rowCount(); ++row)
            total += cellNumber(booked, row, 3);
        const double shown = number(find<QLabel>("lblBookedPL")->text());
        require(std::abs(total - shown) < 0.005, "the booked P&L " + std::to_string(shown) +
                                                     " is the booked table's sum " +
                                                     std::to_string(total));
        require(std::abs(number(strategyPL->text()) - shown) < 0.005,
                "with nothing open the strategy P&L equals the booked P&L");
        settle(1500);
        shot("4-after-exit-all.png");
        say("booked P&L " + find<QLabel>("lblBookedPL")->text().toStdString() + ", funds " +
            find<QLabel>("lblMarginAvailable")->text().toStdString());

        // 7. The risk rules open under the levels, every control whole, in view or scrolled to.
        auto* fold = find<QToolButton>("btnRiskRulesS1");
        auto* rules = find<QWidget>("wgtRiskRulesS1");
        fold->click();
        waitFor([&] { return rules->isVisible(); }, 5, "the risk rules to open");
        settle(500);
        shot("5-risk-rules-open.png");
        const QRect window = w_.rect();
        auto* levels = w_.findChild<QScrollArea*>(QStringLiteral("scrollLevelsS1"));
        for (QWidget* c : rules->findChildren<QWidget*>()) {
            if (!c->isVisible() || c->objectName().isEmpty() || c->objectName().startsWith("qt_"))
                continue;
            QWidget* view = &w_;
            if (levels) {
                levels->ensureWidgetVisible(c, 0, 2);
                view = levels->viewport();
            }
            QCoreApplication::processEvents();
            const QRect inView(view->mapTo(&w_, QPoint(0, 0)), view->size());
            const QRect at(c->mapTo(&w_, QPoint(0, 0)), c->size());
            require(window.contains(at) && inView.contains(at) &&
                        c->width() >= c->minimumSizeHint().width(),
                    c->objectName().toStdString() + " shows whole with the rules open (at " +
                        std::to_string(at.y()) + "+" + std::to_string(at.height()) + ", view " +
                        std::to_string(inView.y()) + "+" + std::to_string(inView.height()) +
                        ", width " + std::to_string(c->width()) + " of " +
                        std::to_string(c->minimumSizeHint().width()) + ")");
        }
        fold->click();
    }

  private:
    template <class T>
    T* find(const char* name) {
        T* found = w_.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            throw StepFailed(std::string("the window has no ") + name);
        return found;
    }

    static void require(bool ok, const std::string& what) {
        if (!ok)
            throw StepFailed("not so: " + what);
    }

    // Keeps the window's thread working (tickers, prices) until `done` or the deadline.
    void waitFor(const std::function<bool()>& done, int seconds, const std::string& what) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > seconds * 1000LL)
                throw StepFailed("waited " + std::to_string(seconds) + " s in vain for " + what +
                                 "; the status line reads '" +
                                 find<QLabel>("lblStatusS1")->text().toStdString() + "'");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        say(what);
    }

    // Lets the window paint and the prices tick for a while.
    void settle(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
    }

    static double number(const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        return ok ? value : std::nan("");
    }
    static double cellNumber(QTableWidget* table, int row, int col) {
        const QTableWidgetItem* item = table->item(row, col);
        return item ? number(item->text()) : std::nan("");
    }
    static int column(QTableWidget* table, const QString& header) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c) && table->horizontalHeaderItem(c)->text() == header)
                return c;
        throw StepFailed("the table " + table->objectName().toStdString() + " has no column " +
                         header.toStdString());
    }

    // Types into a row's line edit key by key, as the trader does (its validator applies).
    void type(QTableWidget* table, int row, int col, const QString& text) {
        auto* edit = qobject_cast<QLineEdit*>(table->cellWidget(row, col));
        if (!edit)
            throw StepFailed("no line edit in row " + std::to_string(row) + " of " +
                             table->objectName().toStdString());
        // The trader scrolls the wide table to the field first.
        table->scrollTo(table->model()->index(row, col), QAbstractItemView::PositionAtCenter);
        edit->clear();
        QTest::keyClicks(edit, text);
        require(edit->text() == text, "the field took '" + text.toStdString() + "'");
    }

    // The whole screen under an X server (popups included); the window alone otherwise.
    void shot(const std::string& name) {
        settle(300);
        QPixmap picture;
        if (QGuiApplication::platformName() == "xcb" && w_.screen())
            picture = w_.screen()->grabWindow(0);
        if (picture.isNull())
            picture = w_.grab();
        const fs::path file = out_ / name;
        if (!picture.save(QString::fromStdString(file.string()), "PNG"))
            throw StepFailed("cannot write " + file.string());
        say("saved " + file.string());
    }

    vexlo::UI_Mainwindow& w_;
    fs::path out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || std::string(argv[1]).starts_with("-")) {
        std::cerr << "usage: vexlo-walkthrough OUT_FOLDER [BROKER]\n";
        return 2;
    }
    const std::string broker = argc == 3 ? argv[2] : "Shoonya";
    if (broker == "Stocko" && QStandardPaths::findExecutable("chromedriver").isEmpty()) {
        say("skipped: Stocko signs in through Chromium, and chromedriver is not installed");
        return 77;
    }
    // A fresh app folder each time: a day folder left by an earlier walk would be restored.
    const fs::path out = fs::absolute(argv[1]);
    fs::remove_all(out / "app");
    fs::create_directories(out);
    const std::string appFolder = (out / "app").string();
    std::vector<std::string> args{argv[0], "--paper",      "--broker",
                                  broker,  "--app-folder", appFolder};
    std::vector<char*> argvOut;
    for (auto& a : args)
        argvOut.push_back(a.data());
    argvOut.push_back(nullptr);

    int result = 1;
    const int code = vexlo::runVexlo(
        static_cast<int>(args.size()), argvOut.data(),
        [&](vexlo::UI_Mainwindow& window, const fs::path&) {
            QTimer::singleShot(0, &window, [&window, &out, &result] {
                try {
                    Walk(window, out).run();
                    result = 0;
                } catch (const std::exception& e) {
                    std::cerr << "walkthrough: " << e.what() << std::endl;  // into the log
                    std::fprintf(stderr, "walkthrough: FAILED: %s\n", e.what());
                }
                window.close();
            });
        });
    if (code == 0 && result == 0)
        say("done, pictures in " + out.string());
    return code != 0 ? code : result;
}
