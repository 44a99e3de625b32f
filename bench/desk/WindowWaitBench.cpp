// How the real window fares while a broker route hangs. Runs the program in paper mode (the
// in-process paper broker, the real window and desk, shown offscreen), signs in, starts the
// strategy and then, through the paper broker's fault switch:
//  1. delays the order-book route by DELAY seconds, and sends an order two seconds into it;
//  2. delays the placement route by DELAY seconds (past the HTTP deadline) and presses Execute,
//     and Exit All two seconds later;
//  3. delays the placement route again, presses Execute and closes the window a second later.
// It asks the window for a frame every 16 ms and reports, for each of the first two, the
// longest gap between frames painted, the clock's ticks and what the orders did; for the third
// the time from the close to the end of the event loop and to the end of the program's run.
//
// Usage: bench_window_wait [DELAY seconds, default 35]   (QT_QPA_PLATFORM=offscreen without X)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/Application.h"
#include "app/UI_Mainwindow.h"
#include "brokers/Settings.h"
#include "net/HttpClient.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// std::cout goes to the program's log while it runs; C's stdout stays the terminal.
void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The frames the window paints, and the longest gap between them since begin().
class Frames : public QObject {
  public:
    explicit Frames(QWidget& window) : window_(window) {
        window.installEventFilter(this);
        ask_.setInterval(16);
        QObject::connect(&ask_, &QTimer::timeout, [this] { window_.update(); });
        ask_.start();
    }
    void begin() {
        start_ = last_ = Clock::now();
        longest_ = 0;
        count_ = 0;
    }
    // Up to now, so that a window painting nothing at the end counts too.
    double longestMs() const {
        return std::max(longest_,
                        std::chrono::duration<double, std::milli>(Clock::now() - last_).count());
    }
    long count() const { return count_; }
    double secondsSinceBegin() const { return msSince(start_) / 1000.0; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint) {
            const auto now = Clock::now();
            longest_ =
                std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
            ++count_;
        }
        return false;
    }

  private:
    QWidget& window_;
    QTimer ask_;
    Clock::time_point start_ = Clock::now(), last_ = Clock::now();
    double longest_ = 0;
    long count_ = 0;
};

// The paper broker's control, over its loopback HTTP.
class Control {
  public:
    explicit Control(const fs::path& appFolder) {
        const vexlo::Settings settings = vexlo::Settings::load(appFolder);
        const std::string rest = settings.endpoint("Shoonya", "rest");
        const auto host = rest.find('/', rest.find("//") + 2);
        base_ = rest.substr(0, host) + "/control/";
        vexlo::net::HttpClientOptions options;
        options.caFile = settings.ca_file;
        http_ = std::make_unique<vexlo::net::HttpClient>(options);
    }
    nlohmann::ordered_json call(
        const std::string& operation,
        const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
        const auto reply = http_->postJson(base_ + operation, args.dump());
        if (reply.status != 200)
            throw std::runtime_error("control " + operation + ": " + reply.body);
        return nlohmann::ordered_json::parse(reply.body);
    }
    std::size_t orders() { return call("state").at("orders").size(); }

  private:
    std::string base_;
    std::unique_ptr<vexlo::net::HttpClient> http_;
};

class Drive {
  public:
    Drive(vexlo::UI_Mainwindow& window, const fs::path& appFolder, int delaySeconds)
        : w_(window), control_(appFolder), delay_(delaySeconds), frames_(window) {}

    Clock::time_point closedAt;

    void run() {
        signInAndStart();
        orderBookDelayed();
        placementDelayed();
        closeDuringPlacement();
    }

  private:
    template <class T>
    T* find(const char* name) {
        T* found = w_.findChild<T*>(QString::fromUtf8(name));
        if (!found)
            throw std::runtime_error(std::string("no widget ") + name);
        return found;
    }
    std::string status() { return find<QLabel>("lblStatusS1")->text().toStdString(); }

    // Runs the window's events for `ms`, or until the program is closing.
    void runFor(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void waitFor(const std::function<bool()>& done, int seconds, const char* what) {
        const auto start = Clock::now();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done() || msSince(start) > seconds * 1000.0)
                loop.quit();
        });
        check.start(10);
        if (!done())
            loop.exec();
        if (!done())
            throw std::runtime_error(std::string("waited in vain for ") + what +
                                     "; status: " + status());
    }

    void signInAndStart() {
        runFor(300);
        find<QPushButton>("btnLogin")->click();
        if (find<QPushButton>("btnLogin")->isEnabled())
            throw std::runtime_error("sign-in failed: " + status());
        auto* symbol = find<QComboBox>("cmbSymbolS1");
        auto* expiry = find<QComboBox>("cmbExpiryS1");
        if (symbol->currentText() != "NIFTY")
            symbol->setCurrentText("NIFTY");
        waitFor([&] { return expiry->count() > 0; }, 10, "the expiries");
        grid_ = find<QTableWidget>("tblPlaceOrderS1");
        auto* atm = find<QLabel>("lblATMS1");
        waitFor(
            [&] {
                auto* strike = qobject_cast<QComboBox*>(grid_->cellWidget(0, 2));
                return atm->text().toDouble() > 0 && strike && strike->currentText() == atm->text();
            },
            15, "the ladder");
        find<QPushButton>("btnStartStrategyS1")->click();
        find<QComboBox>("cmbOrderTypeS1")->setCurrentText("Market");
    }

    // Ticks grid row 0 as `type` at the ATM once its price shows.
    void tickRow(const char* type) {
        auto* typeBox = qobject_cast<QComboBox*>(grid_->cellWidget(0, 1));
        typeBox->setCurrentText(QString::fromUtf8(type));
        waitFor(
            [&] {
                auto* ltp = grid_->item(0, 4);
                return ltp && ltp->text().toDouble() > 0;
            },
            10, "the row's price");
        grid_->item(0, 0)->setCheckState(Qt::Checked);
    }

    void report(const char* what, const std::string& more) {
        say(std::string(what) + ": " + std::to_string(frames_.count()) + " frames in " +
            std::to_string(frames_.secondsSinceBegin()) + " s, longest gap " +
            std::to_string(frames_.longestMs()) + " ms, clock ticks " + std::to_string(ticks_) +
            "; " + more);
    }

    // The clock label's changes from now on.
    void countTicks() {
        ticks_ = 0;
        clockText_ = find<QLabel>("lblTime")->text();
        if (clockWatch_.isActive())
            return;
        QObject::connect(&clockWatch_, &QTimer::timeout, [this] {
            const QString now = find<QLabel>("lblTime")->text();
            if (now != clockText_) {
                clockText_ = now;
                ++ticks_;
            }
        });
        clockWatch_.start(50);
    }

    void orderBookDelayed() {
        control_.call("faults", {{"rest", {{"OrderBook", {{"delay_ms", delay_ * 1000}}}}}});
        frames_.begin();
        countTicks();
        runFor(2000);
        tickRow("CE Sell");
        const std::size_t before = control_.orders();
        const auto sent = Clock::now();
        find<QPushButton>("btnExecuteS1")->click();
        const double answered = msSince(sent) / 1000.0;
        waitFor([&] { return control_.orders() > before; }, delay_ + 40, "the order at the broker");
        const double atBroker = msSince(sent) / 1000.0;
        runFor(std::max(0, delay_ * 1000 + 3000 - int(frames_.secondsSinceBegin() * 1000)));
        report("order book delayed",
               "an order sent 2 s in reached the broker after " + std::to_string(atBroker) +
                   " s, its answer was handled after " + std::to_string(answered) + " s");
        control_.call("faults/clear");
        runFor(2000);
    }

    void placementDelayed() {
        control_.call("faults",
                      {{"rest", {{"PlaceOrder", {{"delay_ms", delay_ * 1000}, {"count", 1}}}}}});
        tickRow("PE Sell");
        frames_.begin();
        countTicks();
        bool executing = true, exitAllDuring = false;
        QTimer::singleShot(2000, &w_, [&] {
            exitAllDuring = executing;
            find<QPushButton>("btnExitAllS1")->click();
        });
        const auto sent = Clock::now();
        find<QPushButton>("btnExecuteS1")->click();
        executing = false;
        const double waited = msSince(sent) / 1000.0;
        report("placement delayed", "Execute waited " + std::to_string(waited) +
                                        " s; Exit All pressed during it: " +
                                        (exitAllDuring ? "yes" : "no") + "; status: " + status());
        runFor(3000);
    }

    void closeDuringPlacement() {
        control_.call("faults",
                      {{"rest", {{"PlaceOrder", {{"delay_ms", delay_ * 1000}, {"count", 1}}}}}});
        tickRow("CE Sell");
        QTimer::singleShot(0, &w_, [this] { find<QPushButton>("btnExecuteS1")->click(); });
        QTimer::singleShot(1000, &w_, [this] {
            closedAt = Clock::now();
            w_.close();
        });
        runFor(delay_ * 1000 + 10000);
    }

    vexlo::UI_Mainwindow& w_;
    Control control_;
    int delay_;
    Frames frames_;
    QTableWidget* grid_ = nullptr;
    QTimer clockWatch_;
    QString clockText_;
    int ticks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int delay = argc > 1 ? std::atoi(argv[1]) : 35;
    if (delay <= 0) {
        std::fprintf(stderr, "usage: bench_window_wait [DELAY seconds]\n");
        return 2;
    }
    const fs::path appFolder = fs::temp_directory_path() / "vexlo-bench-window-wait";
    fs::remove_all(appFolder);
    fs::create_directories(appFolder);
    {
        // No preview or confirmation: the buttons send at once.
        vexlo::Settings settings = vexlo::Settings::load(appFolder);
        settings.desk.order_preview = false;
        settings.desk.confirm_exit_all = false;
        settings.save(appFolder);
    }
    std::vector<std::string> args{argv[0], "--paper", "--app-folder", appFolder.string()};
    std::vector<char*> argvOut;
    for (auto& a : args)
        argvOut.push_back(a.data());
    argvOut.push_back(nullptr);

    Clock::time_point closedAt{}, loopEnded{};
    int result = 1;
    const int code = vexlo::runVexlo(
        static_cast<int>(args.size()), argvOut.data(),
        [&](vexlo::UI_Mainwindow& window, const fs::path& folder) {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                             [&] { loopEnded = Clock::now(); });
            QTimer::singleShot(0, &window, [&window, folder, delay, &closedAt, &result] {
                try {
                    Drive drive(window, folder, delay);
                    drive.run();
                    closedAt = drive.closedAt;
                    result = 0;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "bench_window_wait: FAILED: %s\n", e.what());
                    window.close();
                }
            });
        });
    const auto ended = Clock::now();
    if (result == 0) {
        auto ms = [&](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - closedAt).count();
        };
        say("close during a delayed placement: event loop ended " + std::to_string(ms(loopEnded)) +
            " ms after the close, the program's run " + std::to_string(ms(ended)) + " ms after");
    }
    fs::remove_all(appFolder);
    return code != 0 ? code : result;
}
