#include "tests/support/common/LoopbackServer.h"

#include "tests/support/common/TestCertificates.h"

namespace vexlo::test {

LoopbackServer::LoopbackServer(Tls tls, int threads, bool http2) {
    net::HttpServerOptions options;
    options.http2 = http2;
    options.host = "127.0.0.1";
    // Port 0 has the system pick a free port, so servers running side by side don't collide.
    options.port = 0;
    options.threads = threads;
    // A plain server skips testCertificates() and so needs no openssl command.
    if (tls != Tls::Off) {
        const auto& c = testCertificates();
        switch (tls) {
            case Tls::Trusted:
                options.tls = net::TlsFiles{c.serverCertificate, c.serverKey};
                break;
            case Tls::UnknownCa:
                options.tls = net::TlsFiles{c.untrustedCertificate, c.untrustedKey};
                break;
            case Tls::WrongHost:
                options.tls = net::TlsFiles{c.wrongHostCertificate, c.wrongHostKey};
                break;
            case Tls::Off:
                break;
        }
    }
    server_ = std::make_unique<net::HttpServer>(std::move(options));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
}

}  // namespace vexlo::test
