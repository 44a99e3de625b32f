/*
 * Drives a desk on the real form through saving, loading and login, and compares three places that
 * must agree: config.json, the desk's fields and the form's boxes. The fixture's save() sends
 * values to the desk. Tests then read the file back, and several feed a box's text into the next
 * save, which stands for a field the user left untouched. The protection key file is named in the
 * environment before the desk exists, so protected values can be opened again within the test.
 * Refusals are observed as a captured line of output, a red status label and files left as they
 * were.
 */
#include <algorithm>
#include <cstdlib>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "DeskFixture.h"
#include "brokers/GatewayRegistry.h"
#include "brokers/Settings.h"
#include "crypto/Digest.h"
#include "crypto/Fernet.h"
#include "crypto/Protect.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

// Builds a new form, desk and temporary folder for each test, so a config.json saved by one is not
// seen by the next.
class Config : public ::testing::Test {
  protected:
    void SetUp() override {
        // Protection under a key of the test's own, never the user's.
        keyFile = std::filesystem::path(folders.temp.path().toStdString()) / "protection.key";
        ::setenv("VEXLO_PROTECT_KEY_FILE", keyFile.c_str(), 1);
        form = loadForm();
        // The desk is given the form's raw pointer, so a form that did not load has to end the
        // test here; after a fatal failure in SetUp the test body does not run.
        ASSERT_TRUE(form);
        desk = std::make_unique<functions>(form.get(), folders.paths);
    }
    // The variable belongs to the whole process and would carry over into later tests. This runs
    // before the fixture's members are destroyed, so the desk is torn down with the variable
    // already unset.
    void TearDown() override { ::unsetenv("VEXLO_PROTECT_KEY_FILE"); }

    // Parses the file anew on each call, so the result shows what is on disk now, not what the
    // desk holds in memory.
    Json config() const {
        return format::parseJson(readFile(folders.paths.appFolder / "config.json"));
    }
    // The name has to be that of a QLineEdit on the form, since the lookup's result is used
    // directly.
    QString box(const char* name) const { return form->findChild<QLineEdit*>(name)->text(); }
    // Only broker and password vary. The login id, API key, TOTP token, secret and client id are
    // fixed, and the tests expect exactly these values back.
    void save(const QString& broker, const QString& password) {
        desk->SaveConfig(broker, "FA1234", "key-1", password, "JBFHX9CSUMMI2IFV", "secret-1",
                         "C77");
    }

    // Members are destroyed in reverse order: the desk goes before the form it was built on, and
    // the temporary folder goes last.
    DeskFolders folders;
    std::filesystem::path keyFile;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
};

TEST_F(Config, BrokerChoiceShowsItsRows) {
    // The order of the cases matters because one desk runs through them all. The last row repeats
    // the flags of the row before it, as an unknown broker must leave the rows as they stand.
    struct Case {
        const char* broker;
        bool password, totp, apiSecret, clientId;
    } cases[] = {{"Aliceblue", false, false, false, false},
                 {"Shoonya", true, true, false, false},
                 {"Flattrade", true, true, true, false},
                 {"Stocko", true, true, false, true},
                 {"Zerodha", true, true, false, true}};  // unknown: nothing changes
    for (const auto& c : cases) {
        desk->cmbBroker_changed(c.broker);
        // Checks that a label and its edit are shown or hidden together, then returns their common
        // state. isHidden reports an explicit hide even when the window is not on screen, where
        // isVisible would be false for everything.
        auto shown = [&](const char* label, const char* edit) {
            const bool l = !form->findChild<QWidget*>(label)->isHidden();
            EXPECT_EQ(l, !form->findChild<QWidget*>(edit)->isHidden()) << c.broker << label;
            return l;
        };
        EXPECT_EQ(shown("lblPasswordConfig", "txtPasswordConfig"), c.password) << c.broker;
        EXPECT_EQ(shown("lblTOTPTokenConfig", "txtTOTPTokenConfig"), c.totp) << c.broker;
        EXPECT_EQ(shown("lblAPISecConfig", "txtAPISecConfig"), c.apiSecret) << c.broker;
        EXPECT_EQ(shown("lblClientIDConfig", "txtClientIDConfig"), c.clientId) << c.broker;
        EXPECT_FALSE(form->findChild<QWidget*>("txtUserIDConfig")->isHidden());
        EXPECT_FALSE(form->findChild<QWidget*>("txtAPIKeyConfig")->isHidden());
    }
}

TEST_F(Config, SaveProtectsCredentialsStoresTheDigestAndLoadsBack) {
    CapturedOutput out;
    save("Shoonya", "password");
    // The load message comes first: a save reads the configuration back before it reports success.
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"Config loaded successfully", "Config Saved"}));
    const Json saved = config();
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items())
        keys.push_back(key);
    // The expected names are not in alphabetical order, so this also requires Json to keep members
    // in the order of the file.
    EXPECT_EQ(keys, (std::vector<std::string>{"broker", "loginid", "APIKey", "password",
                                              "totptoken", "APISec", "ClientID"}));
    EXPECT_EQ(saved["broker"], "Shoonya");
    EXPECT_EQ(saved["loginid"], "FA1234");
    // A literal digest pins the stored format without relying on crypto::sha256Hex, which a later
    // check uses.
    EXPECT_EQ(saved["password"],
              "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
    // These three must be recoverable, unlike the digest, so each is checked twice: its plain text
    // does not occur in the stored string, and unprotect gives it back.
    for (const auto& [member, plain] : {std::pair{"APIKey", "key-1"},
                                        {"totptoken", "JBFHX9CSUMMI2IFV"},
                                        {"APISec", "secret-1"}}) {
        const std::string stored = saved[member].get<std::string>();
        EXPECT_EQ(stored.find(plain), std::string::npos) << member << " is stored in the clear";
        EXPECT_EQ(crypto::unprotect(stored).text, plain) << member;
    }
    EXPECT_EQ(readFile(folders.paths.appFolder / "config.json").find("\n"), std::string::npos);

    EXPECT_EQ(desk->strBroker, "Shoonya");
    EXPECT_EQ(desk->strAPIKey, "key-1");
    EXPECT_EQ(desk->strTOTPToken, "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(desk->strAPISec, "secret-1");
    EXPECT_EQ(desk->strClientID, "C77");
    // For this broker the desk and the password box both hold the digest, not the typed password.
    // The next save gets that digest from the box and has to recognise it.
    EXPECT_EQ(desk->strPwd, saved["password"]);
    EXPECT_EQ(box("txtPasswordConfig").toStdString(), saved["password"]);
    EXPECT_EQ(box("txtAPIKeyConfig"), "key-1");
    EXPECT_EQ(form->findChild<QComboBox*>("cmbBrokerConfig")->currentText(), "Shoonya");
    auto* status = form->findChild<QLabel*>("lblStatusS1");
    EXPECT_EQ(status->text(), "Config Saved");
    EXPECT_EQ(status->styleSheet(), "color: Green");

    // Saving again without retyping keeps the digest instead of hashing it once more.
    save("Shoonya", box("txtPasswordConfig"));
    EXPECT_EQ(config()["password"], saved["password"]);
    // A retyped password is hashed, non-ASCII text as its UTF-8 bytes.
    save("Flattrade", QString::fromUtf8("p\u00e4ssw\u00f6rd"));
    EXPECT_EQ(config()["password"], crypto::sha256Hex("p\u00e4ssw\u00f6rd"));

    // A fresh desk reads the same state at start.
    functions again(form.get(), folders.paths);
    // This desk has its own fields, so the credentials must be opened from their protected form
    // again, under the same key file.
    again.LoadConfig();
    EXPECT_EQ(again.strBroker, "Flattrade");
    EXPECT_EQ(again.strAPISec, "secret-1");
}

TEST_F(Config, StockoKeepsAFernetTokenUnderTheInstallationsKey) {
    const std::string plain = "p\u00e4ssw\u00f6rd\u2713";
    save("Stocko", QString::fromStdString(plain));
    const std::string stored = config()["password"].get<std::string>();
    // At least four characters are needed for the b' and ' wrapping to enclose something. For
    // b'abc', of size 6, substr(2, 6 - 3) below yields abc.
    ASSERT_GT(stored.size(), 3u);
    EXPECT_EQ(stored.substr(0, 2), "b'");
    EXPECT_EQ(stored.back(), '\'');
    const Settings settings = Settings::load(folders.paths.appFolder);
    ASSERT_FALSE(settings.stocko_password_key.empty());
    const auto key = crypto::unprotect(settings.stocko_password_key);
    ASSERT_TRUE(key.ok()) << "the key is kept in protected form";
    EXPECT_EQ(crypto::Fernet(key.text).decrypt(stored.substr(2, stored.size() - 3)), plain);
    // Here the field holds the plain password while the box shows the wrapped token, whereas a
    // digest broker has the same text in both.
    EXPECT_EQ(desk->strPwd, plain);
    EXPECT_EQ(box("txtPasswordConfig").toStdString(), stored);

    // Untouched, the token stays; the key is made only once.
    save("Stocko", box("txtPasswordConfig"));
    // Fernet puts a timestamp and a random IV into each token, so encrypting again would give
    // different text. Equality shows that the stored token was kept.
    EXPECT_EQ(config()["password"], stored);
    EXPECT_EQ(Settings::load(folders.paths.appFolder).stocko_password_key,
              settings.stocko_password_key);
    // Carried over to a Noren broker untouched, it becomes the digest of the password.
    save("Shoonya", box("txtPasswordConfig"));
    // The expected value is the digest of the plain text, so the token has to be decrypted first;
    // hashing the box's text as it stands would give another result.
    EXPECT_EQ(config()["password"], crypto::sha256Hex(plain));
    // A digest cannot become Stocko's form: the save is refused and the file kept.
    CapturedOutput out;
    // The box now holds a SHA-256 digest, from which the password cannot be recovered for
    // encryption.
    save("Stocko", box("txtPasswordConfig"));
    ASSERT_EQ(out.lines().size(), 1u);
    // rfind with position 0 tests for a prefix: it returns 0 only if the line starts with this
    // text.
    EXPECT_EQ(out.lines()[0].rfind("Function: SaveConfig", 0), 0u);
    EXPECT_NE(out.lines()[0].find("type it again"), std::string::npos) << out.lines()[0];
    EXPECT_EQ(config()["broker"], "Shoonya");
    EXPECT_EQ(form->findChild<QLabel*>("lblStatusS1")->styleSheet(), "color: Red");
}

TEST_F(Config, AnUnreadableSettingsFileIsNotReplacedToKeepAStockoKey) {
    const std::string broken = R"({"endpoints": {"Stocko": {"host": "https://)";
    writeFile(folders.paths.appFolder / "settings.json", broken);
    CapturedOutput out;
    save("Stocko", "secret");
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_NE(out.lines()[0].find("settings.json cannot be read"), std::string::npos);
    EXPECT_EQ(readFile(folders.paths.appFolder / "settings.json"), broken);
    // The save stops before config.json is first written, so no configuration is left that depends
    // on a key that could not be stored.
    EXPECT_FALSE(std::filesystem::exists(folders.paths.appFolder / "config.json"));
}

TEST_F(Config, PlainValuesAMissingClientIdAndAMissingMember) {
    // The credentials here are unprotected and ClientID is absent. Both are accepted: plain text
    // is taken as it is, and the client id becomes empty.
    writeFile(folders.paths.appFolder / "config.json",
              R"({"broker": "Shoonya", "loginid": "FA1", "APIKey": "plainkey", )"
              R"("password": "abc", "totptoken": "JBSWY3DPEHPK3PXP", "APISec": ""})");
    CapturedOutput out;
    desk->LoadConfig();
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Config loaded successfully"});
    EXPECT_EQ(desk->strAPIKey, "plainkey");
    EXPECT_EQ(desk->strTOTPToken, "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(desk->strClientID, "");

    // A file without one of the required members is refused whole; the earlier values stay.
    writeFile(folders.paths.appFolder / "config.json",
              R"({"broker": "Shoonya", "loginid": "FA2", "APIKey": "k2", "totptoken": "T"})");
    out.clear();
    desk->LoadConfig();
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Function: LoadConfig", 0), 0u);
    // APISec is absent as well, but the message names the password.
    EXPECT_NE(out.lines()[0].find("has no member \"password\""), std::string::npos);
    // The refused file does hold a new login id, FA2, and a new key, k2. Neither reaches the desk,
    // so no field may be assigned before the required members are known to be there.
    EXPECT_EQ(desk->strLoginID, "FA1");
    EXPECT_EQ(desk->strAPIKey, "plainkey");

    std::filesystem::remove(folders.paths.appFolder / "config.json");
    functions first(form.get(), folders.paths);
    out.clear();
    first.LoadConfig();
    ASSERT_EQ(out.lines().size(), 1u);
    // The operation's name runs straight into the reason, with no separator between them.
    EXPECT_EQ(out.lines()[0].rfind("Function: LoadConfigCannot read ", 0), 0u) << out.lines()[0];
    EXPECT_EQ(first.strLoginID, "");
}

TEST_F(Config, LoginWithAnUnavailableBrokerIsRefusedInRed) {
    // Which brokers exist depends on the build, so the loop picks the first of the four that this
    // one lacks; with all four present there is nothing to refuse and the test is skipped.
    const auto built = availableBrokers();
    std::string missing;
    for (const char* broker : {"Aliceblue", "Shoonya", "Flattrade", "Stocko"})
        if (missing.empty() && std::find(built.begin(), built.end(), broker) == built.end())
            missing = broker;
    if (missing.empty())
        GTEST_SKIP() << "this build has every broker";
    save(QString::fromStdString(missing), "");
    // Capture starts after the save, so the single line expected below comes from the login alone.
    CapturedOutput out;
    EXPECT_FALSE(desk->Login());
    auto* status = form->findChild<QLabel*>("lblStatusS1");
    const std::string refusal = "Broker " + missing + " is not available in this version";
    EXPECT_EQ(status->text().toStdString(), refusal);
    EXPECT_EQ(status->styleSheet(), "color: Red");
    EXPECT_EQ(out.lines(), std::vector<std::string>{refusal});
    EXPECT_FALSE(desk->socket_opened.load());
}

}  // namespace
}  // namespace vexlo::test
