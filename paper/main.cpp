// vexlo-paper: the paper broker as a program. Prints one JSON line with its URLs and a
// settings.json fragment, then serves until SIGINT or SIGTERM.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "paper/Accounts.h"
#include "paper/Clock.h"
#include "paper/FrontEnd.h"
#include "paper/PaperBroker.h"
#include "platform/Memory.h"

namespace {

// Set by the signal handler and polled by main's loop, so the shutdown work itself runs in normal
// code rather than inside a signal handler.
std::atomic<bool> gStop{false};

extern "C" void onSignal(int) {
    gStop = true;
}

// The broker names come from paperBrokerNames() joined with "|", so two names a and b read "a|b"
// and a new broker shows up here without an edit.
std::string usage() {
    std::string brokers;
    for (const auto& name : vexlo::paper::paperBrokerNames())
        brokers += (brokers.empty() ? "" : "|") + name;
    return "usage: vexlo-paper [--broker " + brokers +
           "] [--host 127.0.0.1] [--port 0]\n"
           "                   [--tls-cert FILE --tls-key FILE] [--ca-file FILE] [--seed N]\n"
           "                   [--deterministic] [--tick-ms 500] [--accounts FILE]\n"
           "                   [--date YYYY-MM-DD]\n";
}

}  // namespace

// Exits with 0 after --help or a stop by signal, and with 2 for any std::exception, whether from a
// bad option or from building or starting the broker.
int main(int argc, char** argv) {
    using namespace vexlo::paper;
    vexlo::platform::keepHeapLean();
    PaperBrokerOptions options;
    std::string caFile;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            // Hands out the next argument and moves i onto it, so the loop doesn't read the value
            // as an option. The value's look is not checked: "--host --seed" takes "--seed" as the
            // host.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--broker") {
                options.broker = value();
            } else if (arg == "--host") {
                options.host = value();
            } else if (arg == "--port") {
                int port = std::stoi(value());
                // Checked while still an int, because the cast below would wrap: 65616 would
                // become port 80. Text that is no number makes stoi throw, which ends in the catch
                // below.
                if (port < 0 || port > 65535) {
                    throw std::invalid_argument("--port must be 0 to 65535");
                }
                options.port = static_cast<std::uint16_t>(port);
            } else if (arg == "--tls-cert") {
                options.tlsCertificateFile = value();
            } else if (arg == "--tls-key") {
                options.tlsKeyFile = value();
            } else if (arg == "--ca-file") {
                caFile = value();
            } else if (arg == "--seed") {
                options.seed = std::stoull(value());
            } else if (arg == "--deterministic") {
                options.deterministic = true;
            } else if (arg == "--tick-ms") {
                options.tickMs = std::stoi(value());
                if (options.tickMs < 1) {
                    throw std::invalid_argument("--tick-ms must be at least 1");
                }
            } else if (arg == "--accounts") {
                options.accounts = loadAccounts(value());
            } else if (arg == "--date") {
                options.tradingDay = parseIsoDate(value());
            } else if (arg == "--help" || arg == "-h") {
                std::cout << usage();
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + arg);
            }
        }
        // Decided after the loop, so --ca-file and --tls-cert may come in either order. With
        // neither given it stays empty.
        if (caFile.empty()) {
            // A self-signed server certificate is its own CA.
            caFile = options.tlsCertificateFile;
        }
        PaperBroker broker(options);
        broker.start();
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        // Printed only once start() has returned. std::endl flushes, so a program reading this
        // output through a pipe gets the line at once; later messages go to stderr and leave
        // stdout to the announcement.
        std::cout << broker.announcement(caFile) << std::endl;
        // A signal is noticed at the next wake-up, so stopping begins up to about 100 ms after it.
        while (!gStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        broker.stop();
        std::cerr << "vexlo-paper: stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vexlo-paper: " << e.what() << "\n" << usage();
        return 2;
    }
}
