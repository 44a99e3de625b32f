#pragma once
// settings.json in the app folder: the installation's settings. Every member is optional; a
// missing file or member means the default below.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vexlo {

struct ChromeSettings {
    std::string driver = "chromedriver";
    std::string binary;  // empty: the browser the driver finds
    bool headless = false;
    // Added to the sign-in browser's own arguments: only those chromeArgumentAllowed takes.
    std::vector<std::string> arguments;
};

// Whether settings.json may add `argument` to the sign-in browser: a proxy, a pinned certificate
// key, the language, the window's size and drawing. Any other switch could hand the signed-in
// session to another program (a remote debugging port or pipe, a profile folder, an extension, a
// log of the pages) and is refused; so is anything that is not one "--name" or "--name=value"
// without blanks or quotes.
bool chromeArgumentAllowed(const std::string& argument);
// What a refusal names: the switch without its value, which may hold a proxy's password.
std::string chromeArgumentName(const std::string& argument);
// The switches chromeArgumentAllowed takes, for the messages: "--proxy-server, ...".
std::string chromeArgumentsAllowedText();

// The desk's own choices ("desk" in the file).
struct DeskSettings {
    bool order_preview = true;     // Execute shows what it will send and waits for Send
    bool confirm_exit_all = true;  // Exit All asks first
    double interest_rate = 0.065;  // the option model's annual rate, continuous
};

struct Settings {
    // endpoints[broker][key], e.g. endpoints["Shoonya"]["rest"]; defaults are the brokers'
    // public hosts and are kept for every key the file leaves out.
    std::map<std::string, std::map<std::string, std::string>> endpoints;
    std::string ca_file;  // trusted in addition to the system store
    double http_timeout_seconds = 30;
    double download_timeout_seconds = 300;
    int max_orders_per_second = 10;   // 0: no limit
    std::string stocko_password_key;  // the Fernet key, in protected form
    // Execute sends the grid's buy legs before its sell legs, so that no sell goes out before
    // its hedge; false keeps the grid's order.
    bool execute_buys_first = true;
    // In market hours, prices older than this are stale and a stream silent this long while
    // instruments are subscribed is reopened.
    double stale_price_seconds = 5;
    // An exit still working this long after it was sent (or last re-priced) is re-priced from
    // the current price and the buffer, at most chase_tries times; then the desk says that it
    // needs the trader. Entries are chased only with chase_entries.
    double chase_seconds = 3;
    int chase_tries = 5;
    bool chase_entries = false;
    // How often the desk's open lots are compared with the broker's own positions.
    double positions_check_seconds = 10;
    ChromeSettings chrome;
    DeskSettings desk;

    // The built-in defaults.
    static Settings defaults();
    // Reads <appFolder>/settings.json over the defaults. A missing file gives the defaults; an
    // unreadable or malformed one gives the defaults and a line on standard error.
    static Settings load(const std::filesystem::path& appFolder);
    // Writes <appFolder>/settings.json atomically (all members).
    void save(const std::filesystem::path& appFolder) const;

    // endpoints[broker][key]; throws std::out_of_range naming both when absent.
    const std::string& endpoint(const std::string& broker, const std::string& key) const;
};

}  // namespace vexlo
