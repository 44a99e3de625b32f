// The price stream: opening it, its four callbacks on the socket thread, and the price dispatch
// on the window's thread.
#include <thread>

#include "desk/PrintedForm.h"
#include "desk/formFunctions.h"
#include "format/JsonText.h"
#include "store/Console.h"

namespace vexlo {

namespace {
const std::string kRule(79, '-');

std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : printedForm(value);
}
}  // namespace

bool functions::Start_Weboscket() {
    auto started = guarded("Start_Weboscket", "", [&] {
        if (!broker)
            throw std::runtime_error("not signed in");
        printLine("Connecting websocket...");
        StreamCallbacks callbacks;
        callbacks.socket_open_callback = [this] { socket_open(); };
        callbacks.socket_close_callback = [this] { socket_close(); };
        callbacks.socket_error_callback = [this](const std::string& message) {
            socket_error(message);
        };
        callbacks.subscription_callback = [this](const FeedMessage& message) {
            feed_data(message);
        };
        callbacks.run_in_background = true;
        callbacks.market_depth = false;
        broker->start_websocket(std::move(callbacks));
        return true;
    });
    if (!started)
        return false;
    // Bounded, so that a stream that never opens does not hold the window for ever.
    const auto deadline = std::chrono::steady_clock::now() + streamOpenWait;
    while (!socket_opened.load() && std::chrono::steady_clock::now() < deadline) {
        progressPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return socket_opened.load();
}

void functions::socket_open() {
    printLine("Connected");
    socket_opened = true;
    std::vector<Instrument> copy;
    {
        std::lock_guard guard(subscribe_lock);
        copy = subscribe_list;
    }
    // Renews every subscription after each (re)connection.
    if (!copy.empty() && broker)
        broker->subscribe(copy);
}

void functions::socket_close() {
    socket_opened = false;
    printLine("Closed");
}

void functions::socket_error(const std::string& message) {
    const std::string line = "Error :" + message;
    printLine(line);
    // The status line belongs to the window's thread.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { update_statusbar(text, "Red"); },
        Qt::QueuedConnection);
}

void functions::feed_data(const FeedMessage& received) {
    // The AliceBlue adapter hands over the message's JSON text.
    const FeedMessage message =
        received.is_string() ? format::parseJson(received.get<std::string>()) : received;
    const std::string type = message.at("t").get<std::string>();
    if (type == "ck") {
        printLine("Connection Acknowledgement status :" + textOf(message.value("s", Json())) +
                  " (Websocket Connected)");
        printLine("subscribe_flag :True");
        printLine(kRule);
        return;
    }
    if (type == "tk") {
        printLine("Token Acknowledgement status :" + printedForm(message) + " ");
        printLine(kRule);
    }
    if (message.contains("lp"))
        emitFeed(message);
}

void functions::dispatch_feed(const FeedMessage& /*message*/) {
    // Shown by the live-feed area, which lands separately.
}

}  // namespace vexlo
