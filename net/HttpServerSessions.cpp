// The server's sessions, one copy over ServerStream for plain TCP and TLS alike.

#include "net/HttpServerSessions.h"

namespace vexlo::net::detail {

void ServerCore::startPlain(tcp::socket socket) {
    std::make_shared<HttpSession<ServerStream>>(*this, ServerStream::plain(std::move(socket)),
                                                false)
        ->run();
}

void ServerCore::startTls(tcp::socket socket) {
    std::make_shared<HttpSession<ServerStream>>(
        *this, ServerStream::tls(std::move(socket), *tlsContext), true)
        ->run();
}

}  // namespace vexlo::net::detail
