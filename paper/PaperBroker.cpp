/*
 * Runs the paper broker as two sources of activity over one BrokerState: the HTTP server's
 * handlers, and a ticker thread that walks the market and drops sockets on a timer. In-process
 * control calls go through ControlApi::execute, and the setters turn a status other than 200 into
 * an exception. start() must come before urls(), settingsJson() and announcement(), which need the
 * server's address. The ticker takes state.mutex for the market, faults and counters; wakeMutex
 * guards the stop flag.
 */
#include "paper/PaperBroker.h"

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"
#include "paper/ControlApi.h"
#include "paper/FrontEnd.h"

namespace vexlo::paper {

struct PaperBroker::Impl {
    explicit Impl(PaperBrokerOptions o)
        : options(std::move(o)),
          clock(options.clock ? options.clock : [] { return std::chrono::system_clock::now(); }),
          universe(
              ContractUniverse::forDay(options.tradingDay ? *options.tradingDay : istDay(clock()))),
          state(universe, options.seed, options.deterministic, clock),
          frontEnd(makeFrontEnd(options.broker, state)),
          control(state, *frontEnd, [this] { return dropAll(); }) {
        state.venue.addAccount(demoAccount());
        state.venue.continueNumbersAfter(options.firstOrderSequence);
        for (const auto& a : options.accounts) {
            state.venue.addAccount(a);
        }
    }

    int dropAll() {
        if (!server) {
            return 0;
        }
        int n = 0;
        for (const auto& connection : server->connections()) {
            connection->drop();
            ++n;
        }
        return n;
    }

    void run() {
        using namespace std::chrono;
        // A tick of zero would be due on each pass and make the loop spin, so the shortest is 1
        // ms.
        auto tick = milliseconds(std::max(options.tickMs, 1));
        auto lastDrop = steady_clock::now();
        auto nextTick = steady_clock::now() + tick;
        std::unique_lock lock(wakeMutex);
        while (!stopping) {
            // Wake often enough for the drop timer even when ticks are slow.
            auto wakeAt = std::min(nextTick, steady_clock::now() + milliseconds(100));
            wake.wait_until(lock, wakeAt, [this] { return stopping; });
            if (stopping) {
                break;
            }
            // The wake lock is let go during the work so that stop() can raise the flag without
            // waiting for a tick; it is taken again before `stopping` is read.
            lock.unlock();
            int dropEvery = 0;
            if (steady_clock::now() >= nextTick) {
                // Counting from the due time avoids drift: with 500 ms ticks, one due at 1000 and
                // run at 1003 is followed by 1500. Run at 2600 instead, 1500 is already past and
                // the next becomes 3100.
                nextTick += tick;
                if (nextTick < steady_clock::now()) {
                    nextTick = steady_clock::now() + tick;  // fell behind: do not burst
                }
                // Frames are gathered under the state's lock and sent after it is released, so
                // sending does not hold up requests that need the state.
                Outbox outbox;
                {
                    std::lock_guard guard(state.mutex);
                    if (!state.market.deterministic()) {
                        state.market.step(double(tick.count()) / 1000.0);
                        control.afterPriceChange(outbox);
                    }
                }
                send(outbox);
            }
            {
                std::lock_guard guard(state.mutex);
                dropEvery = state.faults.dropEverySeconds;
            }
            if (dropEvery > 0 && steady_clock::now() - lastDrop >= seconds(dropEvery)) {
                lastDrop = steady_clock::now();
                int n = dropAll();
                std::lock_guard guard(state.mutex);
                state.counters.droppedSockets += n;
            } else if (dropEvery <= 0) {
                // While the fault is off the timer keeps moving up to now, so switching it on with
                // 5 starts a full five-second wait instead of dropping at once.
                lastDrop = steady_clock::now();
            }
            lock.lock();
        }
    }

    // Order matters: members are built from the top, and clock, universe, state, frontEnd and
    // control each use ones above them. They are destroyed from the bottom, so the server goes
    // before the front end and the control its routes call into.
    PaperBrokerOptions options;
    Clock clock;
    std::shared_ptr<const ContractUniverse> universe;
    BrokerState state;
    std::unique_ptr<FrontEnd> frontEnd;
    ControlApi control;
    std::unique_ptr<net::HttpServer> server;
    std::thread ticker;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;
    bool started = false;
};

PaperBroker::PaperBroker(PaperBrokerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

PaperBroker::~PaperBroker() {
    // Destroying a std::thread that is still joinable ends the program, so the ticker must be
    // joined first.
    stop();
}

void PaperBroker::start() {
    if (impl_->started) {
        return;
    }
    net::HttpServerOptions so;
    so.host = impl_->options.host;
    so.port = impl_->options.port;
    so.threads = impl_->options.threads;
    if (!impl_->options.tlsCertificateFile.empty() || !impl_->options.tlsKeyFile.empty()) {
        if (impl_->options.tlsCertificateFile.empty() || impl_->options.tlsKeyFile.empty()) {
            throw std::runtime_error("TLS needs both a certificate file and a key file");
        }
        so.tls = net::TlsFiles{impl_->options.tlsCertificateFile, impl_->options.tlsKeyFile};
        so.http2 = impl_->frontEnd->http2();
    }
    // Held in a local until it has started: if the setup throws, `started` stays false and start()
    // can be called again. Routes go on before the server starts, and the ticker comes last
    // because dropAll() reads impl_->server.
    auto server = std::make_unique<net::HttpServer>(so);
    Impl* impl = impl_.get();
    impl->frontEnd->mount(*server);
    server->route("/control/", [impl](const net::HttpRequest& r) { return impl->control.http(r); });
    server->start();
    impl_->server = std::move(server);
    impl_->stopping = false;
    impl_->ticker = std::thread([impl] { impl->run(); });
    impl_->started = true;
}

void PaperBroker::stop() {
    if (!impl_ || !impl_->started) {
        return;
    }
    {
        // Setting the flag under wakeMutex keeps the notification from slipping between the
        // ticker's check and its wait.
        std::lock_guard lock(impl_->wakeMutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->ticker.joinable()) {
        impl_->ticker.join();
    }
    // The ticker is joined by now, so it cannot walk the server's connections during the shutdown.
    // The server object is kept, so port() and urls() still have one to ask after a stop.
    impl_->server->stop();
    {
        std::lock_guard lock(impl_->state.mutex);
        impl_->state.feedClients.clear();
    }
    impl_->started = false;
}

std::uint16_t PaperBroker::port() const {
    return impl_->server ? impl_->server->port() : 0;
}

PaperUrls PaperBroker::urls() const {
    if (!impl_->server) {
        throw std::logic_error("the paper broker has not started");
    }
    const std::string base = impl_->server->baseUrl();
    PaperUrls u;
    u.endpoints = impl_->frontEnd->endpoints(base, impl_->server->wsBaseUrl());
    // Looks up without inserting: operator[] would add an empty entry to the endpoints that are
    // returned. A broker with no such key gets an empty string.
    auto at = [&u](const char* key) {
        auto it = u.endpoints.find(key);
        return it == u.endpoints.end() ? std::string() : it->second;
    };
    u.rest = at("rest");
    u.websocket = at("websocket");
    u.contracts = at("contracts");
    u.control = base + "/control/";
    return u;
}

const std::string& PaperBroker::broker() const {
    return impl_->options.broker;
}

DemoConfig PaperBroker::demo() const {
    return impl_->frontEnd->demo();
}

std::string PaperBroker::settingsJson(const std::string& caFile) const {
    Json entry = Json::object();
    // The temporary PaperUrls lives through the loop because a data member of it is named
    // directly; reached through a function returning a reference, it would not before C++23.
    for (const auto& [key, url] : urls().endpoints)
        entry[key] = url;
    Json j;
    j["endpoints"][broker()] = std::move(entry);
    if (!caFile.empty()) {
        j["ca_file"] = caFile;
    }
    return j.dump();
}

std::string PaperBroker::announcement(const std::string& caFile) const {
    auto u = urls();
    Json j;
    j["broker"] = broker();
    j["rest"] = u.rest;
    j["websocket"] = u.websocket;
    j["contracts"] = u.contracts;
    j["control"] = u.control;
    j["trading_day"] = isoDate(tradingDay());
    j["settings"] = Json::parse(settingsJson(caFile));
    return j.dump();
}

std::chrono::sys_days PaperBroker::tradingDay() const {
    return impl_->universe->day();
}

nlohmann::ordered_json PaperBroker::control(const std::string& operation,
                                            const nlohmann::ordered_json& args, int* status) {
    auto [code, reply] = impl_->control.execute(operation, args);
    if (status) {
        *status = code;
    }
    return reply;
}

nlohmann::ordered_json PaperBroker::state() {
    return control("state", Json::object());
}

namespace {
// 200 is the one status let through; a refusal without "emsg" still gets a message.
Json checked(int status, Json reply) {
    if (status != 200) {
        throw std::runtime_error(reply.value("emsg", std::string("control refused")));
    }
    return reply;
}
}  // namespace

void PaperBroker::setSpot(const std::string& underlying, double level) {
    int status = 0;
    // A statement of its own: the order in which a call's arguments are evaluated is unspecified,
    // so in one expression `status` could be read before control() sets it.
    auto reply = control("spot", Json{{"symbol", underlying}, {"price", level}}, &status);
    checked(status, reply);
}

void PaperBroker::setPrice(const std::string& exchange, const std::string& tradingSymbol,
                           double price) {
    int status = 0;
    auto reply = control(
        "price", Json{{"exch", exchange}, {"tsym", tradingSymbol}, {"price", price}}, &status);
    checked(status, reply);
}

void PaperBroker::forceStatus(const std::string& norenordno, const std::string& status_,
                              std::optional<double> averagePrice) {
    Json args{{"norenordno", norenordno}, {"status", status_}};
    if (averagePrice) {
        args["avgprc"] = *averagePrice;
    }
    int status = 0;
    auto reply = control("order/status", args, &status);
    checked(status, reply);
}

std::string PaperBroker::placeOutsideOrder(const std::string& exchange,
                                           const std::string& tradingSymbol,
                                           const std::string& side, int quantity,
                                           const std::string& priceType, double price) {
    int status = 0;
    auto reply = control("order/place",
                         Json{{"exch", exchange},
                              {"tsym", tradingSymbol},
                              {"trantype", side},
                              {"qty", std::to_string(quantity)},
                              {"prctyp", priceType},
                              {"prc", price}},
                         &status);
    return checked(status, reply).at("norenordno").get<std::string>();
}

}  // namespace vexlo::paper
