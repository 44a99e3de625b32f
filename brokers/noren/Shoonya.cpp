/*
 * Signs in to the broker over QuickAuth, turns its zipped contract lists into the desk's CSV files
 * and answers look-ups by name. A login posts one request and, when the reply is Ok, hands user
 * id, password and session token to the base class. Contract files use relative names, so the
 * archive and the CSV land in the current folder. Index look-ups try the NSE names first and ask
 * the broker's search only for SENSEX and BANKEX.
 */
#include "brokers/noren/Shoonya.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "crypto/Digest.h"
#include "format/FormEncoding.h"
#include "format/Zip.h"
#include "net/HttpClient.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

NorenApi::Endpoints shoonyaEndpoints(const Settings& settings) {
    return {settings.endpoint("Shoonya", "rest"), settings.endpoint("Shoonya", "websocket"),
            settings.endpoint("Shoonya", "contracts")};
}

std::string upper(std::string text) {
    // The cast matters: toupper is undefined for a negative char, which bytes above 127 can be.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Shoonya::Shoonya(const Settings& settings)
    : NorenApi("Shoonya", settings, shoonyaEndpoints(settings), noren::allRoutes(),
               noren::ContractColumns{}) {}

LoginResult Shoonya::login(const std::string& userid, const std::string& password,
                           const std::string& twoFA, const std::string& vendor_code,
                           const std::string& api_secret, const std::string& imei) {
    // The request carries this digest in place of the key itself: user U1 with key K hashes the
    // text "U1|K".
    const std::string appkey = crypto::sha256Hex(userid + "|" + api_secret);
    Json reply = post("authorize",
                      noren::quickAuthRequest(userid, password, twoFA, vendor_code, appkey, imei),
                      false, true);
    LoginResult result = noren::readQuickAuth(reply);
    // readQuickAuth has already thrown if the reply is no object, so find works on an object here.
    // A refused sign-in leaves the stored session untouched. An Ok reply without a text susertoken
    // still stores one, with an empty token.
    if (noren::isOk(reply)) {
        auto token = reply.find("susertoken");
        setSession(userid, password,
                   token != reply.end() && token->is_string() ? token->get<std::string>() : "");
    }
    return result;
}

void Shoonya::get_contract_master(const std::string& exchange) {
    if (exchange == "INDICES")
        return;
    // Archive and member names are upper-cased while the target keeps the caller's spelling: "nfo"
    // reads NFO_symbols.txt.zip and writes nfo.csv.
    const std::string exch = upper(exchange);
    const fs::path archive = exch + "_symbols.txt.zip";
    const fs::path text = exch + "_symbols.txt";
    const fs::path target = exchange + ".csv";

    net::HttpResponse reply = downloadContractFile(archive.string(), archive);

    // The text file is converted from memory rather than written out and read back; any
    // other member lands in the current folder.
    std::optional<std::string> bytes;
    try {
        // Members that would land outside the current folder are refused, and then none is
        // written.
        bytes =
            format::ZipReader::openFile(archive).extractAllBut(fs::current_path(), text.string());
        log("Extracted:  " + archive.string());
    } catch (const std::exception& e) {
        log("Invalid file");
        log(e.what());
    }
    // The archive goes whether or not it could be read, and the error_code form keeps a failed
    // removal from throwing.
    std::error_code ec;
    fs::remove(archive, ec);

    if (!bytes)
        throw std::runtime_error(exch + "_symbols.txt was not in the download of " +
                                 net::redactUrl(reply.url) + " (HTTP status " +
                                 std::to_string(reply.status) + ")");
    convertContractText(std::move(*bytes), text.string(), target);
}

// Returns a reference: the two renamed symbols live in statics, but any other result is the
// argument itself and lasts only as long as the caller's string.
const std::string& Shoonya::derivativeSymbol(const std::string& symbol) const {
    // The broker's BFO file lists these options under other names.
    static const std::string sensex = "BSXOPT", bankex = "BKXOPT";
    if (symbol == "SENSEX")
        return sensex;
    if (symbol == "BANKEX")
        return bankex;
    return symbol;
}

LookupResult Shoonya::get_instrument_by_symbol(const std::string& exchange,
                                               const std::string& symbol) {
    if (exchange != "INDICES")
        return lookupListed(exchange, symbol);

    if (auto index = lookupNseIndex(symbol, "NIFTY FIN SERVICES"))
        return *index;

    if (symbol == "SENSEX" || symbol == "BANKEX") {
        Json reply = post("searchscrip",
                          noren::searchScripRequest(userId(), "BSE", format::formEncode(symbol)));
        log(lastReplyText());
        return noren::readSearchScrip(reply, symbol);
    }
    return std::monostate{};
}

}  // namespace vexlo
