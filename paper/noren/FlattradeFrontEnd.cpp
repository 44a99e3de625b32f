/*
 * Puts an authorisation sign-in in front of a Noren front end, which handles the rest. A client
 * posts to three paths in order: auth/session hands out a session id, ftauth checks that id and
 * the credentials and answers with a redirect URL carrying a code, and trade/apitoken swaps the
 * code and a digest for a session token. All three go through serveAuthorisation, which holds the
 * shared state's mutex for the whole request; that lock also guards the pending session ids, the
 * codes and the signed-in flags.
 */
#include "paper/noren/FlattradeFrontEnd.h"

#include "crypto/Digest.h"
#include "paper/DemoAccount.h"

namespace vexlo::paper {

namespace {

// Ages are measured on the shared state's clock and compared with ">", so a code issued at
// 10:00:00 still works at 10:05:00 and fails after that.
constexpr auto kCodeLifetime = std::chrono::minutes(5);
// Where the paper app's registration sends the browser; only its query matters to the gateway.
constexpr const char* kRedirect = "https://127.0.0.1/paper-redirect";

net::HttpReply reply(int status, const Json& body) {
    net::HttpReply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// Success and refusal share one shape: a refusal fills emsg and leaves RedirectURL empty, a
// success does the reverse.
Json ftauthReply(const std::string& emsg, const std::string& redirect = {}) {
    Json j;
    j["emsg"] = emsg;
    j["RedirectURL"] = redirect;
    return j;
}

// The status follows from the token alone: an empty one means "Not_Ok", whatever emsg says.
Json tokenReply(const std::string& token, const std::string& client, const std::string& emsg) {
    Json j;
    j["token"] = token;
    j["client"] = client;
    j["status"] = token.empty() ? "Not_Ok" : "Ok";
    j["emsg"] = emsg;
    return j;
}

}  // namespace

NorenFlavour flattradeFlavour() {
    NorenFlavour f{"Flattrade",     "/PiConnectTP/", "/PiConnectWSTp",
                   "/scripmaster/", "text/csv",      &ContractFiles::scripMaster};
    f.quickAuth = false;  // its sign-in is the authorisation API
    return f;
}

// The files object is handed to NorenFrontEnd's constructor, so FlattradeFiles has to be
// constructed first. The order of the bases in the class declaration decides that, not the order
// written here.
FlattradeFrontEnd::FlattradeFrontEnd(BrokerState& state)
    : FlattradeFiles(state), NorenFrontEnd(state, files, flattradeFlavour()), shared_(state) {}

void FlattradeFrontEnd::mount(net::HttpServer& server) {
    NorenFrontEnd::mount(server);
    for (const char* step : {"/auth/session", "/ftauth", "/trade/apitoken"})
        server.route(step, [this](const net::HttpRequest& r) { return authorisation(r); });
}

std::map<std::string, std::string> FlattradeFrontEnd::endpoints(const std::string& base,
                                                                const std::string& wsBase) const {
    auto e = NorenFrontEnd::endpoints(base, wsBase);
    e["auth"] = base;
    e["origin"] = base;
    return e;
}

DemoConfig FlattradeFrontEnd::demo() const {
    return {demo::kUserId, demo::kApiKey, demo::kPassword, demo::kTotpSecret, demo::kApiSecret, ""};
}

net::HttpReply FlattradeFrontEnd::authorisation(const net::HttpRequest& request) {
    const std::string step = request.path.substr(1);  // "auth/session", "ftauth", ...
    try {
        return serveAuthorisation(request, step);
    } catch (const std::exception& e) {
        // Unwinding has already released the lock taken in serveAuthorisation, so taking it again
        // here doesn't deadlock.
        std::lock_guard lock(shared_.mutex);
        ++shared_.counters.internalErrors;
        return reply(500, Json{{"emsg", std::string("Internal Error : ") + e.what()}});
    }
}

// The step methods called from here read and change shared state without locking, so they must run
// under the lock taken at the top.
net::HttpReply FlattradeFrontEnd::serveAuthorisation(const net::HttpRequest& request,
                                                     const std::string& step) {
    std::lock_guard lock(shared_.mutex);
    const auto now = shared_.clock();
    ++shared_.counters.restRequests;
    RequestRecord rec{norenTime(now),        "auth", step,
                      request.remoteAddress, 0,      maskSecrets(request.body)};
    recordTransport(rec, request);
    // Each return goes through here once, so the record carries the final status, with -1 for a
    // dropped connection. The record is moved out, so a second call would store an emptied one.
    auto finish = [&](net::HttpReply r) {
        rec.status = r.dropConnection ? -1 : r.status;
        shared_.record(std::move(rec));
        return r;
    };
    std::chrono::milliseconds delay{0};
    // A fault with a drop or a status replaces the reply before the step runs, so no session id is
    // made and no code is used up. A fault with only a delay lets the step run and slows its
    // reply.
    if (const auto fault = shared_.takeRestFault(step)) {
        delay = fault->delay;
        if (fault->drop || fault->status != 0) {
            net::HttpReply r =
                reply(fault->status ? fault->status : 500, Json{{"emsg", "Internal Server Error"}});
            if (fault->body)
                r.body = *fault->body;
            r.dropConnection = fault->drop;
            r.delay = delay;
            return finish(std::move(r));
        }
    }
    net::HttpReply r;
    if (request.method != "POST") {
        r = reply(405, Json{{"emsg", "Method Not Allowed"}});
    } else if (step == "auth/session") {
        r = session();
    } else {
        // With exceptions off, malformed text parses to a discarded value, which is no object, so
        // it gets the same 400 as an array. Refusals by the steps themselves go out as 200 with
        // the reason in emsg.
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object())
            r = reply(400, Json{{"emsg", "Invalid Input : the body is not a JSON object"}});
        else
            r = reply(200, step == "ftauth" ? ftauth(body, request) : apiToken(body));
    }
    r.delay = delay;
    return finish(std::move(r));
}

net::HttpReply FlattradeFrontEnd::session() {
    const auto now = shared_.clock();
    // Old sign-in pages are forgotten.
    std::erase_if(sessions_, [&](const auto& s) { return now - s.second > kCodeLifetime; });
    // 16 random bytes make an id of 32 hex digits.
    std::string sid = crypto::toHex(crypto::randomBytes(16));
    sessions_[sid] = now;
    net::HttpReply r;
    r.contentType = "text/plain";
    r.body = sid;
    return r;
}

// The checks run in a fixed order and the first failure picks the message. The session id is not
// used up, so a client can try again with the same one after a wrong password.
Json FlattradeFrontEnd::ftauth(const Json& body, const net::HttpRequest& request) {
    const auto now = shared_.clock();
    auto member = [&](const char* key) { return textOf(body, key); };
    if (request.header("Origin").empty())
        return ftauthReply("Invalid Origin");
    if (!sessions_.count(member("Sid")))
        return ftauthReply("Session Expired : Invalid Session Id");
    auto& f = shared_.faults;
    // Comes before the account lookup, so correct credentials are refused too.
    if (takeCount(f.refuseLogins))
        return ftauthReply(f.refuseLoginMessage.empty() ? "Login not allowed"
                                                        : f.refuseLoginMessage);
    const std::string uid = member("UserName");
    const Account* a = shared_.venue.account(uid);
    if (!a)
        return ftauthReply("Invalid User Id");
    // The field is compared with the stored SHA-256, so the client must send the hash and not the
    // password. The constant-time comparison keeps the timing from showing how much of it matched.
    if (!crypto::constantTimeEqual(member("Password"), a->passwordSha256))
        return ftauthReply("Invalid Password");
    if (!crypto::constantTimeEqual(member("APIKey"), a->apiKey))
        return ftauthReply("Invalid API Key");
    // The one-time password arrives in the field named PAN_DOB.
    if (!acceptsTotp(*a, member("PAN_DOB"), now))
        return ftauthReply("Invalid OTP");
    // One web session per account: a second sign-in must say it takes the place of the first.
    if (signedIn_[uid] && member("Override") != "Y")
        return ftauthReply("User already logged in, override the existing session");
    // Set only after every check has passed. A first sign-in needs no Override; once the flag is
    // set, the next one is refused unless it sends "Y".
    signedIn_[uid] = true;
    std::erase_if(codes_, [&](const auto& c) { return now - c.second.issued > kCodeLifetime; });
    const std::string code =
        crypto::toHex(crypto::randomBytes(16)) + "." + crypto::toHex(crypto::randomBytes(16));
    codes_[code] = {uid, a->apiKey, now};
    // The code is already stored and the user counts as signed in; only the URL lacks the code, so
    // another try needs Override.
    if (takeCount(f.redirectsWithoutCode))
        return ftauthReply("", std::string(kRedirect) + "?client=" + uid);
    return ftauthReply("", std::string(kRedirect) + "?code=" + code + "&client=" + uid);
}

Json FlattradeFrontEnd::apiToken(const Json& body) {
    const auto now = shared_.clock();
    const std::string code = textOf(body, "request_code");
    auto it = codes_.find(code);
    // Age is tested here as well, because old codes are swept out only during a later ftauth.
    if (it == codes_.end() || now - it->second.issued > kCodeLifetime)
        return tokenReply("", "", "Invalid Request Code");
    // A code serves one exchange, whatever its outcome.
    const Code issued = it->second;
    // The entry was copied first, since erasing it invalidates the iterator.
    codes_.erase(it);
    const Account* a = shared_.venue.account(issued.uid);
    if (!a || textOf(body, "api_key") != issued.apiKey)
        return tokenReply("", "", "Invalid API Key");
    // The client proves it knows the secret without sending it. The three parts are joined without
    // separators, so key "K", code "C" and secret "S" hash as "KCS".
    const std::string digest = crypto::sha256Hex(issued.apiKey + code + a->apiSecret);
    if (!crypto::constantTimeEqual(textOf(body, "api_secret"), digest))
        return tokenReply("", "", "Invalid API Secret");
    auto& f = shared_.faults;
    // The code is spent by now and no venue session is opened; the client still gets its id, with
    // status "Not_Ok".
    if (takeCount(f.emptyTokens))
        return tokenReply("", issued.uid, f.emptyTokenMessage);
    return tokenReply(shared_.venue.openSession(issued.uid), issued.uid, "");
}

}  // namespace vexlo::paper
