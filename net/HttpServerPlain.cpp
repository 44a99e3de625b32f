// The server's sessions over plain TCP, in a file of their own to keep each compile small.

#include "net/HttpServerSessions.h"

namespace vexlo::net::detail {

void ServerCore::startPlain(tcp::socket socket) {
    std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                     false)
        ->run();
}

}  // namespace vexlo::net::detail
