// The server's sessions over TLS, in a file of their own to keep each compile small.

#include "net/HttpServerSessions.h"

namespace vexlo::net::detail {

void ServerCore::startTls(tcp::socket socket) {
    std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
        *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tlsContext), true)
        ->run();
}

}  // namespace vexlo::net::detail
