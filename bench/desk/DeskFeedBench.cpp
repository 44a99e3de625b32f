// How well the window's thread keeps up with the price stream. A producer thread plays the
// gateway's socket thread and hands price messages to the desk's feed_data; they cross to the
// window's thread through ticker 2's queued update_feed signal, as in the program, and land in the
// real form's tables through dispatch_feed: 10 grid rows and 20 position rows (10 sold, 10
// bought) built by add_row_table, the index label and the straddle boxes. Ticker 5's sweep runs
// alongside, as in the program.
//
// The runs:
//  1. flood: messages handed over as fast as the producer can; the rate the window's thread
//     absorbs them;
//  2. paced at 2,000 a second: the delay from the hand-off to the end of the message's dispatch,
//     when its cell holds the new text (every message's cell is read back to make sure), and to
//     the cell's next paint with it;
//  3. paced at 20,000 a second: the same, and the backlog (handed over, not yet dispatched)
//     sampled every 100 ms;
//  4. the flood again after 2,000 changes of the ATM strike have grown the subscription list.
//
// The window's thread is pinned to the first core the program may use and the producer to the
// second (Linux; `taskset -c a,b` chooses them). The window is
// shown (offscreen, in the program's style and with its table set-up), so its repaints are part
// of the window thread's work and are timed too, each widget's paints named with their time
// and the pixels they covered.
//
// Usage: bench_desk_feed [seconds per paced run, default 5] [messages flooded, default 200000]
//                        [nopictures: without the pictures | wide: with the charts in view]

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPaintEvent>
#include <QRegion>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QUiLoader>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <time.h>
#endif

#include "app/ThreadClass.h"
#include "app/WindowRoom.h"
#include "desk/formFunctions.h"

namespace {

using namespace vexlo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr long long kStep = 50;
constexpr long long kAtm = 22500;
constexpr const char* kExpiry = "2026-02-24";
const std::string kIndexToken = "26000";

// Tokens are the strike times 10 plus 1 for a call and 2 for a put.
std::string tokenOf(long long strike, bool call) {
    return std::to_string(strike * 10 + (call ? 1 : 2));
}

// The gateway as far as the desk's subscriptions need it; the stream itself is the producer.
class BenchGateway : public BrokerGateway {
  public:
    std::string brokerName() const override { return "Shoonya"; }
    const OrderCodes& codes() const override { return codes_; }
    void get_contract_master(const std::string&) override {}
    void start_websocket(StreamCallbacks) override {}
    void subscribe(const std::vector<Instrument>&) override {}
    void unsubscribe(const std::vector<Instrument>&) override {}
    LookupResult get_instrument_by_symbol(const std::string& exchange,
                                          const std::string&) override {
        return Instrument{exchange == "INDICES" ? "NSE" : exchange,
                          kIndexToken,
                          "Nifty 50",
                          "Nifty 50",
                          "",
                          std::nullopt,
                          "",
                          ""};
    }
    LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                        const std::string& expiry, bool, long long strike,
                                        bool is_CE) override {
        return Instrument{exch,   tokenOf(strike, is_CE),
                          symbol, symbol + std::to_string(strike) + (is_CE ? "CE" : "PE"),
                          expiry, 75,
                          "",     ""};
    }
    PlaceOrderResult place_order(const OrderRequest&) override { return std::nullopt; }
    std::optional<std::vector<OrderRecord>> order_data() override { return std::nullopt; }
    Json get_balance() override { return Json::array(); }
    void close_websocket() override {}

  private:
    OrderCodes codes_;
};

// Contract masters of the served indices over many expiries, so that the symbol master has its
// usual size (NIFTY is not its first row).
void writeContracts(const fs::path& day) {
    std::ofstream nfo(day / "NFO.csv", std::ios::binary);
    nfo << "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry Date,Instrument,OptionType,"
           "StrikePrice,TickSize\n";
    int token = 40000;
    for (const char* symbol : {"BANKNIFTY", "FINNIFTY", "MIDCPNIFTY", "NIFTY"})
        for (int week = 0; week < 16; ++week) {
            char expiry[16];
            std::snprintf(expiry, sizeof expiry, "2026-%02d-%02d", 2 + week / 4,
                          week == 0 ? 24 : 1 + (week % 4) * 7);
            for (const char* side : {"CE", "PE"})
                nfo << "NFO," << token++ << ",75," << symbol << "," << symbol << expiry << side
                    << "," << expiry << ",OPTIDX," << side << ",22500,0.05\n";
        }
    std::ofstream bfo(day / "BFO.csv", std::ios::binary);
    bfo << "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry Date,Instrument,OptionType,"
           "StrikePrice,TickSize\n";
    for (const char* symbol : {"BSXOPT", "BKXOPT"})
        for (int week = 0; week < 8; ++week)
            bfo << "BFO," << token++ << ",20," << symbol << "," << symbol << week << ",2026-03-"
                << 10 + week << ",OPTIDX,CE,80000,0.05\n";
}

// Pins the calling thread to the n-th core the program may run on (0: the first), so that a
// `taskset` given to the program is kept: core numbers of their own would put the window's
// thread on a core the caller left to other work.
void pinTo(int nth) {
#ifdef __linux__
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            CPU_SET(0, &set);
        return set;
    }();
    int cpu = -1;
    for (int c = 0, seen = 0; c < CPU_SETSIZE && cpu < 0; ++c)
        if (CPU_ISSET(c, &allowed) && seen++ == nth)
            cpu = c;
    if (cpu < 0) {
        std::cerr << "fewer than " << nth + 1 << " cores to pin to; thread left unpinned\n";
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        std::cerr << "could not pin a thread to core " << cpu << "\n";
    else
        std::fprintf(stderr, "%s thread on core %d\n", nth == 0 ? "window" : "producer", cpu);
#else
    (void)nth;
#endif
}

// Where one token's price must show after its message: a table cell, a label, or (for an option
// that only feeds a straddle) its optionsLTP entry.
struct Probe {
    QTableWidget* table = nullptr;
    int row = 0, column = 0;
    QLabel* label = nullptr;
};

struct Rig {
    QTemporaryDir temp;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
    std::ostringstream deskOutput;
    std::streambuf* oldCout = nullptr;
    std::vector<std::string> tokens;  // every subscribed token, the index first
    std::map<std::string, Probe> probes;

    bool pictures = true;  // "nopictures" as the third argument leaves them out, for comparison
    // "wide": the window at 1920x1050, where the payoff and P&L charts sit beside the tables
    // and are redrawn on screen each second with the rest.
    bool wide = false;

    bool build() {
        const fs::path app = fs::path(temp.path().toStdString()) / "Vexlo";
        const fs::path day = app / "20-Feb-26";
        fs::create_directories(day);
        writeContracts(day);

        QUiLoader loader;
        QFile file(QStringLiteral(VEXLO_SOURCE_DIR "/res/Vexlo.ui"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        form.reset(qobject_cast<QMainWindow*>(loader.load(&file)));
        if (!form)
            return false;
        oldCout = std::cout.rdbuf(deskOutput.rdbuf());
        // The desk's clock five days before the expiry, so that the pictures solve real
        // volatilities; the delays are timed on the steady clock.
        using namespace std::chrono;
        const auto fiveDaysBefore = sys_days{year{2026} / 2 / 19} + hours{4};
        desk = std::make_unique<functions>(form.get(), DeskPaths{app, day, VEXLO_SOURCE_DIR},
                                           [fiveDaysBefore] { return fiveDaysBefore; });
        desk->strBroker = "Shoonya";
        desk->broker = std::make_unique<BenchGateway>();
        desk->socket_opened = true;
        desk->download_masterfiles();
        if (!desk->symbolmaster)
            return false;
        // The window's own set-up of its tables (the position tables size their columns to
        // their contents, which every new cell text re-measures).
        for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1", "tblBookedPositionsS1",
                                 "tblOrderbookS1", "tblPlaceOrderS1"})
            desk->adjust_column_width(form->findChild<QTableWidget*>(name));

        // Signed in: the symbol and expiry chosen, the index subscribed, its first price sets
        // the ATM and subscribes its call and put; then the grid's ladder.
        auto* symbol = form->findChild<QComboBox*>("cmbSymbolS1");
        auto* expiry = form->findChild<QComboBox*>("cmbExpiryS1");
        if (symbol->findText("NIFTY") < 0)
            symbol->addItem("NIFTY");
        symbol->setCurrentText("NIFTY");
        expiry->clear();
        expiry->addItem(kExpiry);
        for (const char* box : {"txtATMStraddleS1", "txtATMStraddleHighS1", "txtATMStraddleLowS1"})
            form->findChild<QLineEdit*>(box)->setText("0");
        desk->subscribe_symbol("INDICES", "NIFTY");
        desk->dispatch_feed({{"t", "tf"}, {"tk", kIndexToken}, {"lp", "22510.35"}});
        desk->update_PlaceOrder_window();
        desk->update_strikes_in_placeOrderWindow(10);

        // Ten grid rows, each an option of its own around the ATM.
        auto* grid = form->findChild<QTableWidget*>("tblPlaceOrderS1");
        for (int row = 0; row < grid->rowCount(); ++row) {
            auto* type = qobject_cast<QComboBox*>(grid->cellWidget(row, 1));
            auto* strike = qobject_cast<QComboBox*>(grid->cellWidget(row, 2));
            strike->setCurrentText(QString::number(kAtm + (row / 2 - 2) * kStep));
            type->setCurrentIndex(1 + row % 4);
        }
        // Ten sold legs (CE and PE at five strikes) and ten bought hedges further out.
        auto* sold = form->findChild<QTableWidget*>("tblSoldPositionsS1");
        auto* bought = form->findChild<QTableWidget*>("tblBuyPositionsS1");
        for (int leg = 0; leg < 10; ++leg) {
            const bool call = leg % 2 == 0;
            const long long near = kAtm + (call ? 1 : -1) * (leg / 2) * kStep;
            const long long far = kAtm + (call ? 1 : -1) * (8 + leg / 2) * kStep;
            for (auto [table, strike, price] :
                 {std::tuple{sold, near, "120.5"}, std::tuple{bought, far, "12.25"}})
                desk->add_row_table(table, Json{{"strikePrice", std::to_string(strike)},
                                                {"optionType", call ? "CE" : "PE"},
                                                {"Qty", "150"},
                                                {"Avgprc", price},
                                                {"token", tokenOf(strike, call)}});
        }
        if (grid->rowCount() != 10 || sold->rowCount() != 10 || bought->rowCount() != 10)
            return false;

        // Where each token's price shows; the positions' LTP cells first, as they also move
        // the strategy's profit.
        tokens.push_back(kIndexToken);
        probes[kIndexToken].label = form->findChild<QLabel*>("lblSymbolLTPS1");
        auto probe = [&](QTableWidget* table, int row, int tokenColumn, int priceColumn) {
            const QTableWidgetItem* item = table->item(row, tokenColumn);
            if (item && !item->text().isEmpty())
                probes.try_emplace(item->text().toStdString(), Probe{table, row, priceColumn});
        };
        for (QTableWidget* table : {sold, bought})
            for (int row = 0; row < table->rowCount(); ++row) {
                probe(table, row, *desk->colSymbol, *desk->colLTP);
                probe(table, row, *desk->colSymbolMA, *desk->colMALTP);
                probe(table, row, *desk->colSymbolMC, *desk->colMCLTP);
            }
        for (int row = 0; row < grid->rowCount(); ++row)
            probe(grid, row, 5, 4);
        for (const auto& [token, option] : desk->optionsLTP) {
            probes.try_emplace(token);
            tokens.push_back(token);
        }
        // The window's room shared as in the program: on a laptop's screen, or a wide one.
        form->resize(wide ? QSize(1920, 1050) : QSize(1366, 740));
        WindowRoom::install(form.get());
        form->show();
        // The Greeks strip, each leg's P&L and the payoff and P&L curve refresh once a second
        // throughout, as after a sign-in.
        if (pictures)
            desk->start_pictures();
        QApplication::processEvents();
        return true;
    }

    // Whether the price of `message` is where it must show.
    bool shows(const std::string& token, const std::string& lp) const {
        const Probe& p = probes.at(token);
        if (p.label)
            return p.label->text().toStdString() == lp;
        if (p.table) {
            const QTableWidgetItem* item = p.table->item(p.row, p.column);
            return item && item->text().toStdString() == lp;
        }
        const auto entry = desk->optionsLTP.find(token);
        return entry != desk->optionsLTP.end() && entry->second.ltp == lp;
    }

    std::size_t subscriptions() {
        std::lock_guard guard(desk->subscribe_lock);
        return desk->subscribe_list.size();
    }

    ~Rig() {
        if (desk)
            desk->setFeedEmitter({});
        desk.reset();
        if (oldCout)
            std::cout.rdbuf(oldCout);
    }
};

// The stream of one run: every subscribed option in turn, with the index every 25 messages.
// Each price walks a tick or two at a time from a level of its own (options between 8 and 300
// rupees), as prices do from one message to the next; the index stays inside the ATM's band.
std::vector<FeedMessage> messages(const Rig& rig, std::size_t count) {
    std::vector<FeedMessage> out;
    out.reserve(count);
    std::mt19937 random(20260220);
    // -2, -1, +1 or +2 ticks, so that every message changes what it shows.
    std::uniform_int_distribution<int> pick(0, 3);
    auto step = [&](std::mt19937& g) { return std::array{-2, -1, 1, 2}[pick(g)]; };
    std::vector<long long> ticks;  // each option's price in ticks of 0.05
    for (std::size_t k = 1; k < rig.tokens.size(); ++k)
        ticks.push_back(160 + static_cast<long long>(k * 7919 % 5840));
    long long indexTicks = 450200;  // 22510.00
    std::size_t option = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char lp[32];
        std::string token;
        if (i % 25 == 0) {
            token = kIndexToken;
            indexTicks = std::clamp(indexTicks + step(random), 449820LL, 450480LL);
            std::snprintf(lp, sizeof lp, "%.2f", static_cast<double>(indexTicks) * 0.05);
        } else {
            const std::size_t k = option++ % ticks.size();
            token = rig.tokens[1 + k];
            ticks[k] = std::max(1LL, ticks[k] + step(random));
            std::snprintf(lp, sizeof lp, "%.2f", static_cast<double>(ticks[k]) * 0.05);
        }
        out.push_back({{"t", "tf"},
                       {"e", token == kIndexToken ? "NSE" : "NFO"},
                       {"tk", token},
                       {"lp", lp},
                       {"pc", "0.53"},
                       {"v", "123450"}});
    }
    return out;
}

// One widget's paints during a run.
struct TimedPainted {
    double ms = 0;
    long long pixels = 0;
    int count = 0;
};

struct Run {
    std::vector<Clock::time_point> handedAt, startAt, doneAt;
    // When the message's cell was next painted with its text; empty for a cell off the screen
    // or one that shows nowhere (an option that only feeds a straddle).
    std::vector<std::optional<Clock::time_point>> paintedAt;
    std::vector<std::size_t> backlogSamples;  // every 100 ms
    std::size_t wrongCells = 0;
    Clock::time_point firstHandOff, lastHandOff;
    std::vector<double> repaintMs;  // each repaint of the window during the run
    // Each stretch of the window thread's other work (repaints, tickers, the pictures) between
    // messages, in the thread's own CPU time, which the machine's other load does not inflate.
    std::vector<double> otherCpuMs;
    std::vector<std::pair<double, std::string>> longest;  // the longest of them, named
    std::map<std::string, TimedPainted> painted;
};

// The calling thread's CPU time in ms.
double threadCpuMs() {
#ifdef __linux__
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#else
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
#endif
}

// Times the window's repaints, which share its thread with the feed.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    struct Paint {
        Clock::time_point done;
        QRegion region;
    };
    std::vector<double>* repaints = nullptr;
    // The paints of the watched widgets, each when it ended.
    std::map<const QObject*, std::vector<Paint>>* paints = nullptr;
    // Events to any receiver but `feed` are timed into `other` (outermost ones only).
    const QObject* feed = nullptr;
    std::vector<double>* other = nullptr;
    std::vector<std::pair<double, std::string>>* longest = nullptr;
    // Each widget's paints during a run: their CPU time and the pixels they covered.
    std::map<std::string, TimedPainted>* painted = nullptr;
    int depth = 0;

    static std::string nameOf(const QObject* widget) {
        std::string name = widget->metaObject()->className();
        for (const QObject* o = widget; o; o = o->parent())
            if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_"))) {
                name += (o == widget ? " " : " in ") + o->objectName().toStdString();
                break;
            }
        return name;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (painted && event->type() == QEvent::Paint) {
            const QRegion region = static_cast<QPaintEvent*>(event)->region();
            long long pixels = 0;
            for (const QRect& r : region)
                pixels += static_cast<long long>(r.width()) * r.height();
            const double start = threadCpuMs();
            TimedPainted& p = (*painted)[nameOf(receiver)];
            std::map<std::string, TimedPainted>* keep = painted;
            painted = nullptr;  // timed once, by the other branches too
            const bool done = notify(receiver, event);
            painted = keep;
            p.ms += threadCpuMs() - start;
            p.pixels += pixels;
            ++p.count;
            return done;
        }
        if (other && depth == 0 && receiver != feed && QThread::currentThread() == thread()) {
            // Named before: the event may delete its receiver.
            const QEvent::Type type = event->type();
            const char* name = receiver->metaObject()->className();
            const double start = threadCpuMs();
            ++depth;
            const bool done = notify(receiver, event);
            --depth;
            other->push_back(threadCpuMs() - start);
            // Which work it was: the event's kind and its receiver's class.
            if (longest->size() < 5 || other->back() > longest->back().first) {
                const char* kind = type == QEvent::UpdateRequest ? "repaint"
                                   : type == QEvent::MetaCall    ? "queued call"
                                   : type == QEvent::Timer       ? "timer"
                                                                 : "event";
                longest->emplace_back(other->back(), std::string(kind) + " to " + name);
                std::sort(longest->rbegin(), longest->rend());
                if (longest->size() > 5)
                    longest->pop_back();
            }
            return done;
        }
        if (paints && event->type() == QEvent::Paint && paints->count(receiver)) {
            const QRegion region = static_cast<QPaintEvent*>(event)->region();
            const bool done = QApplication::notify(receiver, event);
            (*paints)[receiver].push_back({Clock::now(), region});
            return done;
        }
        if (!repaints || event->type() != QEvent::UpdateRequest || !receiver->isWidgetType())
            return QApplication::notify(receiver, event);
        const auto start = Clock::now();
        const bool done = QApplication::notify(receiver, event);
        repaints->push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return done;
    }
};

// Sends `stream` through the desk: paced at `rate` a second, or as fast as possible when 0.
Run run(Rig& rig, ThreadClass& ticker2, const std::vector<FeedMessage>& stream, double rate) {
    Run r;
    const std::size_t n = stream.size();
    r.handedAt.resize(n);
    r.startAt.resize(n);
    r.doneAt.resize(n);
    std::atomic<std::size_t> handed{0}, dispatched{0};
    std::atomic<bool> finished{false};

    QEventLoop loop;
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    app->repaints = &r.repaintMs;
    std::size_t next = 0;
    QObject receiver;
    // Where each message's cell is painted: a widget and the cell's place in it.
    std::map<const QObject*, std::vector<TimedApplication::Paint>> paints;
    std::vector<std::pair<const QObject*, QRect>> cellPlace(n, {nullptr, QRect()});
    auto placeOf = [&](const std::string& token) -> std::pair<const QObject*, QRect> {
        const Probe& p = rig.probes.at(token);
        if (p.label)
            return {p.label, p.label->rect()};
        if (p.table)
            return {p.table->viewport(),
                    p.table->visualRect(p.table->model()->index(p.row, p.column))};
        return {nullptr, QRect()};
    };
    for (const auto& [token, probe] : rig.probes)
        if (const auto place = placeOf(token); place.first)
            paints[place.first];
    app->paints = &paints;
    app->feed = &receiver;
    app->other = &r.otherCpuMs;
    app->longest = &r.longest;
    app->painted = &r.painted;
    // The program's connection of ticker 2: queued onto the window's thread, into the dispatch.
    QObject::connect(
        &ticker2, &ThreadClass::update_feed, &receiver,
        [&](const FeedMessage& message) {
            const std::string token = message["tk"].get<std::string>();
            // A label given its own text again is not repainted: nothing to wait for.
            const bool changes = !rig.shows(token, message["lp"].get<std::string>());
            r.startAt[next] = Clock::now();
            rig.desk->dispatch_feed(message);
            r.doneAt[next] = Clock::now();
            if (changes)
                cellPlace[next] = placeOf(token);
            if (!rig.shows(token, message["lp"].get<std::string>()))
                ++r.wrongCells;
            dispatched.store(++next, std::memory_order_release);
            if (next == n)  // after the tables' notices the last messages posted
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    rig.desk->setFeedEmitter([&](const FeedMessage& m) { emit ticker2.update_feed(m); });

    std::thread socket([&] {
        pinTo(1);
        const auto start = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < start) {
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (rate > 0) {
                const auto due = start + std::chrono::nanoseconds(static_cast<long long>(
                                             static_cast<double>(i) * 1e9 / rate));
                while (Clock::now() < due) {
                }
            }
            r.handedAt[i] = Clock::now();
            rig.desk->feed_data(stream[i]);
            handed.store(i + 1, std::memory_order_release);
        }
    });
    std::thread monitor([&] {
        auto tick = Clock::now();
        while (!finished.load()) {
            tick += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(tick);
            const std::size_t d = dispatched.load(std::memory_order_acquire);
            const std::size_t h = handed.load(std::memory_order_acquire);
            r.backlogSamples.push_back(h > d ? h - d : 0);
        }
    });
    loop.exec();
    socket.join();
    finished = true;
    monitor.join();
    app->repaints = nullptr;
    app->paints = nullptr;
    app->other = nullptr;
    app->painted = nullptr;
    r.paintedAt.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& [widget, rect] = cellPlace[i];
        if (!widget || rect.isEmpty())
            continue;
        const auto& list = paints[widget];
        auto paint = std::lower_bound(
            list.begin(), list.end(), r.doneAt[i],
            [](const TimedApplication::Paint& p, Clock::time_point t) { return p.done < t; });
        while (paint != list.end() && !paint->region.intersects(rect))
            ++paint;
        if (paint != list.end())
            r.paintedAt[i] = paint->done;
    }
    r.firstHandOff = r.handedAt.front();
    r.lastHandOff = r.handedAt.back();
    return r;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Spread {
    double median, p99, max;  // ms
};
Spread spread(std::vector<double> ms) {
    if (ms.empty())
        return {0, 0, 0};
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    return {at(0.5), at(0.99), ms.back()};
}
// From the time stamps `from` to `to` of every message.
Spread delays(const Run& r, std::vector<Clock::time_point> Run::*from,
              std::vector<Clock::time_point> Run::*to) {
    std::vector<double> ms;
    ms.reserve((r.*to).size());
    for (std::size_t i = 0; i < (r.*to).size(); ++i)
        ms.push_back(seconds((r.*to)[i] - (r.*from)[i]) * 1e3);
    return spread(std::move(ms));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const double pacedSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const long long flooded = argc > 2 ? std::atoll(argv[2]) : 200000;
    if (pacedSeconds <= 0 || flooded <= 0) {
        std::cerr << "usage: bench_desk_feed [seconds per paced run] [messages flooded] "
                     "[nopictures|wide]\n";
        return 2;
    }
    pinTo(0);

    Rig rig;
    rig.pictures = !(argc > 3 && std::string(argv[3]) == "nopictures");
    rig.wide = argc > 3 && std::string(argv[3]) == "wide";
    if (!rig.build()) {
        std::cerr << "the desk could not be set up:\n" << rig.deskOutput.str();
        return 1;
    }
    // Tickers 2 and 5 of the program, running as there: the price messages' carrier and the
    // once-a-second sweep of unused strikes, which shares the window's thread with the feed.
    ThreadClass ticker2, ticker5;
    QObject::connect(
        &ticker5, &ThreadClass::unsubscribe_unwanted_strikes, rig.desk.get(),
        [&rig] { rig.desk->unsubscribe_unwanted_strike(); }, Qt::QueuedConnection);
    ticker2.start();
    ticker5.start();
    // The set-up's own lines (subscriptions, the ladder) are not part of the runs.
    rig.deskOutput.str({});

    char line[512];
    std::string report;
    auto say = [&](const char* text) { report += text; };
    std::snprintf(line, sizeof line,
                  "desk: %d grid rows, %d sold and %d bought rows, %zu subscribed tokens, "
                  "%zu subscription entries\n",
                  rig.form->findChild<QTableWidget*>("tblPlaceOrderS1")->rowCount(),
                  rig.form->findChild<QTableWidget*>("tblSoldPositionsS1")->rowCount(),
                  rig.form->findChild<QTableWidget*>("tblBuyPositionsS1")->rowCount(),
                  rig.tokens.size(), rig.subscriptions());
    say(line);

    bool ok = true;
    auto flood = [&](const char* when) {
        const auto stream = messages(rig, static_cast<std::size_t>(flooded));
        const Run r = run(rig, ticker2, stream, 0);
        const double absorbed =
            static_cast<double>(stream.size()) / seconds(r.doneAt.back() - r.firstHandOff);
        const double handedRate =
            static_cast<double>(stream.size()) / seconds(r.lastHandOff - r.firstHandOff);
        const std::size_t peak =
            *std::max_element(r.backlogSamples.begin(), r.backlogSamples.end());
        std::snprintf(line, sizeof line,
                      "flood%s: %zu messages, window thread absorbed %.0f/s (producer handed "
                      "over %.0f/s; backlog peak %zu); wrong cells %zu\n",
                      when, stream.size(), absorbed, handedRate, peak, r.wrongCells);
        say(line);
        ok = ok && r.wrongCells == 0;
    };
    flood("");
    for (double rate : {2000.0, 20000.0}) {
        const auto stream = messages(rig, static_cast<std::size_t>(rate * pacedSeconds));
        const Run r = run(rig, ticker2, stream, rate);
        const Spread d = delays(r, &Run::handedAt, &Run::doneAt);
        const Spread own = delays(r, &Run::startAt, &Run::doneAt);
        std::vector<double> toPaint;
        for (std::size_t i = 0; i < r.paintedAt.size(); ++i)
            if (r.paintedAt[i])
                toPaint.push_back(seconds(*r.paintedAt[i] - r.handedAt[i]) * 1e3);
        const Spread painted = spread(toPaint);
        std::snprintf(line, sizeof line,
                      "paced %.0f/s for %g s: hand-off to cell median %.3f ms, p99 %.3f ms, "
                      "max %.3f ms (the dispatch itself: median %.3f, p99 %.3f, max %.3f ms); "
                      "wrong cells %zu\n",
                      rate, pacedSeconds, d.median, d.p99, d.max, own.median, own.p99, own.max,
                      r.wrongCells);
        say(line);
        std::snprintf(line, sizeof line,
                      "  hand-off to the cell painted (%zu of the messages; the rest show off the "
                      "screen or only in a straddle): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                      toPaint.size(), painted.median, painted.p99, painted.max);
        say(line);
        const Spread paint = spread(r.repaintMs);
        std::snprintf(line, sizeof line,
                      "  window repaints: %zu, each median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                      r.repaintMs.size(), paint.median, paint.p99, paint.max);
        say(line);
        const Spread other = spread(r.otherCpuMs);
        std::snprintf(line, sizeof line,
                      "  the window's other work between messages (its thread's CPU time): %zu "
                      "stretches, %.1f ms in all, each median %.3f ms, p99 %.3f ms; the longest:",
                      r.otherCpuMs.size(),
                      std::accumulate(r.otherCpuMs.begin(), r.otherCpuMs.end(), 0.0), other.median,
                      other.p99);
        say(line);
        for (const auto& [ms, what] : r.longest) {
            std::snprintf(line, sizeof line, " %.2f ms (%s)", ms, what.c_str());
            say(line);
        }
        say("\n");
        // What the repaints painted: the widgets that took most of their time.
        std::vector<std::pair<TimedPainted, std::string>> heaviest;
        for (const auto& [name, p] : r.painted)
            heaviest.emplace_back(p, name);
        std::sort(heaviest.begin(), heaviest.end(),
                  [](const auto& a, const auto& b) { return a.first.ms > b.first.ms; });
        say("  painted most (CPU ms, paints, million pixels):");
        for (std::size_t k = 0; k < std::min<std::size_t>(8, heaviest.size()); ++k) {
            const auto& [p, name] = heaviest[k];
            std::snprintf(line, sizeof line, "%s %s %.1f ms %d %.1f", k ? ";" : "", name.c_str(),
                          p.ms, p.count, static_cast<double>(p.pixels) / 1e6);
            say(line);
        }
        say("\n");
        // The backlog over the run, as the highest sample of each second.
        say("  backlog, highest each second:");
        for (std::size_t s = 0; s * 10 < r.backlogSamples.size(); ++s) {
            std::size_t top = 0;
            for (std::size_t k = s * 10; k < std::min(r.backlogSamples.size(), s * 10 + 10); ++k)
                top = std::max(top, r.backlogSamples[k]);
            std::snprintf(line, sizeof line, " %zu", top);
            say(line);
        }
        say("\n");
        ok = ok && r.wrongCells == 0;
    }

    // A day of the index crossing a strike boundary: each change of the at-the-money strike
    // subscribes its call and put again, and while rows use both strikes the sweep keeps them,
    // so the list only grows. The desk must still keep up.
    for (int change = 0; change < 2000; ++change)
        rig.desk->dispatch_feed(
            {{"t", "tf"}, {"tk", kIndexToken}, {"lp", change % 2 == 0 ? "22526.5" : "22510.35"}});
    rig.deskOutput.str({});
    std::snprintf(line, sizeof line,
                  "after 2000 changes of the ATM strike: %zu subscription entries\n",
                  rig.subscriptions());
    say(line);
    flood(" (after them)");

    const std::string output = rig.deskOutput.str();
    for (ThreadClass* ticker : {&ticker2, &ticker5}) {
        ticker->stop();
        ticker->wait();
    }
    std::cout.rdbuf(rig.oldCout);
    rig.oldCout = nullptr;
    std::cout << report;
    // Anything but the tickers' start lines is a failure the figures must not hide.
    std::istringstream lines(output);
    std::string unexpected;
    for (std::string text; std::getline(lines, text);)
        if (text != "Starting thread..." && unexpected.size() < 2000)
            unexpected += text + "\n";
    if (!unexpected.empty()) {
        std::cout << "the desk printed during the runs:\n" << unexpected;
        ok = false;
    }
    return ok ? 0 : 1;
}
