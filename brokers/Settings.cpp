/*
 * Turns settings.json into a Settings value and back. Loading starts from the built-in defaults
 * and lays the file's members over them: a reader overwrites its target when the value passes,
 * otherwise it leaves the default there and adds a line to a shared Faults list, which load prints
 * at the end as one report. A file that cannot be opened, or whose root is not an object, leaves
 * the defaults whole. The rules for browser switches sit here too, used by the loader and open to
 * other callers. Saving writes the complete set, so a saved file pins the defaults of that moment.
 */
#include "brokers/Settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

// Shared by load and save, so that both work on the same file.
constexpr const char* kFileName = "settings.json";

using nlohmann::json;

// Faults found while reading, reported together in one line.
struct Faults {
    // Entries are appended and stay: readFilePath compares the count before and after a read to
    // learn whether that read failed.
    std::vector<std::string> items;
    void add(std::string fault) { items.push_back(std::move(fault)); }
};

// Names a JSON value's kind in the user's words for the fault lines. Null is what remains of
// parsed JSON once the other five kinds are ruled out.
std::string typeName(const json& value) {
    if (value.is_number())
        return "a number";
    if (value.is_string())
        return "text";
    if (value.is_boolean())
        return "true/false";
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "a list";
    return "null";
}

// Replaces target when the member is text. A missing member is no fault and leaves target alone;
// another kind is reported and leaves it too. `where` is the parent's prefix for the message, so
// "chrome." and "driver" are shown as "chrome.driver".
void readText(const json& object, const char* name, std::string& target, Faults& faults,
              const std::string& where = {}) {
    auto it = object.find(name);
    if (it == object.end())
        return;
    if (it->is_string())
        target = it->get<std::string>();
    else
        faults.add("\"" + where + name + "\" should be text, not " + typeName(*it) +
                   ", the default is used");
}

// A number as the fault line shows it: whole numbers without a fraction.
std::string numberText(double value) {
    // A stream's default format gives six significant digits and drops trailing zeros: 86400
    // prints as 86400 and 0.065 as 0.065, where std::to_string would print 86400.000000.
    std::ostringstream out;
    out << value;
    return out.str();
}

// Seconds above 0 and at most `most`: a larger value would overflow the deadlines made of it.
void readSeconds(const json& object, const char* name, double& target, double most,
                 Faults& faults) {
    auto it = object.find(name);
    if (it == object.end())
        return;
    // Zero is refused here, unlike in readCount. The message below can call target the default
    // because nothing has overwritten it yet.
    if (it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() > 0 &&
        it->get<double>() <= most)
        target = it->get<double>();
    else
        faults.add(std::string("\"") + name +
                   "\" should be a number of seconds above 0 and at most " + numberText(most) +
                   ", the default " + numberText(target) + " is used");
}

void readCount(const json& object, const char* name, int& target, int most, Faults& faults) {
    auto it = object.find(name);
    if (it == object.end())
        return;
    if (it->is_number()) {
        const double v = it->get<double>();
        // The value decides, not how it is written: 10 and 10.0 both pass, while 2.5 fails because
        // its floor is 2. The range is tested before the cast, so the conversion to int cannot
        // overflow.
        if (v >= 0 && v <= most && std::floor(v) == v) {
            target = static_cast<int>(v);
            return;
        }
    }
    faults.add(std::string("\"") + name + "\" should be a whole number from 0 to " +
               std::to_string(most) + ", the default " + std::to_string(target) + " is used");
}

// A file the program reads: empty for none, else it must be a file that exists.
void readFilePath(const json& object, const char* name, std::string& target, Faults& faults,
                  const std::string& where = {}) {
    // Reads into a copy, so that target changes only after the file has been checked.
    std::string path = target;
    const std::size_t before = faults.items.size();
    readText(object, name, path, faults, where);
    // Stops when readText has already reported the member, which would otherwise get a second
    // message, or when nothing differs from the default, which is not checked for existence.
    if (faults.items.size() != before || path == target)
        return;
    std::error_code ec;
    // An empty path skips the check and is stored, which lets the file switch a default off. The
    // ec overload makes a path that cannot be examined count as no file instead of throwing.
    if (!path.empty() && !fs::is_regular_file(fs::u8path(path), ec)) {
        faults.add("\"" + where + name + "\" names no file that can be read" +
                   (target.empty() ? std::string(", none is used")
                                   : ", the default \"" + target + "\" is used"));
        return;
    }
    target = path;
}

bool isUrl(const std::string& text) {
    for (const char* scheme : {"https://", "http://", "wss://", "ws://"})
        if (text.rfind(scheme, 0) == 0 && text.size() > std::char_traits<char>::length(scheme))
            return true;
    return false;
}

void readFlag(const json& object, const char* name, bool& target, Faults& faults,
              const std::string& where = {}) {
    auto it = object.find(name);
    if (it == object.end())
        return;
    // Strictly a JSON boolean: 1 or "true" in quotes is a fault and is not converted.
    if (it->is_boolean())
        target = it->get<bool>();
    else
        faults.add("\"" + where + name + "\" should be true or false, not " + typeName(*it) +
                   ", the default is used");
}

// Overlays addresses key by key. A file naming just Shoonya's "rest" keeps its "websocket" and
// "contracts" from the defaults, and a bad entry is reported without stopping the ones after it.
// Broker and key names are not compared with the defaults, so a new name is stored as well.
void readEndpoints(const json& value, Settings& settings, Faults& faults) {
    if (!value.is_object()) {
        faults.add("\"endpoints\" should be an object, not " + typeName(value));
        return;
    }
    for (const auto& [broker, keys] : value.items()) {
        if (!keys.is_object()) {
            faults.add("\"endpoints." + broker + "\" should be an object, not " + typeName(keys));
            continue;
        }
        for (const auto& [key, url] : keys.items()) {
            if (url.is_string() && isUrl(url.get<std::string>()))
                settings.endpoints[broker][key] = url.get<std::string>();
            else if (url.is_string())
                faults.add("\"endpoints." + broker + "." + key +
                           "\" should be an http(s) or ws(s) address, the default is kept");
            else
                faults.add("\"endpoints." + broker + "." + key + "\" should be text, not " +
                           typeName(url));
        }
    }
}

// A member that must hold an object of its own; reported when it does not.
bool isObject(const json& value, const char* name, Faults& faults) {
    // Reports and answers in one step, so a caller can return at once and leave its section at the
    // defaults.
    if (!value.is_object())
        faults.add(std::string("\"") + name + "\" should be an object, not " + typeName(value));
    return value.is_object();
}

// Chrome reads switch names in any letter case on Windows.
const char* const kChromeSwitches[] = {"--proxy-server",
                                       "--proxy-bypass-list",
                                       "--proxy-pac-url",
                                       "--no-proxy-server",
                                       "--ignore-certificate-errors-spki-list",
                                       "--lang",
                                       "--accept-lang",
                                       "--window-size",
                                       "--force-device-scale-factor",
                                       "--start-maximized",
                                       "--disable-gpu",
                                       "--disable-dev-shm-usage"};

void readChrome(const json& value, ChromeSettings& chrome, Faults& faults) {
    if (!isObject(value, "chrome", faults))
        return;
    // Read as plain text and not as a file path, because a bare command name such as the default
    // "chromedriver" need not name a file in the current folder.
    readText(value, "driver", chrome.driver, faults, "chrome.");
    readFilePath(value, "binary", chrome.binary, faults, "chrome.");
    readFlag(value, "headless", chrome.headless, faults, "chrome.");
    if (auto it = value.find("arguments"); it != value.end()) {
        // One element that is not text rejects the whole list and keeps the default. An empty list
        // passes, since all_of is true for no elements.
        const bool texts = it->is_array() && std::all_of(it->begin(), it->end(), [](const json& a) {
                               return a.is_string();
                           });
        if (texts) {
            // The file's list replaces the default one and does not extend it. From here refusals
            // are per argument: the others are still taken. The message uses chromeArgumentName,
            // so the refused value is not printed.
            chrome.arguments.clear();
            for (const std::string& argument : it->get<std::vector<std::string>>()) {
                if (chromeArgumentAllowed(argument))
                    chrome.arguments.push_back(argument);
                else
                    faults.add("\"chrome.arguments\" " + chromeArgumentName(argument) +
                               " refused: the sign-in's browser takes only " +
                               chromeArgumentsAllowedText());
            }
        } else
            faults.add("\"chrome.arguments\" should be a list of texts");
    }
    // A member added to this section must be named here too, or it is read and also reported as
    // unknown.
    for (const auto& [key, _] : value.items())
        if (key != "driver" && key != "binary" && key != "headless" && key != "arguments")
            faults.add("unknown member \"chrome." + key + "\" ignored");
}

void readDesk(const json& value, DeskSettings& desk, Faults& faults) {
    if (!isObject(value, "desk", faults))
        return;
    readFlag(value, "order_preview", desk.order_preview, faults, "desk.");
    readFlag(value, "confirm_exit_all", desk.confirm_exit_all, faults, "desk.");
    if (auto it = value.find("interest_rate"); it != value.end()) {
        // The rate is a fraction, not a percentage: 0.065 means 6.5 % a year. Someone who writes
        // 6.5 gets a fault line and the default, not a rate of 650 %. Zero is a valid rate.
        if (it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() >= 0 &&
            it->get<double>() < 1)
            desk.interest_rate = it->get<double>();
        else
            faults.add("\"desk.interest_rate\" should be a number from 0 to below 1, the default " +
                       numberText(desk.interest_rate) + " is used");
    }
    for (const auto& [key, _] : value.items())
        if (key != "order_preview" && key != "confirm_exit_all" && key != "interest_rate")
            faults.add("unknown member \"desk." + key + "\" ignored");
}

void report(const fs::path& file, const std::string& fault) {
    std::cerr << "Settings file " << file.string() << ": " << fault << std::endl;
}

}  // namespace

// Checks the form first, then looks the name up without its value. The value itself is limited
// just by the ban on blanks, control characters and quotes.
bool chromeArgumentAllowed(const std::string& argument) {
    // The parameter is an unsigned char so that bytes of non-ASCII text count as 128 and above; as
    // negative numbers they would fall under the blank and be refused.
    const bool plain = std::none_of(argument.begin(), argument.end(), [](unsigned char c) {
        return c <= ' ' || c == '"' || c == '\'' || c == 0x7f;
    });
    if (!plain || argument.rfind("--", 0) != 0)
        return false;
    // Without "=", find gives npos and substr takes the whole text. The name is lowered for the
    // comparison alone: "--Lang=en" is looked up as "--lang", while the caller keeps its own
    // spelling.
    std::string name = argument.substr(0, argument.find('='));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(std::begin(kChromeSwitches), std::end(kChromeSwitches), name) !=
           std::end(kChromeSwitches);
}

std::string chromeArgumentName(const std::string& argument) {
    const std::string name = argument.substr(0, argument.find('='));
    // Stricter than the test in chromeArgumentAllowed: a name with non-ASCII bytes is not shown
    // either. An empty name, as in "=x", gets the general wording, and control characters such as
    // a line break cannot get into the message.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '\'';
    });
    return plain ? "\"" + name + "\"" : "an argument that is not a plain switch";
}

// Built from the same array that the check searches, so the message follows a change of the list.
std::string chromeArgumentsAllowedText() {
    std::string text;
    for (const char* name : kChromeSwitches)
        text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

Settings Settings::defaults() {
    Settings s;
    s.endpoints["Shoonya"] = {{"rest", "https://api.shoonya.com/NorenWClientTP/"},
                              {"websocket", "wss://api.shoonya.com/NorenWSTP/"},
                              {"contracts", "https://api.shoonya.com/"}};
    s.endpoints["Flattrade"] = {
        {"rest", "https://piconnect.flattrade.in/PiConnectTP/"},
        {"websocket", "wss://piconnect.flattrade.in/PiConnectWSTp/"},
        {"contracts", "https://flattrade.s3.ap-south-1.amazonaws.com/scripmaster/"},
        {"auth", "https://authapi.flattrade.in"},
        {"origin", "https://auth.flattrade.in"}};
    s.endpoints["Stocko"] = {{"host", "https://api.stocko.in"},
                             {"contracts_host", "https://api.stocko.in"},
                             {"websocket", "wss://api.stocko.in/ws/v1/feeds"}};
    s.endpoints["Aliceblue"] = {
        {"rest", "https://ant.aliceblueonline.com/rest/AliceBlueAPIService/api/"},
        {"contracts", "https://v2api.aliceblueonline.com/restpy/static/contract_master/"},
        {"websocket", "wss://ws1.aliceblueonline.com/NorenWS/"}};
    return s;
}

Settings Settings::load(const fs::path& appFolder) {
    Settings settings = defaults();
    const fs::path file = appFolder / kFileName;

    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!fs::exists(status)) {
        // A missing file can set ec as well, so that one code is passed over: a first start
        // without settings.json stays silent, while a folder that denies access is reported.
        if (ec && ec != std::errc::no_such_file_or_directory)
            report(file, "cannot be read (" + ec.message() + "); the defaults are used");
        return settings;
    }
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream buffer;
        // The type is tested besides the stream, since on some platforms a directory can be opened
        // like a file. An empty file passes this block and is then reported by the parser as
        // invalid JSON.
        if (in && fs::is_regular_file(status))
            buffer << in.rdbuf();
        if (!in || in.bad() || !fs::is_regular_file(status)) {
            report(file, "cannot be read; the defaults are used");
            return settings;
        }
        text = buffer.str();
    }

    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        report(file, std::string("is not valid JSON (") + e.what() + "); the defaults are used");
        return settings;
    }
    if (!root.is_object()) {
        report(file,
               "should hold one JSON object, not " + typeName(root) + "; the defaults are used");
        return settings;
    }

    Faults faults;
    // Handles the three nested sections and finds unknown names. The plain members are merely
    // listed here and read by name below, so a new one needs its name in this list, a reader call
    // below and a line in save.
    for (const auto& [key, value] : root.items()) {
        if (key == "endpoints")
            readEndpoints(value, settings, faults);
        else if (key == "chrome")
            readChrome(value, settings.chrome, faults);
        else if (key == "desk")
            readDesk(value, settings.desk, faults);
        else if (key != "ca_file" && key != "http_timeout_seconds" &&
                 key != "download_timeout_seconds" && key != "max_orders_per_second" &&
                 key != "stocko_password_key" && key != "execute_buys_first" &&
                 key != "stale_price_seconds" && key != "chase_seconds" && key != "chase_tries" &&
                 key != "chase_entries" && key != "positions_check_seconds")
            faults.add("unknown member \"" + key + "\" ignored");
    }
    // These calls do nothing for an absent member. The number before faults is the largest value
    // accepted, so 86400 allows up to one day between position checks.
    readFilePath(root, "ca_file", settings.ca_file, faults);
    readSeconds(root, "http_timeout_seconds", settings.http_timeout_seconds, 600, faults);
    readSeconds(root, "download_timeout_seconds", settings.download_timeout_seconds, 3600, faults);
    readCount(root, "max_orders_per_second", settings.max_orders_per_second, 1000, faults);
    readText(root, "stocko_password_key", settings.stocko_password_key, faults);
    readFlag(root, "execute_buys_first", settings.execute_buys_first, faults);
    readSeconds(root, "stale_price_seconds", settings.stale_price_seconds, 3600, faults);
    readSeconds(root, "chase_seconds", settings.chase_seconds, 3600, faults);
    readCount(root, "chase_tries", settings.chase_tries, 100, faults);
    readFlag(root, "chase_entries", settings.chase_entries, faults);
    readSeconds(root, "positions_check_seconds", settings.positions_check_seconds, 86400, faults);

    // Reached with a usable result in either case: faults are joined with "; " into one line on
    // standard error and do not fail the load.
    if (!faults.items.empty()) {
        std::string line;
        for (const auto& fault : faults.items)
            line += (line.empty() ? "" : "; ") + fault;
        report(file, line);
    }
    return settings;
}

// Builds the document afresh from the members, so whatever load ignored as unknown or refused is
// gone from the file after a save.
void Settings::save(const fs::path& appFolder) const {
    nlohmann::ordered_json root;
    // Starts as an explicit object: a default value would be written as null when there are no
    // endpoints, and readEndpoints would report that at the next load. The same holds for the
    // entry of a broker without keys.
    nlohmann::ordered_json brokers = nlohmann::ordered_json::object();
    for (const auto& [broker, keys] : endpoints) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        for (const auto& [key, url] : keys)
            entry[key] = url;
        brokers[broker] = std::move(entry);
    }
    root["endpoints"] = std::move(brokers);
    root["ca_file"] = ca_file;
    root["http_timeout_seconds"] = http_timeout_seconds;
    root["download_timeout_seconds"] = download_timeout_seconds;
    root["max_orders_per_second"] = max_orders_per_second;
    root["stocko_password_key"] = stocko_password_key;
    root["execute_buys_first"] = execute_buys_first;
    root["stale_price_seconds"] = stale_price_seconds;
    root["chase_seconds"] = chase_seconds;
    root["chase_tries"] = chase_tries;
    root["chase_entries"] = chase_entries;
    root["positions_check_seconds"] = positions_check_seconds;
    root["chrome"] = {{"driver", chrome.driver},
                      {"binary", chrome.binary},
                      {"headless", chrome.headless},
                      {"arguments", chrome.arguments}};
    root["desk"] = {{"order_preview", desk.order_preview},
                    {"confirm_exit_all", desk.confirm_exit_all},
                    {"interest_rate", desk.interest_rate}};

    std::error_code ec;
    fs::create_directories(appFolder, ec);
    // A folder that already exists sets no error, so ec alone decides, not the function's return
    // value.
    if (ec)
        throw std::runtime_error("Cannot create the folder " + appFolder.string() + ": " +
                                 ec.message());
    platform::writeFileAtomically(appFolder / kFileName, root.dump(2) + "\n");
}

// Looks up with find, which works on a const map and adds no empty entry for an unknown name. The
// reference points into this object's map, so it must not outlive the Settings or the entry.
const std::string& Settings::endpoint(const std::string& broker, const std::string& key) const {
    auto b = endpoints.find(broker);
    if (b != endpoints.end()) {
        auto k = b->second.find(key);
        if (k != b->second.end())
            return k->second;
    }
    throw std::out_of_range("No endpoint \"" + key + "\" for the broker \"" + broker +
                            "\" in the settings");
}

}  // namespace vexlo
