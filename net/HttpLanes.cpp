/*
 * Each call holds its lane's mutex for the whole exchange, so calls on one lane queue up while the
 * other lane goes on.
 */
#include "net/HttpLanes.h"

#include <utility>

namespace vexlo::net {

HttpLanes::HttpLanes(HttpClientOptions options)
    : options_(std::move(options)),
      reads_(std::make_unique<HttpClient>(options_)),
      orders_(std::make_unique<HttpClient>(options_)) {}

HttpResponse HttpLanes::send(const HttpCall& call, bool order) {
    std::lock_guard lock(order ? ordersLock_ : readsLock_);
    return (order ? orders_ : reads_)->send(call);
}

HttpResponse HttpLanes::download(const HttpCall& call, const std::filesystem::path& file) {
    std::lock_guard lock(readsLock_);
    return reads_->download(call, file);
}

void HttpLanes::reset() {
    // Waits for calls in flight on both lanes, whose client would otherwise be destroyed under
    // them.
    std::scoped_lock lock(readsLock_, ordersLock_);
    reads_ = std::make_unique<HttpClient>(options_);
    orders_ = std::make_unique<HttpClient>(options_);
}

}  // namespace vexlo::net
