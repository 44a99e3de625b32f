/*
 * Turns the bytes of an HTTP/2 connection into requests, and replies back into bytes, with nghttp2
 * keeping the protocol state. receive() drives the nghttp2 callbacks, which gather headers and
 * body per stream and list a stream as complete at its end; takeRequests() makes HttpRequest
 * values of those, respond() queues an answer, and output() collects what is due. The caller must
 * call output() after receive() and respond(), or nothing reaches the peer. Nothing here locks, so
 * calls on one connection must not overlap. The ALPN choice that leads to HTTP/2 is made here too.
 */
#include "net/HttpServerH2.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

namespace vexlo::net::detail {

namespace {

// The client's list is a run of names, each after a length byte. For 8 "http/1.1" 2 "h2" the loop
// notes http/1.1 at i = 0, moves on to i = 9 and returns h2 there, so h2 wins whatever its place
// in the list. The result points into the client's own list.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* in, unsigned int inLength, void*) {
    const unsigned char* http11 = nullptr;
    for (unsigned int i = 0; i < inLength;) {
        const unsigned int n = in[i];
        // A length that runs past the end stops the scan; an http/1.1 found before it still
        // counts.
        if (i + 1 + n > inLength)
            break;
        const unsigned char* name = in + i + 1;
        if (n == 2 && std::memcmp(name, "h2", 2) == 0) {
            *out = name;
            *outLength = 2;
            return SSL_TLSEXT_ERR_OK;
        }
        if (n == 8 && std::memcmp(name, "http/1.1", 8) == 0)
            http11 = name;
        i += 1 + n;
    }
    // Nothing in common: the handshake goes on without ALPN, and negotiatedHttp2() then returns
    // false.
    if (!http11)
        return SSL_TLSEXT_ERR_NOACK;
    *out = http11;
    *outLength = 8;
    return SSL_TLSEXT_ERR_OK;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Headers of one hop of HTTP/1.1 that HTTP/2 forbids.
bool connectionSpecific(const std::string& lowerName) {
    for (const char* name :
         {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"})
        if (lowerName == name)
            return true;
    return false;
}

}  // namespace

void offerHttp2(ssl_ctx_st* context) {
    SSL_CTX_set_alpn_select_cb(context, selectProtocol, nullptr);
}

bool negotiatedHttp2(ssl_st* connection) {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(connection, &name, &length);
    return length == 2 && std::memcmp(name, "h2", 2) == 0;
}

HttpReply errorReply(int status, std::string text) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    // The text may quote the request's path or an exception's message, so its length is bounded
    // here.
    if (text.size() > 300)
        text.resize(300);
    reply.body = std::move(text);
    return reply;
}

struct Http2Connection::State {
    // Lives from the request's first HEADERS frame until nghttp2 closes the stream, so the reply's
    // bytes stay in place while they are sent.
    struct Stream {
        std::string method, target, authority;
        HeaderList headers;
        std::string cookies;  // HTTP/2 may split the Cookie header; HTTP/1.1 handlers want one
        std::string body;
        std::size_t headerBytes = 0;
        int refusal = 0;  // 413 or 431 once a limit is passed
        std::string reply;
        std::size_t replySent = 0;
    };

    nghttp2_session* session = nullptr;
    std::size_t headerLimit, bodyLimit;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams;
    std::vector<std::int32_t> complete;
    bool broken = false;

    State(std::size_t headers, std::size_t body) : headerLimit(headers), bodyLimit(body) {}

    Stream* find(std::int32_t id) {
        auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    static State& of(void* self) { return *static_cast<State*>(self); }

    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        // Trailers also come in a HEADERS frame, but of another category; a new Stream for them
        // would discard the request read so far.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            of(self).streams[frame->hd.stream_id] = std::make_unique<Stream>();
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        State& state = of(self);
        Stream* s = state.find(frame->hd.stream_id);
        // Once a stream is refused its further fields are skipped, but with 0 returned, so the
        // connection and its other streams go on.
        if (!s || s->refusal)
            return 0;
        // Names and values both count, pseudo-headers included: at 65530 bytes, a 4-byte name with
        // a 10-byte value makes 65544, over a limit of 65536.
        s->headerBytes += nameLength + valueLength;
        if (s->headerBytes > state.headerLimit) {
            s->refusal = 431;
            return 0;
        }
        const std::string_view n(reinterpret_cast<const char*>(name), nameLength);
        std::string v(reinterpret_cast<const char*>(value), valueLength);
        // Cookie parts a=1 and b=2 join as "a=1; b=2". A pseudo-header not named here, such as
        // :scheme, is dropped by the last test.
        if (n == ":method")
            s->method = std::move(v);
        else if (n == ":path")
            s->target = std::move(v);
        else if (n == ":authority")
            s->authority = std::move(v);
        else if (n == "cookie")
            s->cookies += (s->cookies.empty() ? "" : "; ") + v;
        else if (!n.empty() && n[0] != ':')
            s->headers.emplace_back(std::string(n), std::move(v));
        return 0;
    }

    static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                      std::size_t length, void* self) {
        State& state = of(self);
        Stream* s = state.find(id);
        if (!s || s->refusal)
            return 0;
        // Tested before appending, so the stored body never exceeds the limit; a body of exactly
        // the limit is accepted.
        if (s->body.size() + length > state.bodyLimit) {
            s->refusal = 413;
            s->body.clear();
            return 0;
        }
        s->body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        State& state = of(self);
        // END_STREAM may sit on the HEADERS of a request without a body, on its last DATA frame or
        // on its trailers; each of these ends the request.
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            return 0;
        Stream* s = state.find(frame->hd.stream_id);
        if (!s)
            return 0;
        // A refused request is answered here once it has ended, and never reaches takeRequests()
        // or a route.
        if (s->refusal) {
            state.respond(frame->hd.stream_id,
                          errorReply(s->refusal, s->refusal == 413 ? "request body too large"
                                                                   : "request header too large"));
            return 0;
        }
        state.complete.push_back(frame->hd.stream_id);
        return 0;
    }

    static int onClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
        of(self).streams.erase(id);
        return 0;
    }

    static ssize_t readReply(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* self) {
        Stream* s = of(self).find(id);
        if (!s)
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        // For a reply of 40000 bytes and a length of 16384 at each call, n is 16384, 16384 and
        // 7232, and the third call sets EOF, which ends the stream.
        const std::size_t n = std::min(length, s->reply.size() - s->replySent);
        std::memcpy(buffer, s->reply.data() + s->replySent, n);
        s->replySent += n;
        if (s->replySent == s->reply.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    void respond(std::int32_t id, const HttpReply& reply) {
        Stream* s = find(id);
        if (!s)
            return;
        std::vector<std::pair<std::string, std::string>> fields = {
            {":status", std::to_string(reply.status)}, {"server", "Vexlo"}};
        if (!reply.contentType.empty())
            fields.emplace_back("content-type", reply.contentType);
        // HTTP/2 requires lower-case names. A content-length from the handler is left out because
        // the true size is added below.
        for (const auto& [name, value] : reply.headers)
            if (auto lower = lowerCase(name);
                !connectionSpecific(lower) && lower != "content-length")
                fields.emplace_back(std::move(lower), value);
        fields.emplace_back("content-length", std::to_string(reply.body.size()));
        // The entries point into fields, which must not change from here until the submit, where
        // nghttp2 copies them.
        std::vector<nghttp2_nv> nv;
        for (auto& [name, value] : fields)
            nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                          reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                          NGHTTP2_NV_FLAG_NONE});
        s->reply = reply.body;
        s->replySent = 0;
        nghttp2_data_provider provider{};
        provider.read_callback = readReply;
        // Without a provider the response's HEADERS end the stream, so an empty body needs no DATA
        // frame. If the submit fails, the stream is reset so that the peer is not left waiting.
        if (nghttp2_submit_response(session, id, nv.data(), nv.size(),
                                    s->reply.empty() ? nullptr : &provider) != 0)
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
};

Http2Connection::Http2Connection(std::size_t headerLimit, std::size_t bodyLimit)
    : state_(std::make_unique<State>(headerLimit, bodyLimit)) {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0)
        throw std::bad_alloc();
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, State::onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, State::onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, State::onData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, State::onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, State::onClose);
    const int made = nghttp2_session_server_new(&state_->session, callbacks, state_.get());
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0)
        throw std::bad_alloc();
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // Only queued here; it leaves with the first output().
    nghttp2_submit_settings(state_->session, NGHTTP2_FLAG_NONE, settings, 1);
}

Http2Connection::~Http2Connection() {
    nghttp2_session_del(state_->session);
}

bool Http2Connection::receive(const std::uint8_t* data, std::size_t size) {
    if (state_->broken)
        return false;
    // The first failure is final: every later receive() returns false without touching the
    // session.
    if (nghttp2_session_mem_recv(state_->session, data, size) < 0)
        state_->broken = true;
    return !state_->broken;
}

std::vector<Http2Connection::Request> Http2Connection::takeRequests() {
    std::vector<Request> requests;
    // Streams are listed by id, as one may have been reset since its request completed; it is then
    // gone from the map and skipped.
    for (const std::int32_t id : state_->complete) {
        State::Stream* s = state_->find(id);
        if (!s)
            continue;
        Request r;
        r.stream = id;
        HttpRequest& q = r.request;
        q.method = std::move(s->method);
        q.target = std::move(s->target);
        // "/a?b=1" gives the path "/a" and the query "b=1"; without a '?' the path is the whole
        // target and the query stays empty.
        const auto mark = q.target.find('?');
        q.path = q.target.substr(0, mark);
        if (mark != std::string::npos)
            q.query = q.target.substr(mark + 1);
        if (!s->authority.empty())
            q.headers.emplace_back("host", std::move(s->authority));
        for (auto& header : s->headers)
            q.headers.push_back(std::move(header));
        if (!s->cookies.empty())
            q.headers.emplace_back("cookie", std::move(s->cookies));
        q.body = std::move(s->body);
        q.httpVersion = 20;
        requests.push_back(std::move(r));
    }
    state_->complete.clear();
    return requests;
}

void Http2Connection::respond(std::int32_t stream, const HttpReply& reply) {
    state_->respond(stream, reply);
}

std::string Http2Connection::output() {
    std::string out;
    // A broken session is still drained while nghttp2 has frames to send. Each block is copied at
    // once, since its memory is good only until the next call.
    while (!state_->broken || nghttp2_session_want_write(state_->session)) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(state_->session, &data);
        if (n < 0) {
            state_->broken = true;
            break;
        }
        if (n == 0)
            break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return out;
}

bool Http2Connection::alive() const {
    return !state_->broken && (nghttp2_session_want_read(state_->session) ||
                               nghttp2_session_want_write(state_->session));
}

}  // namespace vexlo::net::detail
