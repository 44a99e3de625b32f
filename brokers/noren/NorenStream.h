#pragma once
// The Noren price stream's connection, shared by every broker whose feed speaks it (Shoonya,
// Flattrade, and AliceBlue at /NorenWS/): the socket thread with its ping and reconnection, the
// connect message on each new connection, the acknowledgement that lets held subscriptions go,
// and the subscription messages. What a received message means is the owner's business.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"

namespace vexlo::net {
class WebSocketClient;
}

namespace vexlo::noren {

class NorenStream {
  public:
    struct Handlers {
        // The connect message of a new connection; it holds a token, so it is never logged.
        std::function<std::string()> connectMessage;
        // Every text message: its text and its JSON (null when it is not JSON). Runs on the
        // socket thread; an acknowledgement "ck" with "s": "OK" has already opened the gate.
        std::function<void(const std::string& text, const Json& message)> onMessage;
        std::function<void(const std::string& text)> onError;
        std::function<void()> onClose;
        std::function<void(const std::string& line)> log;
        std::function<void(const std::string& text)> warn;
    };

    NorenStream();
    ~NorenStream();  // close()
    NorenStream(const NorenStream&) = delete;
    NorenStream& operator=(const NorenStream&) = delete;

    // Closes a running connection first; returns at once and connects on the socket thread.
    void start(const std::string& url, const std::string& caFile, Handlers handlers);
    // Ends the socket thread and joins it; safe to call more than once.
    void close();
    // Ends the current connection as a drop would, so that a new one is made at once, with its
    // connect message and the held subscriptions; nothing when the stream is not started.
    void restart();

    // Held until the connection is up and acknowledged. Throws std::logic_error naming
    // `owner` when the stream was never started.
    void subscribe(const std::vector<std::string>& keys, int feedType, const std::string& owner);
    void unsubscribe(const std::vector<std::string>& keys, int feedType, const std::string& owner);

    // The key list of the last subscription message sent.
    std::string lastKeys() const;
    bool connected() const { return connected_.load(); }

  private:
    void send(bool subscribe, const std::vector<std::string>& keys, int feedType,
              const std::string& owner);

    Handlers handlers_;  // set before the socket thread starts and only read there
    std::unique_ptr<net::WebSocketClient> socket_;
    std::mutex socketMutex_;
    std::mutex lifetimeMutex_;  // serialises start and close
    std::atomic<bool> connected_{false};
    mutable std::mutex keysMutex_;
    std::string lastKeys_;
};

// "NFO|54957" for each instrument.
std::vector<std::string> instrumentKeys(const std::vector<Instrument>& instruments);

}  // namespace vexlo::noren
