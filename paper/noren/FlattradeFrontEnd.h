#pragma once
// The Noren trading API as the Flattrade broker serves it: REST under /PiConnectTP/, the
// WebSocket under /PiConnectWSTp/, the CSV scrip masters under /scripmaster/, and the
// authorisation API that signs in: /auth/session, /ftauth and /trade/apitoken.

#include <map>
#include <string>

#include "paper/noren/NorenFrontEnd.h"

namespace vexlo::paper {

NorenFlavour flattradeFlavour();

namespace detail {
// The scrip masters, made before the Noren front end that serves them.
struct FlattradeFiles {
    explicit FlattradeFiles(BrokerState& state) : files(state.universe) {}
    ContractFiles files;
};
}  // namespace detail

class FlattradeFrontEnd : private detail::FlattradeFiles, public NorenFrontEnd {
  public:
    explicit FlattradeFrontEnd(BrokerState& state);

    void mount(net::HttpServer& server) override;
    // The Noren endpoints and "auth" and "origin" (the web sign-in page; here the same server).
    std::map<std::string, std::string> endpoints(const std::string& base,
                                                 const std::string& wsBase) const override;
    DemoConfig demo() const override;
    // Its authorisation API answers HTTP/2; it shares the server with the rest.
    bool http2() const override { return true; }

    // One request to the authorisation API. Takes the lock itself.
    net::HttpReply authorisation(const net::HttpRequest& request);

  private:
    net::HttpReply serveAuthorisation(const net::HttpRequest& request, const std::string& step);
    net::HttpReply session();
    Json ftauth(const Json& body, const net::HttpRequest& request);
    Json apiToken(const Json& body);

    struct Code {
        std::string uid, apiKey;
        SysTime issued;
    };
    BrokerState& shared_;
    std::map<std::string, SysTime> sessions_;  // sign-in session ids of /auth/session
    std::map<std::string, Code> codes_;        // authorisation codes not yet exchanged
    std::map<std::string, bool> signedIn_;     // accounts with a web session open, by uid
};

}  // namespace vexlo::paper
