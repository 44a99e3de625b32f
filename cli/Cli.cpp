/*
 * Carries out one command of the command-line tool. run takes out --app-folder, loads the settings
 * and passes a Context with the remaining words to the command's handler. Apart from config, which
 * writes config.json, the handlers check their words first and then sign in with the stored
 * credentials; all but login do so through signedIn, which also moves the process into the app
 * folder. Results go as JSON to the stream in the Context and explanations to standard error. A
 * handler returns 0 or 1, or throws UsageError, Refused or another exception for the caller to
 * turn into an exit status.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "brokers/ConfigFile.h"
#include "brokers/GatewayRegistry.h"
#include "cli/SignIn.h"
#include "format/CsvTable.h"
#include "format/JsonText.h"
#include "platform/Folders.h"
#include "platform/Terminal.h"

namespace fs = std::filesystem;

namespace vexlo::cli {

const char* const kUsage =
    R"(usage:
  vexlo-cli [--app-folder DIR] config [--from-json FILE|-]
  vexlo-cli [--app-folder DIR] login
  vexlo-cli [--app-folder DIR] contracts
  vexlo-cli [--app-folder DIR] index NAME
  vexlo-cli [--app-folder DIR] lookup EXCH SYMBOL EXPIRY STRIKE CE|PE
  vexlo-cli [--app-folder DIR] orders
  vexlo-cli [--app-folder DIR] funds
  vexlo-cli [--app-folder DIR] stream EXCH|TOKEN ... [--seconds N]
  vexlo-cli [--app-folder DIR] order B|S EXCH SYMBOL EXPIRY STRIKE CE|PE UNITS [--limit PRICE] [--product NRML|MIS] [--yes]

The app folder (default: Vexlo in the local application data folder) holds config.json and
settings.json. Output is JSON on standard output; no secret is ever printed.
Exit status: 0 success, 1 refused by the broker or failed, 2 usage error.
)";

namespace {

// Shared by the handlers of one run. The stream is only referenced, so it must outlive the
// Context.
struct Context {
    fs::path appFolder;
    Settings settings;
    std::ostream& out;
};

void print(std::ostream& out, const Json& value) {
    // endl flushes after every value, so a reader on a pipe sees each streamed price at once.
    out << format::toJsonText(value) << std::endl;
}

// The whole text must be used up: "12x" stops at the x and is refused, as are empty text, a
// leading space or plus sign, and a number too large for long long. "-5" passes, so callers that
// need a positive number check that themselves.
long long wholeNumber(const std::string& text, const char* what) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw UsageError(std::string(what) + " must be a whole number, not '" + text + "'");
    return value;
}

double price(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as a negated comparison so that "nan", which from_chars accepts, is refused along
    // with negative numbers. Zero is allowed.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0))
        throw UsageError("PRICE must be a number of rupees, not '" + text + "'");
    return value;
}

bool callSide(const std::string& text) {
    if (text == "CE")
        return true;
    if (text == "PE")
        return false;
    throw UsageError("the option side must be CE or PE, not '" + text + "'");
}

void expectCount(const std::vector<std::string>& args, std::size_t count, const char* command) {
    if (args.size() != count)
        throw UsageError(std::string(command) + " takes " + std::to_string(count) +
                         (count == 1 ? " argument" : " arguments"));
}

// ---- config ----

const std::vector<std::string> kBrokers = {"Aliceblue", "Shoonya", "Flattrade", "Stocko"};

// A member that is absent or null becomes empty text, while any other type is refused, so a
// numeric login ID must be written in quotes. Which members a broker really needs is not checked
// here.
Credentials typedFromJson(const std::string& text) {
    Json j = format::parseJson(text);
    if (!j.is_object())
        throw UsageError("the configuration must be a JSON object");
    auto member = [&](const char* name) -> std::string {
        auto it = j.find(name);
        if (it == j.end() || it->is_null())
            return {};
        if (!it->is_string())
            throw UsageError(std::string("the member \"") + name + "\" must be text");
        return it->get<std::string>();
    };
    // The values fill Credentials by position, so this order must follow the order of its fields.
    return {member("broker"),    member("loginid"), member("APIKey"),  member("password"),
            member("totptoken"), member("APISec"),  member("ClientID")};
}

// Asks only for what the chosen broker uses. The name is compared exactly and checked only
// afterwards in configCommand, so "aliceblue" is still asked for a password and a TOTP secret
// before it is refused.
Credentials typedOnTerminal() {
    auto ask = [](const std::string& prompt, bool echo) {
        auto line = platform::readLine(prompt, echo);
        if (!line)
            throw UsageError("the input ended before the configuration was complete");
        return *line;
    };
    Credentials c;
    c.broker = ask("Broker (Aliceblue, Shoonya, Flattrade, Stocko): ", true);
    c.loginid = ask("Login ID: ", true);
    // Echo is off for this and the other secrets, so they do not stay on the screen.
    c.apiKey = ask("API key: ", false);
    if (c.broker != "Aliceblue") {
        c.password = ask("Password: ", false);
        c.totpSecret = ask("TOTP secret: ", false);
    }
    if (c.broker == "Flattrade")
        c.apiSecret = ask("API secret: ", false);
    if (c.broker == "Stocko")
        c.clientId = ask("Client ID: ", true);
    return c;
}

int configCommand(Context& ctx, const std::vector<std::string>& args) {
    Credentials typed;
    if (args.empty()) {
        typed = typedOnTerminal();
    } else if (args.size() == 2 && args[0] == "--from-json") {
        std::ostringstream text;
        if (args[1] == "-") {
            // Reads standard input to its end, so the JSON may span several lines.
            text << std::cin.rdbuf();
        } else {
            std::ifstream in(args[1], std::ios::binary);
            if (!in)
                throw std::runtime_error("Cannot read " + args[1]);
            text << in.rdbuf();
        }
        typed = typedFromJson(text.str());
    } else {
        throw UsageError("config takes nothing or --from-json FILE|-");
    }
    if (std::find(kBrokers.begin(), kBrokers.end(), typed.broker) == kBrokers.end())
        throw UsageError("unknown broker '" + typed.broker + "'");

    // The folder must exist before config.json can be written into it, and on a first run it may
    // not.
    fs::create_directories(ctx.appFolder);
    // Only Stocko's configuration needs a key. The last argument is true here and false in
    // signInWithConfig, which reads the configuration back.
    const std::string key =
        typed.broker == "Stocko" ? stockoPasswordKey(ctx.settings, ctx.appFolder, true) : "";
    const fs::path file = ctx.appFolder / "config.json";
    makeConfig(typed, key).write(file);
    // Only the path, the broker and the login ID are reported; the secrets in typed must stay out
    // of this answer.
    Json done;
    done["config"] = file.string();
    done["broker"] = typed.broker;
    done["loginid"] = typed.loginid;
    print(ctx.out, done);
    return 0;
}

// ---- sign-in ----

struct Session {
    std::unique_ptr<BrokerGateway> gateway;
    LoginResult result;
};

// A refusal by the broker is not thrown but left in the result, so that loginCommand can print it
// and signedIn can turn it into Refused. Missing credentials do throw, before a gateway is made.
Session signInWithConfig(Context& ctx) {
    ConfigFile config = ConfigFile::read(ctx.appFolder / "config.json");
    const std::string key = stockoPasswordKey(ctx.settings, ctx.appFolder, false);
    Credentials credentials = signInCredentials(config, key);
    if (credentials.loginid.empty() || credentials.apiKey.empty())
        throw Refused("Login ID or API key not found, please update config tab");
    Session s;
    s.gateway = makeGateway(credentials.broker, GatewayArgs{credentials.loginid, credentials.apiKey,
                                                            ctx.settings, ctx.appFolder});
    s.result = signIn(*s.gateway, credentials, std::chrono::system_clock::now());
    return s;
}

std::string refusalText(const LoginResult& result) {
    // The broker's reason is used only when it is text; a missing or differently typed emsg gives
    // the fixed sentence.
    auto it = result.find("emsg");
    if (it != result.end() && it->is_string())
        return it->get<std::string>();
    return "Sign-in refused";
}

// Signs in as the desk does, then works in the app folder, where the gateways keep their files.
std::unique_ptr<BrokerGateway> signedIn(Context& ctx) {
    Session s = signInWithConfig(ctx);
    if (loginFailed(s.result))
        throw Refused(refusalText(s.result));
    fs::create_directories(ctx.appFolder);
    // This changes the folder of the whole process, and relative names such as NFO.csv in
    // contractsCommand depend on it. It comes after the sign-in check, so a refused sign-in leaves
    // the folder as it was.
    fs::current_path(ctx.appFolder);
    // The explicit move is needed because a member of a local object is not moved by itself on
    // return, and a unique_ptr cannot be copied.
    return std::move(s.gateway);
}

// Uses signInWithConfig rather than signedIn, because a refusal has to appear as JSON with status
// 1 and not end in an exception.
int loginCommand(Context& ctx, const std::vector<std::string>& args) {
    expectCount(args, 0, "login");
    Session s = signInWithConfig(ctx);
    Json answer;
    if (loginFailed(s.result)) {
        answer["login"] = false;
        answer["emsg"] = refusalText(s.result);
        print(ctx.out, answer);
        std::cerr << "vexlo-cli: sign-in refused: " << refusalText(s.result) << std::endl;
        return 1;
    }
    answer["login"] = true;
    print(ctx.out, answer);
    return 0;
}

// ---- look-ups ----

int lookupAnswer(Context& ctx, const LookupResult& result) {
    // The result is printed before it is judged, so a failed look-up also leaves JSON on the
    // output. An ErrorResponse or an empty result then gives 1, and every other kind of result
    // gives 0.
    print(ctx.out, toJson(result));
    if (auto* error = std::get_if<ErrorResponse>(&result)) {
        std::cerr << "vexlo-cli: " << error->emsg << std::endl;
        return 1;
    }
    if (std::holds_alternative<std::monostate>(result)) {
        std::cerr << "vexlo-cli: the gateway does not know that name" << std::endl;
        return 1;
    }
    return 0;
}

int contractsCommand(Context& ctx, const std::vector<std::string>& args) {
    expectCount(args, 0, "contracts");
    auto gateway = signedIn(ctx);
    const std::vector<std::string> exchanges = {"NFO", "BSE", "NSE", "BFO", "INDICES"};
    // All exchanges are fetched first; the rows are then counted from the files and not from what
    // these calls return.
    for (const auto& exchange : exchanges)
        gateway->get_contract_master(exchange);
    Json counts = Json::object();
    for (const auto& exchange : exchanges) {
        // The relative name is resolved in the app folder that signedIn entered. An exchange
        // without a file is left out of the answer and is not an error.
        const fs::path file = exchange + ".csv";
        if (fs::exists(file))
            counts[file.string()] = format::CsvTable::readFile(file).rowCount();
    }
    print(ctx.out, counts);
    return 0;
}

int indexCommand(Context& ctx, const std::vector<std::string>& args) {
    expectCount(args, 1, "index");
    auto gateway = signedIn(ctx);
    return lookupAnswer(ctx, gateway->get_instrument_by_symbol("INDICES", args[0]));
}

int lookupCommand(Context& ctx, const std::vector<std::string>& args) {
    expectCount(args, 5, "lookup");
    // Parsed before the sign-in, so a mistyped strike or side fails without contacting the broker.
    long long strike = wholeNumber(args[3], "STRIKE");
    bool isCall = callSide(args[4]);
    auto gateway = signedIn(ctx);
    return lookupAnswer(
        ctx, gateway->get_instrument_for_fno(args[0], args[1], args[2], false, strike, isCall));
}

// ---- orders and funds ----

int ordersCommand(Context& ctx, const std::vector<std::string>& args) {
    expectCount(args, 0, "orders");
    auto gateway = signedIn(ctx);
    // Each order is printed as a JSON value of its own, not as one array. When order_data returns
    // nothing, nothing is printed and the status is still 0.
    if (auto orders = gateway->order_data())
        for (const auto& order : *orders)
            print(ctx.out, order);
    return 0;
}

int fundsCommand(Context& ctx, const std::vector<std::string>& args) {
    expectCount(args, 0, "funds");
    auto gateway = signedIn(ctx);
    print(ctx.out, gateway->get_balance());
    return 0;
}

// Works in four steps: sort options from positional words, check them, find the contract, and
// place the order after a confirmation. Options may stand anywhere among the seven positional
// words, so "B --limit 5 NFO ..." is read the same as with the option at the end.
int orderCommand(Context& ctx, std::vector<std::string> args) {
    std::optional<double> limit;
    std::string product = "NRML";
    bool confirmed = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--yes") {
            confirmed = true;
        } else if (args[i] == "--limit" && i + 1 < args.size()) {
            limit = price(args[++i]);
        } else if (args[i] == "--product" && i + 1 < args.size()) {
            product = args[++i];
            if (product != "NRML" && product != "MIS")
                throw UsageError("the product must be NRML or MIS, not '" + product + "'");
        } else if (args[i].rfind("--", 0) == 0) {
            // A --limit or --product that is the last word also ends up here, since the branches
            // above require a value after it. A word with a single dash, such as "-5", counts as
            // positional.
            throw UsageError("unknown option " + args[i]);
        } else {
            positional.push_back(args[i]);
        }
    }
    expectCount(positional, 7, "order");
    const std::string side = positional[0];
    if (side != "B" && side != "S")
        throw UsageError("the side must be B or S, not '" + side + "'");
    const long long strike = wholeNumber(positional[4], "STRIKE");
    const bool isCall = callSide(positional[5]);
    const long long units = wholeNumber(positional[6], "UNITS");
    if (units <= 0)
        throw UsageError("UNITS must be above 0");

    auto gateway = signedIn(ctx);
    LookupResult found = gateway->get_instrument_for_fno(positional[1], positional[2],
                                                         positional[3], false, strike, isCall);
    // An order needs exactly one contract. Any other outcome of the look-up is printed so that the
    // user can see it, and nothing is placed.
    auto* instrument = std::get_if<Instrument>(&found);
    if (!instrument) {
        print(ctx.out, toJson(found));
        throw Refused("no single contract matches the order");
    }
    // The gateway supplies its own codes for side, order type and product, so the request is
    // filled without asking which broker it is.
    const OrderCodes& codes = gateway->codes();
    OrderRequest request;
    request.transaction_type = side == "B" ? codes.BUY_ORDER : codes.SELL_ORDER;
    request.instrument = *instrument;
    request.quantity = units;
    request.order_type = limit ? codes.LIMIT_ORDER : codes.MARKET_ORDER;
    request.product_type = product == "NRML" ? codes.PRODUCT_NRML : codes.PRODUCT_INTRADAY;
    // A market order carries the price 0. The order type depends on whether --limit was given and
    // not on its value, so "--limit 0" still makes a limit order.
    request.price = limit.value_or(0.0);
    request.order_tag = "CLI";

    // Asked only after the look-up, so the question can name the contract that was really found,
    // with its exchange and token.
    if (!confirmed) {
        std::ostringstream question;
        question << (side == "B" ? "Buy " : "Sell ") << units << " units of " << instrument->name
                 << " (" << instrument->exchange << "|" << instrument->token << ") at "
                 << (limit ? "limit " + format::toJsonText(Json(*limit)) : std::string("market"))
                 << ", product " << product << "? [y/N] ";
        auto answer = platform::readLine(question.str());
        // Anything but y, Y or yes means no, and so does the end of the input, so a script without
        // --yes cannot place an order by accident.
        if (!answer || (*answer != "y" && *answer != "Y" && *answer != "yes"))
            throw Refused("order not placed");
    }
    PlaceOrderResult placed = gateway->place_order(request);
    // The order counts as placed only if the answer holds NOrdNo. An answer without it is printed
    // first, because the exception carries only a general sentence.
    if (!placed || !placed->contains("NOrdNo")) {
        if (placed)
            print(ctx.out, *placed);
        throw Refused("the broker refused the order");
    }
    print(ctx.out, *placed);
    return 0;
}

// ---- stream ----

int streamCommand(Context& ctx, const std::vector<std::string>& args) {
    double seconds = 10;
    std::vector<Instrument> instruments;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size()) {
            seconds = static_cast<double>(wholeNumber(args[++i], "N"));
            if (seconds <= 0)
                throw UsageError("N must be above 0");
            continue;
        }
        // "NFO|123" gives exchange NFO and token 123. The split is at the first bar, and both
        // sides must be non-empty.
        auto bar = args[i].find('|');
        if (bar == std::string::npos || bar == 0 || bar + 1 == args[i].size())
            throw UsageError("a stream key is EXCH|TOKEN, not '" + args[i] + "'");
        Instrument instrument;
        instrument.exchange = args[i].substr(0, bar);
        instrument.token = args[i].substr(bar + 1);
        instruments.push_back(instrument);
    }
    if (instruments.empty())
        throw UsageError("stream takes at least one EXCH|TOKEN");

    auto gateway = signedIn(ctx);
    // The callbacks below capture these locals by reference, so none of them may run after this
    // function returns. The mutex guards open and keeps printed messages whole.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    StreamCallbacks callbacks;
    callbacks.socket_open_callback = [&] {
        // Subscribing needs an open connection, so it happens here and not after start_websocket.
        // It is done before the lock is taken, so a price that arrives meanwhile can still be
        // printed.
        gateway->subscribe(instruments);
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    };
    callbacks.socket_close_callback = [] { std::cerr << "vexlo-cli: stream closed" << std::endl; };
    callbacks.socket_error_callback = [](const std::string& error) {
        std::cerr << "vexlo-cli: stream error: " << error << std::endl;
    };
    callbacks.subscription_callback = [&](const FeedMessage& message) {
        // AliceBlue hands over the message's JSON text; it is printed as the object it holds.
        const Json shown =
            message.is_string() ? format::parseJson(message.get<std::string>()) : message;
        // Taken after the parsing, so the lock is held only while printing.
        std::lock_guard lock(mutex);
        print(ctx.out, shown);
    };
    // The time runs from before the connection starts, on the steady clock so that a change of the
    // system time does not alter it. The cast is needed because fractional seconds do not convert
    // to whole clock ticks by themselves.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    gateway->start_websocket(callbacks);
    {
        std::unique_lock lock(mutex);
        // The predicate covers an opening that came before the wait began, as well as wake-ups
        // without a cause.
        opened.wait_until(lock, end, [&] { return open; });
    }
    // Prices are printed during the rest of the time: if the stream opens after 2 of 10 seconds, 8
    // remain.
    std::this_thread::sleep_until(end);
    gateway->close_websocket();
    // open is shared with the callback, so it is read under the lock here too.
    std::lock_guard lock(mutex);
    if (!open)
        throw std::runtime_error("the price stream did not open within " +
                                 format::toJsonText(Json(seconds)) + " seconds");
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& all, std::ostream& out) {
    std::vector<std::string> args;
    std::optional<fs::path> appFolder;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Accepted before or after the command; if it is given more than once, the last folder
        // counts.
        if (all[i] == "--app-folder") {
            if (i + 1 >= all.size())
                throw UsageError("--app-folder needs a folder");
            appFolder = fs::path(all[++i]);
        } else {
            args.push_back(all[i]);
        }
    }
    if (args.empty())
        throw UsageError("no command given");
    // Help is answered before any settings are loaded, so it does not depend on the app folder.
    if (args[0] == "--help" || args[0] == "help") {
        out << kUsage;
        return 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());

    // The given folder is made absolute now, because signedIn later changes the current folder and
    // a relative path would then point elsewhere.
    Context ctx{appFolder ? fs::absolute(*appFolder) : platform::appFolder(), Settings{}, out};
    ctx.settings = Settings::load(ctx.appFolder);

    if (command == "config")
        return configCommand(ctx, args);
    if (command == "login")
        return loginCommand(ctx, args);
    if (command == "contracts")
        return contractsCommand(ctx, args);
    if (command == "index")
        return indexCommand(ctx, args);
    if (command == "lookup")
        return lookupCommand(ctx, args);
    if (command == "orders")
        return ordersCommand(ctx, args);
    if (command == "funds")
        return fundsCommand(ctx, args);
    if (command == "stream")
        return streamCommand(ctx, args);
    if (command == "order")
        return orderCommand(ctx, args);
    throw UsageError("unknown command '" + command + "'");
}

}  // namespace vexlo::cli
