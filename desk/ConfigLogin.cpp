// Configuration (config.json in the app folder) and the sign-in.
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "brokers/ConfigFile.h"
#include "brokers/GatewayRegistry.h"
#include "brokers/Settings.h"
#include "crypto/Protect.h"
#include "desk/LoginProgress.h"
#include "desk/formFunctions.h"
#include "format/JsonText.h"
#include "platform/Console.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {
constexpr const char* kConfig = "config.json";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Making the Stocko password key rewrites settings.json; a file that cannot be read would then
// be replaced by the defaults, so it is refused instead.
void checkSettingsReadable(const fs::path& appFolder) {
    // A missing file passes, as there is nothing in it to lose.
    const fs::path file = appFolder / "settings.json";
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that did not open, text that does not parse and JSON that is not an object, such as a
    // bare list, all end at the one throw below; that is why the catch is empty.
    try {
        if (in && format::parseJson(text.str()).is_object())
            return;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(file.string() +
                             " cannot be read, so no password key can be kept in it; mend or "
                             "remove it and save again");
}

// The password back from a Stocko stored form.
std::string stockoPlainPassword(const std::string& stored, const std::string& key) {
    // signInCredentials takes a whole configuration, so a passing one is filled with just the two
    // fields this needs. It may throw, and both callers count on that to stop.
    ConfigFile saved;
    saved.broker = "Stocko";
    saved.password = stored;
    return signInCredentials(saved, key).password;
}
}  // namespace

// Shows the reason in the status line and throws on, so that `guarded` still handles the failure
// as it does any other.
void functions::SaveConfig(const QString& strBroker_, const QString& strLoginIDTxt,
                           const QString& strAPIKeyTxt, const QString& strPassword,
                           const QString& strTOTPToken_, const QString& strAPISec_,
                           const QString& strClientID_) {
    guarded("SaveConfig", "", [&] {
        try {
            saveConfigSteps(strBroker_, strLoginIDTxt, strAPIKeyTxt, strPassword, strTOTPToken_,
                            strAPISec_, strClientID_);
        } catch (const std::exception& e) {
            // A save that did not happen must not look like one.
            update_statusbar(q(std::string("Config not saved: ") + e.what()), "Red");
            throw;
        }
    });
}

// Settles the password first, as that is the part that may refuse; config.json is not touched
// until the whole new configuration stands ready.
void functions::saveConfigSteps(const QString& strBroker_, const QString& strLoginIDTxt,
                                const QString& strAPIKeyTxt, const QString& strPassword,
                                const QString& strTOTPToken_, const QString& strAPISec_,
                                const QString& strClientID_) {
    Settings settings = Settings::load(paths_.appFolder);
    const std::string chosen = strBroker_.toStdString();
    const std::string typed = strPassword.toStdString();
    std::string stored;
    // LoadConfig puts the stored form of the password in the box, so unchanged text is not a
    // password and must not be put through storedPassword as if it were. Staying with Stocko, or
    // moving between two other brokers, keeps it; moving from Stocko to Shoonya recovers the plain
    // password and stores it anew; moving from Shoonya to Stocko is refused.
    if (!loadedStoredPassword.empty() && typed == loadedStoredPassword) {
        // The box still holds what was loaded: keep it, or carry it over to another broker.
        if (chosen == loadedPasswordBroker ||
            (chosen != "Stocko" && loadedPasswordBroker != "Stocko"))
            stored = loadedStoredPassword;
        else if (loadedPasswordBroker == "Stocko")
            stored = storedPassword(
                chosen,
                stockoPlainPassword(loadedStoredPassword,
                                    stockoPasswordKey(settings, paths_.appFolder, false)),
                "");
        else
            throw std::runtime_error(
                "the saved password cannot be used for Stocko, please type it again");
    } else {
        // Needed only when there is no key yet, since that is when one has to be made, and it must
        // come before stockoPasswordKey is called below.
        if (chosen == "Stocko" && settings.stocko_password_key.empty())
            checkSettingsReadable(paths_.appFolder);
        stored =
            storedPassword(chosen, typed,
                           chosen == "Stocko" ? stockoPasswordKey(settings, paths_.appFolder, true)
                                              : std::string());
    }

    // The API key, the TOTP token and the API secret are protected here. The password is already
    // in its stored form and must not be protected a second time; broker, login ID and client ID
    // are written as typed.
    ConfigFile config;
    config.broker = chosen;
    config.loginid = strLoginIDTxt.toStdString();
    config.APIKey = crypto::protect(strAPIKeyTxt.toStdString());
    config.password = stored;
    config.totptoken = crypto::protect(strTOTPToken_.toStdString());
    config.APISec = crypto::protect(strAPISec_.toStdString());
    config.ClientID = strClientID_.toStdString();
    fs::create_directories(paths_.appFolder);
    config.write(paths_.appFolder / kConfig);

    // Reads the file back so that the members, the boxes and loadedStoredPassword all match what
    // was just written. Without it the next save would compare the box with the old stored
    // password.
    LoadConfig();
    printLine("Config Saved");
    update_statusbar("Config Saved", "Green");
}

// Fills the members and the config tab from config.json. A problem with the secrets does not stop
// the loading; it is left in configUnusable, which makes Login refuse until a later load finds
// nothing wrong. It is cleared first so that an old complaint does not outlive its cause.
void functions::LoadConfig() {
    configUnusable.clear();
    guarded("LoadConfig", "", [&] {
        // All or nothing: a half-read file would mix two sets of credentials.
        const ConfigFile config = ConfigFile::read(paths_.appFolder / kConfig);
        configUnusable = unreadableSecretsText(unreadableSecrets(config));
        // A protected value that cannot be unprotected is not the secret: it is neither signed
        // in with nor shown, where a save would protect it again as if it were.
        auto secret = [](const std::string& stored) {
            crypto::UnprotectResult plain = crypto::unprotect(stored);
            return plain.status == crypto::UnprotectStatus::Unreadable ? std::string()
                                                                       : std::move(plain.text);
        };
        strBroker = config.broker;
        strLoginID = config.loginid;
        strAPIKey = secret(config.APIKey);
        // strPwd holds the stored form at this point. The copy, and the broker it belongs to, are
        // what saveConfigSteps later compares the password box with, so they must be taken before
        // the Stocko branch below replaces strPwd.
        strPwd = config.password;
        loadedStoredPassword = strPwd;
        loadedPasswordBroker = strBroker;
        strTOTPToken = secret(config.totptoken);
        strAPISec = secret(config.APISec);
        // A file without a client ID leaves the one already held in place.
        if (config.ClientID)
            strClientID = *config.ClientID;

        auto* brokerBox = widget<QComboBox>("cmbBrokerConfig");
        brokerBox->setCurrentText(q(strBroker));
        widget<QLineEdit>("txtUserIDConfig")->setText(q(strLoginID));
        widget<QLineEdit>("txtAPIKeyConfig")->setText(q(strAPIKey));
        widget<QLineEdit>("txtPasswordConfig")->setText(q(strPwd));
        widget<QLineEdit>("txtTOTPTokenConfig")->setText(q(strTOTPToken));
        widget<QLineEdit>("txtAPISecConfig")->setText(q(strAPISec));
        widget<QLineEdit>("txtClientIDConfig")->setText(q(strClientID));
        // Called directly because setting a combo box to the text it already shows sends no change
        // signal, and the boxes for this broker must be shown or hidden in that case too.
        cmbBroker_changed(brokerBox->currentText());

        // Comes after the boxes are filled, so the tab shows the stored form while strPwd alone
        // gets the plain password for signing in.
        if (strBroker == "Stocko") {
            Settings settings = currentSettings();
            try {
                strPwd = stockoPlainPassword(strPwd,
                                             stockoPasswordKey(settings, paths_.appFolder, false));
            } catch (const std::exception& e) {
                // The stored form must not stay behind in strPwd, where it would be sent as the
                // password. A message already in configUnusable is kept, as it names the secrets
                // that could not be read.
                strPwd.clear();
                if (configUnusable.empty())
                    configUnusable = std::string(e.what()) +
                                     ": type the password again in the config tab and save";
                update_statusbar(q(configUnusable), "Red");
                throw;
            }
        }
        if (!configUnusable.empty()) {
            printLine(configUnusable);
            update_statusbar(q(configUnusable), "Red");
            return;
        }
        printLine("Config loaded successfully");
    });
}

// Loads the settings from the app folder on each call, so a change to them is seen without a
// restart. Fixed endpoints replace those of the file in the returned copy only; nothing here
// writes them back.
Settings functions::currentSettings() const {
    Settings settings = Settings::load(paths_.appFolder);
    if (!paths_.fixedEndpoints.empty())
        settings.endpoints = paths_.fixedEndpoints;
    return settings;
}

// Puts the problems found in the stored data and those in startProblems_ into the event list, the
// stored data's first.
void functions::report_stored_state() {
    guarded("report_stored_state", " - ", [&] {
        std::vector<std::string> problems = ds.startProblems();
        problems.insert(problems.end(), startProblems_.begin(), startProblems_.end());
        for (const std::string& problem : problems)
            addEvent(EventKind::Failure, problem, true);
    });
}

// Shows just the sign-in boxes that the chosen broker uses. A name that is not in the table
// changes nothing, so the boxes stay as the last known broker left them; the user ID and API key
// boxes are not touched for any broker.
void functions::cmbBroker_changed(const QString& value) {
    guarded("cmbBroker_changed", " - ", [&] {
        struct Shown {
            const char* broker;
            bool password, totp, apiSecret, clientId;
        };
        static constexpr Shown kRows[] = {{"Aliceblue", false, false, false, false},
                                          {"Shoonya", true, true, false, false},
                                          {"Flattrade", true, true, true, false},
                                          {"Stocko", true, true, false, true}};
        for (const Shown& row : kRows) {
            if (value != QLatin1String(row.broker))
                continue;
            auto show = [&](const char* label, const char* box, bool visible) {
                widget<QLabel>(label)->setVisible(visible);
                widget<QLineEdit>(box)->setVisible(visible);
            };
            show("lblPasswordConfig", "txtPasswordConfig", row.password);
            show("lblTOTPTokenConfig", "txtTOTPTokenConfig", row.totp);
            show("lblAPISecConfig", "txtAPISecConfig", row.apiSecret);
            show("lblClientIDConfig", "txtClientIDConfig", row.clientId);
        }
    });
}

// The hook is set only while Login runs. At other times the call does nothing, whereas calling an
// empty std::function would throw.
void functions::progressStep(const QString& text) {
    if (progressStep_)
        progressStep_(text);
}

void functions::progressPump() {
    if (progressPump_)
        progressPump_();
}

// Runs the sign-in from start to end: close the old stream, make the gateway, sign in, load the
// contracts, open the prices, restore the strategy's choice and read the funds. An expected
// obstacle ends it through `refuse`; anything thrown is shown in the status line and passed on to
// `guarded`.
bool functions::Login() {
    auto steps = [&]() -> bool {
        LoginProgress progress(ui);
        progressStep_ = [&](const QString& text) { progress.step(text); };
        progressPump_ = [&] { progress.pump(); };
        // The two hooks refer to `progress`, a local. Locals are destroyed in reverse order, so
        // this one, declared later, empties the hooks before `progress` goes, on every return and
        // on a throw.
        struct Detach {
            functions* desk;
            ~Detach() {
                desk->progressStep_ = nullptr;
                desk->progressPump_ = nullptr;
            }
        } detach{this};

        // Returns false so that a step can report its reason and leave in one statement.
        auto refuse = [&](const std::string& message) {
            printLine(message);
            update_statusbar(q(message), "Red");
            return false;
        };

        // A stream left running by an earlier attempt must not call back into this one.
        if (broker)
            broker->close_websocket();
        broker.reset();
        // Cleared so that the value returned at the end speaks for this attempt and not for an
        // earlier one.
        socket_opened = false;
        // Signing in with what is not the secret would look like a refusal by the broker.
        if (!configUnusable.empty())
            return refuse(configUnusable);
        progressStep(q("Signing in to " + strBroker + "..."));
        try {
            broker = makeGateway(
                strBroker, GatewayArgs{strLoginID, strAPIKey, currentSettings(), paths_.appFolder});
        } catch (const UnavailableBroker& e) {
            // A first start without config.json has no broker either; the trader needs the
            // config tab, not a broker called "".
            if (!strLoginID.empty() && !strAPIKey.empty())
                return refuse(e.what());
        }
        // Also covers the exception passed over above: it is let through only when one of these
        // two is empty, so the lines below are not reached without a gateway.
        if (strLoginID.empty() || strAPIKey.empty())
            return refuse("Login ID or API key not found, please update config tab");

        strSessionID = signIn();
        if (!strSessionID.is_object())
            throw std::runtime_error("the broker gave no sign-in result");
        if (loginFailed(strSessionID)) {
            // The broker's message may be missing, text or something else. Text is taken as it is,
            // without the quotes dump() would add; a number such as 403 becomes "403"; a missing
            // one gives an empty message.
            const auto emsg = strSessionID.find("emsg");
            return refuse(emsg == strSessionID.end() ? std::string()
                          : emsg->is_string()        ? emsg->get<std::string>()
                                                     : emsg->dump());
        }
        printLine("Logged in successfully");

        download_contract_master();

        progressStep(QStringLiteral("Opening the price stream..."));
        if (!Start_Weboscket())
            return refuse("The price stream did not open, please try Login again");

        // A saved symbol means a strategy is already under way, so its symbol and expiry are put
        // back and then locked together with the start button, lest a second one be started over
        // it.
        if (auto symbol = ds.get_keyStrategy("S1")) {
            auto* cmbSymbol = widget<QComboBox>("cmbSymbolS1");
            auto* cmbExpiry = widget<QComboBox>("cmbExpiryS1");
            cmbSymbol->setCurrentText(q(*symbol));
            if (auto expiry = ds.get_keyStrategyExpiry("S1"))
                cmbExpiry->setCurrentText(q(*expiry));
            widget<QPushButton>("btnStartStrategyS1")->setEnabled(false);
            cmbSymbol->setEnabled(false);
            cmbExpiry->setEnabled(false);
        }
        update_Funds();
        // Read at the very end, so a stream that closed during the last steps counts as a failed
        // login.
        return socket_opened.load();
    };
    auto loggedIn = guarded("Login", " - ", [&] {
        try {
            return steps();
        } catch (const std::exception& e) {
            // The trader sees why, not only the log.
            update_statusbar(q(std::string("Login failed: ") + e.what()), "Red");
            throw;
        }
    });
    // When the steps threw there is no value, and that counts as not logged in.
    return loggedIn.value_or(false);
}

// Brings the form back to the saved state once the login stands: the symbol and expiry first, then
// the position tables, the saved fills and the alerts, then the booked positions and the order
// book, and the profit and loss last.
void functions::after_login() {
    guarded("after_login", " - ", [&] {
        // Called by hand so that it runs even when the symbol box did not change. The saved expiry
        // is chosen only afterwards, in the same order as in Login.
        sybmbolS1_change(widget<QComboBox>("cmbSymbolS1")->currentText());
        if (ds.get_keyStrategy("S1"))
            if (auto expiry = ds.get_keyStrategyExpiry("S1"))
                widget<QComboBox>("cmbExpiryS1")->setCurrentText(q(*expiry));
        if (!soldPosition.empty())
            update_OpenPosition_table(soldPosition, "Sell");
        if (!buyPosition.empty())
            update_OpenPosition_table(buyPosition, "Buy");
        apply_saved_fills();
        // Shows the given-up exits and position differences kept from before a restart, without
        // waiting for the first pass of the watch.
        update_alerts();
        if (!bookedposition.empty())
            update_booked_position_table(bookedposition);
        if (!orderbook.empty())
            update_Orderbook_table(orderbook);
        update_strategyPL();
    });
    // Stands outside the guarded block, so it runs even when one of the steps above failed.
    start_pictures();
}

}  // namespace vexlo
