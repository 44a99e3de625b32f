/*
 * Checks how broker credentials are written to config.json, read back and turned into what a
 * sign-in needs, and how faulty or unreadable content is refused. The path runs from typed
 * credentials through makeConfig and the file to ConfigFile::read and signInCredentials. A
 * password is stored either as a digest or, for Stocko, encrypted under a separate key that is
 * kept in the settings. Each test works in a folder of its own, which also holds the protection
 * key.
 */
#include "brokers/ConfigFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crypto/Fernet.h"
#include "crypto/Protect.h"

namespace fs = std::filesystem;
using namespace vexlo;

namespace {

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folder.
        folder = fs::temp_directory_path() /
                 ("vexlo-config-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same id may have left behind.
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::setenv("VEXLO_PROTECT_KEY_FILE", (folder / "protection.key").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // test reads it.
    void put(const fs::path& file, const std::string& body) {
        std::ofstream(file, std::ios::binary) << body;
    }

    fs::path folder;
};

}  // namespace

TEST_F(ConfigFileTest, SavedConfigReadsBackAsTheTypedCredentials) {
    const std::string key = crypto::Fernet::generateKey();
    struct Case {
        Credentials typed;
        std::string expectedPassword;  // what the sign-in gets
    };
    // The two brokers differ in what comes back: Shoonya's sign-in gets the digest, Stocko's the
    // password itself. The non-ASCII letters show that the bytes used are UTF-8.
    const std::vector<Case> cases = {
        {{"Shoonya", "FA12345", "api-key", "pässwörd", "JBFHX9CSUMMI2IFV", "", ""},
         // SHA-256 of the UTF-8 bytes of "pässwörd"
         "46970bef70aced8123f0d5d094717e2a5cd412041e03b26376049fe65b2834a4"},
        {{"Stocko", "AB1", "key", "pässwörd", "JBFHX9CSUMMI2IFV", "", "CID7"}, "pässwörd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.broker);
        fs::path file = folder / "config.json";
        makeConfig(c.typed, key).write(file);
        const std::string stored = text(file);
        // Nothing typed is in the file in the clear.
        for (const std::string& secret : {c.typed.apiKey, c.typed.password, c.typed.totpSecret})
            EXPECT_EQ(stored.find("\"" + secret + "\""), std::string::npos) << secret;
        EXPECT_EQ(stored.find('\n'), std::string::npos);
        // rfind from position 0 tests the beginning of the text, which fixes the order of the
        // first two keys.
        EXPECT_EQ(stored.rfind("{\"broker\": \"" + c.typed.broker + "\", \"loginid\": ", 0), 0u)
            << stored;

        ConfigFile read = ConfigFile::read(file);
        Credentials back = signInCredentials(read, key);
        EXPECT_EQ(back.apiKey, c.typed.apiKey);
        EXPECT_EQ(back.totpSecret, c.typed.totpSecret);
        EXPECT_EQ(back.clientId, c.typed.clientId);
        EXPECT_EQ(back.password, c.expectedPassword);
        if (c.typed.broker == "Stocko") {
            // Stocko's password is stored in the form b'...', unlike the bare digest of the
            // others.
            EXPECT_EQ(read.password.rfind("b'", 0), 0u);
        }
    }
}

// The digest needs no key. Stocko's password does, and an empty key is refused before anything
// could be stored.
TEST_F(ConfigFileTest, DigestIsTheSha256OfThePassword) {
    EXPECT_EQ(storedPassword("Shoonya", "abc", ""),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(storedPassword("Flattrade", "abc", ""), storedPassword("Shoonya", "abc", ""));
    EXPECT_THROW(storedPassword("Stocko", "abc", ""), std::runtime_error);
}

// Values that were never protected are passed on as they stand. A missing ClientID is an empty
// optional in the file's form and becomes empty text in the credentials.
TEST_F(ConfigFileTest, PlainValuesAndAMissingClientIdLoad) {
    fs::path file = folder / "config.json";
    put(file,
        R"({"broker": "Shoonya", "loginid": "FA1", "APIKey": "plain-key", "password": "d", "totptoken": "JBSWY3DP", "APISec": ""})");
    ConfigFile c = ConfigFile::read(file);
    EXPECT_FALSE(c.ClientID);
    Credentials s = signInCredentials(c, "");
    EXPECT_EQ(s.apiKey, "plain-key");
    EXPECT_EQ(s.totpSecret, "JBSWY3DP");
    EXPECT_EQ(s.clientId, "");
}

TEST_F(ConfigFileTest, FaultsNameTheFileAndTheMember) {
    fs::path file = folder / "config.json";
    struct Case {
        const char* body;
        const char* fault;
    };
    // The first element names its type so that the list can be deduced; the others follow it.
    for (Case c : {Case{R"({"broker": "Shoonya", "loginid": "FA1"})", "\"APIKey\""},
                   {R"({"broker": 5})", "\"broker\""},
                   {"[1]", "JSON object"},
                   {"{", "not JSON"}}) {
        put(file, c.body);
        try {
            ConfigFile::read(file);
            // ADD_FAILURE does not leave the test, so the remaining bodies are still tried.
            ADD_FAILURE() << c.body;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ConfigFile::read(folder / "absent.json"), std::runtime_error);

    ConfigFile stocko;
    stocko.broker = "Stocko";
    // Has the outer form of an encrypted password but no valid content, so even a well-formed key
    // cannot open it.
    stocko.password = "b'not-a-token'";
    EXPECT_THROW(signInCredentials(stocko, crypto::Fernet::generateKey()), std::runtime_error);
}

TEST_F(ConfigFileTest, StockoPasswordKeyIsMadeOnceAndKeptProtected) {
    Settings settings = Settings::defaults();
    // The last argument allows a key to be made; without it a missing key is reported as empty
    // text.
    EXPECT_EQ(stockoPasswordKey(settings, folder, false), "");
    std::string key = stockoPasswordKey(settings, folder, true);
    // A Fernet key is 32 bytes, which padded base64 writes as 44 characters.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_NE(settings.stocko_password_key, key);
    // Loaded afresh from the folder, so an equal key proves that it was saved and not made a
    // second time.
    Settings reread = Settings::load(folder);
    EXPECT_EQ(stockoPasswordKey(reread, folder, true), key);
    EXPECT_EQ(text(folder / "settings.json").find(key), std::string::npos);
}

// What another user's (or a damaged) protection holds is not the secret: the secrets a broker
// signs in with refuse the sign-in by name; the others do not matter to it.
TEST_F(ConfigFileTest, SecretsThatCannotBeUnprotectedRefuseTheSignInByName) {
    // Protected under another key file, so the value is well formed but cannot be opened with this
    // test's own key.
    const std::string foreign = crypto::protect("x", folder / "other.key");
    struct Case {
        const char* broker;
        // A pointer to the member lets each row spoil a different field of an otherwise good
        // config.
        std::string ConfigFile::*member;
        std::vector<std::string> named;
    } cases[] = {
        {"Shoonya", &ConfigFile::APIKey, {"API key"}},
        {"Shoonya", &ConfigFile::totptoken, {"TOTP secret"}},
        {"Shoonya", &ConfigFile::APISec, {}},
        {"Flattrade", &ConfigFile::APISec, {"API secret"}},
        {"Aliceblue", &ConfigFile::totptoken, {}},
    };
    for (const Case& c : cases) {
        // The password key can stay empty because none of these brokers is Stocko.
        ConfigFile config =
            makeConfig({c.broker, "ID1", "key", "pw", "JBFHX9CSUMMI2IFV", "sec", ""}, "");
        config.*c.member = foreign;
        EXPECT_EQ(unreadableSecrets(config), c.named) << c.broker;
        // An unreadable secret that the broker does not sign in with must not stop the sign-in.
        if (c.named.empty()) {
            EXPECT_NO_THROW(signInCredentials(config, "")) << c.broker;
            continue;
        }
        try {
            signInCredentials(config, "");
            ADD_FAILURE() << c.broker << " signed in with " << c.named[0] << " it cannot read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("The " + c.named[0] + " in config.json", 0), 0u)
                << e.what();
        }
    }
    // The first 52 characters end just after "in c", enough to check the commas and the "and"
    // between three names.
    EXPECT_EQ(unreadableSecretsText({"API key", "TOTP secret", "API secret"}).substr(0, 52),
              "The API key, the TOTP secret and the API secret in c");
}
