#pragma once
// A broker's two HTTP sessions: one for its orders (placing, changing, cancelling) and one for
// everything else, each used by one thread at a time under a lock of its own. An order then
// never waits behind a read stuck until its deadline, and no session is used by two threads.

#include <filesystem>
#include <memory>
#include <mutex>

#include "net/HttpClient.h"

namespace vexlo::net {

class HttpLanes {
  public:
    explicit HttpLanes(HttpClientOptions options);

    // On the orders' session when `order`, else on the other; throws as HttpClient::send.
    HttpResponse send(const HttpCall& call, bool order);
    // HttpClient::download on the other session.
    HttpResponse download(const HttpCall& call, const std::filesystem::path& file);
    // The other session itself, with its cookies, for the sign-in, which runs before any other
    // call and drives the session directly.
    HttpClient& session() { return *reads_; }
    // Both sessions new, without cookies (a new sign-in).
    void reset();

  private:
    HttpClientOptions options_;
    std::unique_ptr<HttpClient> reads_, orders_;
    std::mutex readsLock_, ordersLock_;
};

}  // namespace vexlo::net
