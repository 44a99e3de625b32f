#pragma once
// Private to the server's own sources (HttpServer*.cpp): HTTP/2 for TLS clients that ask for it
// by ALPN. Http2Connection is one connection's protocol state on nghttp2, without any I/O: the
// TLS session feeds it the bytes it reads and writes the bytes it gives back. Kept apart from
// the Beast sessions so that nghttp2 and Beast never meet in one header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpServer.h"

struct ssl_ctx_st;
struct ssl_st;

namespace vexlo::net::detail {

// Lets the TLS handshake choose "h2" when the client offers it, else "http/1.1".
void offerHttp2(ssl_ctx_st* context);
// Whether the handshake of this connection chose "h2".
bool negotiatedHttp2(ssl_st* connection);

// A plain-text reply for failures of the server itself (404, 413, a handler that threw).
HttpReply errorReply(int status, std::string text);

class Http2Connection {
  public:
    struct Request {
        std::int32_t stream = 0;
        HttpRequest request;  // remoteAddress and tls are the session's to fill
    };

    Http2Connection(std::size_t headerLimit, std::size_t bodyLimit);
    ~Http2Connection();
    Http2Connection(const Http2Connection&) = delete;
    Http2Connection& operator=(const Http2Connection&) = delete;

    // Takes bytes from the peer. False: the peer broke the protocol; write what output() still
    // gives (a GOAWAY) and close.
    bool receive(const std::uint8_t* data, std::size_t size);
    // The requests complete since the last call, in the order they completed.
    std::vector<Request> takeRequests();
    // Answers a stream; nothing when the peer has reset it meanwhile.
    void respond(std::int32_t stream, const HttpReply& reply);
    // Bytes due to the peer now; empty when there are none.
    std::string output();
    // False once neither side has more to say (after a GOAWAY, or a broken protocol).
    bool alive() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vexlo::net::detail
