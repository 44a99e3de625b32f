/*
 * Runs a trading account over an OAuth sign-in: it obtains and caches an access token, fetches
 * contract files, places and tracks orders, and forwards the price stream. A login tries the
 * cached token first, opens a browser only when that fails, and then confirms the account by its
 * profile. Requests and the stream take the token from the shared REST object, so signing in comes
 * first. Two maps under one mutex translate between the order numbers the desk knows and those the
 * broker uses; placing and listing orders fill them, modifying and cancelling read them.
 */
#include "brokers/stocko/Stocko.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "brokers/noren/ContractFiles.h"
#include "brokers/stocko/StockoStream.h"
#include "brokers/stocko/StockoWire.h"
#include "crypto/Protect.h"
#include "format/Dates.h"
#include "format/JsonText.h"
#include "format/Zip.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/Folders.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

constexpr const char* kTokenFile = "access_token.txt";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/85.0.4183.102 Safari/537.36";

void print(const std::string& line) {
    printLine(line);
}

net::HttpClientOptions httpOptions(const Settings& settings) {
    net::HttpClientOptions options;
    options.caFile = settings.ca_file;
    options.timeoutSeconds = settings.http_timeout_seconds;
    // Connecting gets at most 30 seconds, and less when the whole request is allowed less: a
    // timeout of 10 gives 10, one of 60 gives 30.
    options.connectTimeoutSeconds = std::min(settings.http_timeout_seconds, 30.0);
    options.downloadTimeoutSeconds = settings.download_timeout_seconds;
    return options;
}

// Has the same "login" member as the success result, so a caller can test that one member in both
// cases.
LoginResult failed(const std::string& message) {
    return Json{{"login", false}, {"emsg", message}};
}

std::string nowText() {
    const format::DateTime t = format::localTime(std::chrono::system_clock::now());
    // Day first, as in "04-05-2023T09:07:03": 19 characters and the terminator, well inside the
    // buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u-%02u-%04dT%02u:%02u:%02u", t.date.day, t.date.month,
                  t.date.year, t.hour, t.minute, t.second);
    return buffer;
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened has the fail flag without end-of-file and throws. An empty
    // file opens normally and gives an empty string.
    if (!in && !in.eof())
        throw std::runtime_error("Cannot read " + file.string());
    return text.str();
}

}  // namespace

Stocko::Stocko(const Settings& settings, fs::path appFolder)
    : settings_(settings),
      appFolder_(appFolder.empty() ? platform::appFolder() : std::move(appFolder)),
      rest_(std::make_unique<stocko::StockoRest>(httpOptions(settings),
                                                 settings.endpoint("Stocko", "host"),
                                                 settings.endpoint("Stocko", "contracts_host"))),
      files_(std::make_unique<noren::ContractFiles>(
          noren::ContractColumns{"Tradingsymbol", "Lotsize", "OptionType", "StrikePrice", true})) {
    // The stream is made before any sign-in, so it gets a callback rather than values: client id
    // and token are read when it asks for them, and a later login is picked up. The callback holds
    // this object's address.
    stream_ = makeStockoStream(settings_, [this] {
        // The feed address names the OAuth client id, not the trader's login id.
        return StockoStreamAccess{settings_.endpoint("Stocko", "websocket"), clientId_,
                                  rest_->token()};
    });
}

// The stream is closed while the members its access callback reads, such as clientId_ and rest_,
// still exist.
Stocko::~Stocko() {
    close_websocket();
}

const OrderCodes& Stocko::codes() const {
    // Built on the first call and shared by all instances, so the returned reference stays valid.
    static const OrderCodes codes = codesOf<Stocko>();
    return codes;
}

ErrorResponse Stocko::_error_response(const std::string& message) const {
    return ErrorResponse{"Not_ok", message};
}

fs::path Stocko::tokenFile() const {
    return appFolder_ / kTokenFile;
}

// ---- Sign-in ----

LoginResult Stocko::login(const std::string& userid, const std::string& password,
                          const std::string& totp, const std::string& api_key,
                          const std::string& client_id) {
    // get_access_token takes no arguments and reads these four members, so they must be set before
    // it runs. The new session comes before the token check as well, because that check takes the
    // login id from rest_.
    password_ = password;
    clientSecret_ = api_key;
    clientId_ = client_id;
    totpSecret_ = totp;
    // A new cookie-keeping session for every sign-in.
    rest_->newSession(userid);

    // The browser opens only when the cached token fails. get_access_token returns false in one
    // case, a rejected password, which is why a single message is enough here; its other failures
    // leave login as exceptions.
    if (!is_token_valid() && !get_access_token())
        return failed("Password error");

    Json profile;
    try {
        profile = get_profile();
    } catch (const std::exception& e) {
        return failed(std::string("Couldn't get profile info with credentials provided :: ") +
                      e.what());
    }
    // The null default lets a profile without "status" pass this test instead of throwing. A
    // message that is not text is shown as its JSON, so a reason of 12 reads '12'.
    if (profile.is_object() && profile.value("status", Json()) == "error") {
        const Json message = profile.value("message", Json(""));
        const std::string text = message.is_string() ? message.get<std::string>() : message.dump();
        if (text == "Not able to retrieve AccountInfoService") {
            print("WARNING: Couldn't get profile info - 'Not able to retrieve AccountInfoService'");
            // The account could not be confirmed: the desk must not trade on it.
            return failed("Couldn't get profile info - 'Not able to retrieve AccountInfoService'");
        }
        return failed("Couldn't get profile info '" + text + "'");
    }
    return Json{{"status", "success"}, {"login", true}};
}

// A returned object is certain to hold a text "access_token", so callers index it without further
// checks. A missing, undecipherable, damaged or tokenless file gives nullopt, which leads login to
// the browser.
std::optional<Json> Stocko::readTokenFile() {
    const fs::path file = tokenFile();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        print("File not found.");
        return std::nullopt;
    }
    std::string text = readWhole(file);
    // Trailing blanks and line ends are cut first, so that a newline at the end of the file does
    // not reach unprotect as part of the protected text.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const crypto::UnprotectResult plain = crypto::unprotect(text);
    if (plain.status == crypto::UnprotectStatus::Unreadable) {
        // Protected under another user's key: useless here, a fresh sign-in replaces it.
        print("The cached access token cannot be read by this user; signing in afresh");
        return std::nullopt;
    }
    Json content;
    try {
        content = format::parseJson(plain.text);
    } catch (const std::exception& e) {
        // A damaged cache must not lock the trader out: the browser sign-in rewrites it.
        print(std::string("The cached access token is damaged (") + e.what() +
              "); signing in afresh");
        return std::nullopt;
    }
    // The order of these tests matters: indexing by name throws on an array, and on an object
    // without the member it would insert a null one.
    if (!content.is_object() || !content.contains("access_token") ||
        !content["access_token"].is_string()) {
        print("The cached access token file holds no token; signing in afresh");
        return std::nullopt;
    }
    // A plain file of an older install is kept protected from now on.
    if (plain.status == crypto::UnprotectStatus::NotProtected)
        writeTokenFile(content["access_token"].get<std::string>());
    return content;
}

// Writes the token with its creation time, protected before it reaches the disk. The folder is
// created first because it may not exist yet, and access is restricted after each write, once the
// file is in place.
void Stocko::writeTokenFile(const std::string& token) {
    Json content{{"access_token", token}, {"date_created", nowText()}};
    fs::create_directories(appFolder_);
    platform::writeFileAtomically(tokenFile(), crypto::protect(format::toJsonText(content)));
    platform::restrictToOwner(tokenFile());
}

// Asks the broker instead of judging by the token's age. It also changes state: the session in
// rest_ takes the cached token, or an empty one when there is none, so after a true result
// get_profile can run at once.
bool Stocko::is_token_valid() {
    auto content = readTokenFile();
    const std::string userid = rest_->loginId();
    if (!content) {
        rest_->setSession(userid, {});
        return false;
    }
    const std::string token = (*content)["access_token"].get<std::string>();
    rest_->setSession(userid, token);
    net::HttpResponse reply =
        rest_->http().get(rest_->host() + "/api/v1/user/profile",
                          {{"user-agent", kUserAgent}, {"authorization", "Bearer " + token}});
    // Both signs are needed: status 200 and a body whose "status" is "success". A body that is not
    // JSON counts as an invalid token rather than an error, and login goes on to the browser.
    if (reply.status != 200)
        return false;
    try {
        const Json answer = format::parseJson(reply.body);
        return answer.is_object() && answer.value("status", Json()) == "success";
    } catch (const std::exception&) {
        return false;
    }
}

bool Stocko::get_access_token() {
    const std::string host = rest_->host();
    // A fresh state for each sign-in goes into the authorization address and again to
    // readAuthResponse. In OAuth this value ties the answer to the request that caused it.
    const std::string state = stocko::newState();

    stocko::BrowserSignIn signIn;
    signIn.chrome.driver = settings_.chrome.driver;
    signIn.chrome.binary = settings_.chrome.binary;
    signIn.chrome.headless = settings_.chrome.headless;
    // The built-in arguments come first and those from the settings follow. One that is not
    // allowed throws here, before a browser has started.
    signIn.chrome.arguments = stocko::chromeArguments(platform::runningAsRoot());
    // settings.json's file is read with the same rule; settings made in code meet it here.
    for (const std::string& argument : settings_.chrome.arguments) {
        if (!chromeArgumentAllowed(argument))
            throw std::runtime_error("Chrome argument " + chromeArgumentName(argument) +
                                     " refused: the sign-in's browser takes only " +
                                     chromeArgumentsAllowedText());
        signIn.chrome.arguments.push_back(argument);
    }
    signIn.waits = waits_;
    signIn.authUrl = stocko::authorizationUrl({host, clientId_, state});
    signIn.loginId = rest_->loginId();
    signIn.password = password_;
    signIn.totpSecret = totpSecret_;
    signIn.log = print;

    // Only a rejected password becomes false. An answer without a code throws with its reason, so
    // login does not report it as a password error.
    const stocko::BrowserResult result = stocko::runBrowserSignIn(signIn);
    if (result.outcome == stocko::BrowserOutcome::PasswordRejected)
        return false;
    const stocko::AuthResponse auth = stocko::readAuthResponse(result.address, state);
    if (!auth.code)
        throw std::runtime_error("Sign-in not completed: " + auth.error);
    const Json answer =
        stocko::exchangeCode(rest_->http(), host, *auth.code, clientId_, clientSecret_);
    const std::string token = answer["access_token"].get<std::string>();
    // The session is updated for this run and the file for the next one, where login can skip the
    // browser as long as the profile check accepts the token.
    rest_->setSession(rest_->loginId(), token);
    writeTokenFile(token);
    return true;
}

Json Stocko::get_profile() {
    return api_call_helper("profile", stocko::Requests::GET);
}

Json Stocko::api_call_helper(const std::string& name, stocko::Requests method,
                             const stocko::RouteParams& params, const Json& data) {
    return rest_->api_call_helper(name, method, params, data);
}

// ---- Contract files and look-ups ----

void Stocko::get_contract_master(const std::string& exchange) {
    print("Downloading master contracts for exchange: " + exchange);
    const fs::path file = exchange + ".csv";
    format::CsvTable table;
    // BFO comes from one archive holding a scrip file that is filtered by exchange; other
    // exchanges come as JSON through the signed-in session. Both paths only fill the table, and
    // renaming, writing and forgetting are shared below.
    if (exchange == "BFO") {
        // The Compact archive is public: fetched outside the session, without our headers.
        net::HttpClient plain(httpOptions(settings_));
        net::HttpResponse reply =
            plain.get(rest_->host() + "/api/v1/contract/Compact?info=download");
        if (reply.status != 200)
            throw stocko::HttpError(reply.status, reply.body);
        const fs::path scrips = "CompactScrip.csv";
        fs::remove(scrips);  // an earlier day's file is no longer of use
        // The archive and its scrip file are read in memory rather than written out, read back
        // and deleted; any other member lands in the current folder.
        std::optional<std::string> text;
        try {
            text = format::ZipReader::openBytes(std::move(reply.body), "Compact.zip")
                       .extractAllBut(".", scrips.string());
        } catch (const format::ZipError& e) {
            print("Invalid file");
            printErrorLine("Compact.zip: " + std::string(e.what()));
        }
        // The text is missing both when the archive could not be read, which was only printed
        // above, and when it has no such member. Throwing here leaves an existing BFO.csv as it
        // was.
        if (!text)
            throw format::CsvError("cannot read 'CompactScrip.csv': not in Compact.zip");
        format::CsvTable all;
        try {
            all = format::CsvTable::parseOwned(std::move(*text));
        } catch (const format::CsvError& e) {
            throw format::CsvError("CompactScrip.csv: " + std::string(e.what()));
        }
        table = all.rowsWhere("exchange", "BFO");
    } else {
        table = stocko::contractsFromJson(
            api_call_helper("master_contract", stocko::Requests::GET, {{"exchange", exchange}}));
    }
    // Columns are renamed before the write, so the file on disk has the desk's names. forget comes
    // after the write, so the next look-up reads the new file and not a table loaded earlier.
    stocko::toDeskColumns(table);
    table.writeFile(file);
    files_->forget(file);
}

LookupResult Stocko::get_instrument_by_symbol(const std::string& exchange,
                                              const std::string& symbol) {
    if (exchange != "INDICES") {
        // A null table means there is no file yet: it is downloaded once and read again. A failure
        // in either step comes back as an error response and does not leave this method as an
        // exception.
        try {
            if (!files_->table(exchange + ".csv")) {
                get_contract_master(exchange);
                files_->table(exchange + ".csv");
            }
        } catch (const std::exception& e) {
            return _error_response(e.what());
        }
        return std::monostate{};
    }
    std::string file, name = symbol;
    // The name decides the file, and one name is also translated: "NIFTY MIDCAP SELECT" is
    // searched in NSE.csv as "NIFTY MID SELECT". Any other index name ends as monostate, neither a
    // result nor an error.
    if (symbol == "NIFTY 50" || symbol == "NIFTY BANK" || symbol == "NIFTY FIN SERVICE" ||
        symbol == "NIFTY MIDCAP SELECT") {
        file = "NSE.csv";
        if (symbol == "NIFTY MIDCAP SELECT")
            name = "NIFTY MID SELECT";
    } else if (symbol == "SENSEX" || symbol == "BANKEX") {
        file = "BSE.csv";
    } else {
        return std::monostate{};
    }
    std::shared_ptr<const noren::ContractTable> table;
    try {
        table = files_->table(file);
    } catch (const std::exception& e) {
        return _error_response(e.what());
    }
    // Unlike the branch for listed exchanges, this one downloads nothing: NSE.csv or BSE.csv must
    // already be there, or the caller gets this error.
    if (!table)
        return _error_response("No such file: " + file);
    return table->findIndex(name);
}

LookupResult Stocko::get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                            const std::string& expiry_date, bool is_fut,
                                            long long strike, bool is_CE) {
    // The shared look-up chooses the file and calls back for its table. The callback downloads the
    // exchange's contracts when the file is absent and tries once more, so it can still return
    // null.
    return noren::lookUpDerivative(exch, symbol, expiry_date, is_fut, strike, is_CE,
                                   [this](const std::string& exchange, const fs::path& file) {
                                       auto table = files_->table(file);
                                       if (!table) {
                                           get_contract_master(exchange);
                                           table = files_->table(file);
                                       }
                                       return table;
                                   });
}

// ---- Orders ----

PlaceOrderResult Stocko::place_order(const OrderRequest& request) {
    const Json body = stocko::placeOrderBody(request);
    const Json answer =
        api_call_helper(stocko::placeOrderRoute(request), stocko::Requests::POST, {}, body);
    print(format::toJsonText(answer));
    std::string refusal;
    auto placed = stocko::readPlaceOrder(answer, &refusal);
    // A refusal still returns a value and not nullopt: the broker's answer, or an empty object
    // when the answer is of another kind.
    if (!placed) {
        print("Order refused: " + refusal);
        return answer.is_object() ? answer : Json::object();
    }
    const std::string number = (*placed)["NOrdNo"].get<std::string>();
    const stocko::OrderNumbers numbers = stocko::orderNumbers((*placed));
    // The lock is taken after the request, so a slow broker does not hold up other users of the
    // maps. With desk number 7, oms A1 and client 7, ourNumbers_ gets A1 to 7 and 7 to 7, and
    // brokerNumber_ gets 7 to A1.
    std::lock_guard lock(numbersMutex_);
    for (const std::string& n : {numbers.oms, numbers.client})
        if (!n.empty())
            ourNumbers_[n] = number;
    if (!numbers.oms.empty())
        brokerNumber_[number] = numbers.oms;
    return placed;
}

std::optional<std::vector<OrderRecord>> Stocko::order_data() {
    const Json pending =
        api_call_helper("orders", stocko::Requests::GET, {{"order_type", "pending"}});
    const Json completed =
        api_call_helper("orders", stocko::Requests::GET, {{"order_type", "completed"}});
    std::vector<OrderRecord> records;
    // Both requests are finished before the lock is taken; it then covers the whole loop, which
    // reads one map and writes the other.
    std::lock_guard lock(numbersMutex_);
    for (const Json* answer : {&pending, &completed}) {
        for (const Json& order : stocko::listedOrders(*answer)) {
            OrderRecord record = stocko::readOrder(order);
            const stocko::OrderNumbers n = stocko::orderNumbers(order);
            // The number the desk was given, whichever of its numbers the broker lists.
            std::string number;
            // A known oms number wins, then a known client number, so an order placed here is
            // listed under the number place_order returned. An unknown order takes its client
            // number, or its oms number when that is empty: oms A1 without a client number is
            // listed as A1.
            if (auto it = ourNumbers_.find(n.oms); !n.oms.empty() && it != ourNumbers_.end())
                number = it->second;
            else if (auto jt = ourNumbers_.find(n.client);
                     !n.client.empty() && jt != ourNumbers_.end())
                number = jt->second;
            else
                number = !n.client.empty() ? n.client : n.oms;
            // Listing also teaches the broker's number, so orders that place_order did not record
            // can be modified and cancelled by the number shown. With both numbers empty the
            // record stays as readOrder made it.
            if (!number.empty()) {
                record["Nstordno"] = number;
                if (!n.oms.empty())
                    brokerNumber_[number] = n.oms;
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

Json Stocko::get_balance() {
    return stocko::readBalance(
        api_call_helper("funds", stocko::Requests::GET, {{"fund_type", "all"}}));
}

// An unknown number is returned unchanged, on the assumption that it is already the broker's. The
// result is a copy, so it stays valid once the lock is released.
std::string Stocko::brokerNumberOf(const std::string& number) {
    std::lock_guard lock(numbersMutex_);
    auto it = brokerNumber_.find(number);
    return it == brokerNumber_.end() ? number : it->second;
}

OrderActionResult Stocko::modify_order(const ModifyRequest& request) {
    ModifyRequest m = request;
    // Only the copy that is sent carries the broker's number. The result is set back to the
    // caller's number below, whatever number the answer named, so the desk keeps seeing the one it
    // knows.
    m.order_number = brokerNumberOf(request.order_number);
    const Json answer =
        api_call_helper("modify_order", stocko::Requests::PUT, {}, stocko::modifyOrderBody(m));
    print(format::toJsonText(answer));
    OrderActionResult result = stocko::readOrderAction(answer, request.order_number);
    result.order_number = request.order_number;
    return result;
}

OrderActionResult Stocko::cancel_order(const std::string& order_number) {
    // The number is translated before the request goes out, so the lock is not held while waiting.
    // As in modify_order, the result names the caller's number.
    const Json answer = api_call_helper("cancel_order", stocko::Requests::DELETE,
                                        {{"order_id", brokerNumberOf(order_number)}});
    print(format::toJsonText(answer));
    OrderActionResult result = stocko::readOrderAction(answer, order_number);
    result.order_number = order_number;
    return result;
}

std::optional<std::vector<NetPosition>> Stocko::positions() {
    return stocko::readPositions(
        api_call_helper("positions", stocko::Requests::GET, {{"position_type", "live"}}));
}

// ---- Price stream ----

StockoStream& Stocko::stream() {
    if (!stream_)
        throw std::runtime_error("the Stocko price stream is not built yet");
    return *stream_;
}

void Stocko::start_websocket(StreamCallbacks callbacks) {
    stream().start_websocket(std::move(callbacks));
}

void Stocko::subscribe(const std::vector<Instrument>& instruments) {
    stream().subscribe(instruments);
}

void Stocko::unsubscribe(const std::vector<Instrument>& instruments) {
    stream().unsubscribe(instruments);
}

void Stocko::close_websocket() {
    // Does nothing without a stream. The destructor calls this method, and an exception from
    // stream() there would end the program.
    if (stream_)
        stream_->close_websocket();
}

void Stocko::restart_websocket() {
    if (!stream_)
        throw std::logic_error("Stocko: the price stream is not started");
    stream_->restart_websocket();
}

}  // namespace vexlo
