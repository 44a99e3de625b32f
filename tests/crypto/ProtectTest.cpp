/*
 * Tests protect() and unprotect(), which seal a text under a key kept in a file, and the life of
 * that key file. Sealing creates the key when it is absent; unsealing never does. A value that
 * cannot be unsealed comes back unchanged with a status, whereas a key file that exists but cannot
 * be used raises ProtectionError. The rest covers leftovers of key creation, concurrent first use
 * and the default key path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoError.h"
#include "crypto/Encoding.h"
#include "crypto/Protect.h"

namespace fs = std::filesystem;
using namespace vexlo::crypto;

namespace {

// Gives each test an empty folder of its own, named after the process and the test, so that
// parallel runs do not share key files.
class Protect : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("vexlo-protect-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder of the same name may remain from an earlier run that
        // was cut short.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The "k" subfolder is deliberately not made by SetUp: the first protect() has to create the
    // folder as well as the key.
    fs::path keyFile(const std::string& name = "user.key") const { return folder_ / "k" / name; }
    void write(const fs::path& file, const std::string& content) const {
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the content is on file
        // before the caller goes on.
        std::ofstream(file, std::ios::binary) << content;
    }

    fs::path folder_;
};

// Sets an environment variable for the scope.
struct EnvGuard {
    // Keeps the pointer, not a copy of the name, so the name must outlive the guard; the tests
    // pass string literals.
    EnvGuard(const char* name, const std::string& value) : name(name) {
        ::setenv(name, value.c_str(), 1);
    }
    // Removes the variable; a value it had before the guard is not put back.
    ~EnvGuard() { ::unsetenv(name); }
    const char* name;
};

}  // namespace

TEST_F(Protect, RoundTripsAndCreatesAPrivateKeyOnFirstUse) {
    const std::string values[] = {"", "APIKEY-123", "GEZDGNBVGY3TQOJQ", std::string("a\0b", 3),
                                  "\xe2\x82\xb9 secret"};
    ASSERT_FALSE(fs::exists(keyFile()));
    // The first pass creates the key and the later ones must reuse it.
    for (const auto& value : values) {
        const std::string sealed = protect(value, keyFile());
        // The sealed text must not show the value. Searching for an empty string would match at
        // position 0, so the empty value is replaced by a byte that Base64 text cannot contain.
        EXPECT_EQ(sealed.find(value.empty() ? "\x01" : value), std::string::npos);
        EXPECT_NO_THROW(base64Decode(sealed));  // plain Base64 text, fit for a JSON member
        const auto back = unprotect(sealed, keyFile());
        EXPECT_EQ(back.status, UnprotectStatus::Unprotected);
        EXPECT_TRUE(back.ok());
        EXPECT_EQ(back.text, value);
    }
    struct stat info {};
    ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
    // The mask strips the file type from the mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // Equal values must not give equal sealed texts, or a reader could tell that two stored
    // secrets are the same.
    EXPECT_NE(protect("same", keyFile()), protect("same", keyFile()));
    // Only the key file itself is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), {}), 1);
}

TEST_F(Protect, ValuesThatCannotBeUnprotectedComeBackUnchanged) {
    const std::string sealed = protect("secret", keyFile());
    std::string tampered = base64Decode(sealed);
    // The bit is flipped in the decoded bytes, so after encoding again the value is still good
    // Base64 with an intact header.
    tampered.back() ^= 1;
    protect("other user", keyFile("other.key"));

    struct Case {
        const char* name;
        std::string input;
        UnprotectStatus status;
    };
    // The decoded header, "VEXLO" and version byte 1, decides between the two failures: without it
    // the input counts as NotProtected, with it any later damage is Unreadable. The six header
    // bytes fill exactly the first eight Base64 characters, so a cut at the end or a "!" at
    // position 20 leaves the header recognisable.
    const Case cases[] = {
        {"plain value", "my-plain-api-key", UnprotectStatus::NotProtected},
        {"plain base64 value", base64Encode("some bytes"), UnprotectStatus::NotProtected},
        {"empty", "", UnprotectStatus::NotProtected},
        {"header only", base64Encode(std::string("VEXLO\x01", 6)), UnprotectStatus::Unreadable},
        {"tampered", base64Encode(tampered), UnprotectStatus::Unreadable},
        {"truncated", base64Encode(base64Decode(sealed).substr(0, 20)),
         UnprotectStatus::Unreadable},
        {"unknown version", base64Encode(std::string("VEXLO\x09", 6) + "payload"),
         UnprotectStatus::NotProtected},
        // Damaged past its first characters, it still reads as protected, not as a plain value.
        {"cut mid-character", sealed.substr(0, sealed.size() - 3), UnprotectStatus::Unreadable},
        {"a foreign character", sealed.substr(0, 20) + "!" + sealed.substr(21),
         UnprotectStatus::Unreadable},
    };
    for (const auto& c : cases) {
        const auto result = unprotect(c.input, keyFile());
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_FALSE(result.ok()) << c.name;
        // On failure the text is the input itself, so a caller that needs to know whether it holds
        // a decrypted value must look at the status.
        EXPECT_EQ(result.text, c.input) << c.name;
    }
    // Protected under another key, or with no key file at all.
    const std::string foreign = protect("secret", keyFile("other.key"));
    EXPECT_EQ(unprotect(foreign, keyFile()).status, UnprotectStatus::Unreadable);
    // An absent key file is no exception: the value is merely Unreadable, unlike the corrupt key
    // files in the next test.
    EXPECT_EQ(unprotect(foreign, keyFile("absent.key")).status, UnprotectStatus::Unreadable);
    EXPECT_FALSE(fs::exists(keyFile("absent.key"))) << "reading must not create a key";
}

TEST_F(Protect, ACorruptOrUnusableKeyFileIsAnError) {
    const std::string sealed = protect("secret", keyFile());
    const std::string corrupt[] = {"", "not base64 at all!",
                                   base64Encode(std::string(31, 'k')) + "\n"};
    for (const auto& content : corrupt) {
        write(keyFile("bad.key"), content);
        // Both calls must throw. If protect() replaced a key file it cannot read, everything
        // sealed under the old key would be lost.
        EXPECT_THROW(protect("x", keyFile("bad.key")), ProtectionError) << content;
        EXPECT_THROW(unprotect(sealed, keyFile("bad.key")), ProtectionError) << content;
    }
    // A folder stands where the key file should be, so the path exists but cannot be read as a
    // file.
    fs::create_directories(keyFile("folder.key"));
    EXPECT_THROW(protect("x", keyFile("folder.key")), ProtectionError);
    if (::geteuid() != 0) {  // root reads any file
        fs::permissions(keyFile(), fs::perms::none);
        EXPECT_THROW(unprotect(sealed, keyFile()), ProtectionError);
        fs::permissions(keyFile(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // A key file whose folder cannot be made.
    write(folder_ / "blocker", "file");
    // "blocker" is a regular file, so no folder can be made at that path.
    EXPECT_THROW(protect("x", folder_ / "blocker" / "user.key"), ProtectionError);
}

// A kill while a key is created leaves its new file beside the key file; a start removes it,
// unless it is so young that another process may still be creating its key with it.
TEST_F(Protect, KeyCreationLeftoversAreRemovedOnceOld) {
    const fs::path key = keyFile();
    const std::string sealed = protect("APIKEY-123", key);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    // `aged` sets the file's modification time two minutes back, and `removed` is the expected
    // outcome. Only the first row meets every condition: this key's name, ".new-", twelve
    // lower-case hexadecimal digits, and age. Each other row breaks exactly one of them.
    struct Case {
        const char* name;
        bool aged, removed;
    } cases[] = {
        {"user.key.new-0123456789ab", true, true},
        {"user.key.new-ba9876543210", false, false},  // another process's, being written
        {"user.key.new-0123456789", true, false},     // not what a key creation writes
        {"user.key.new-0123456789AB", true, false},
        {"other.key.new-0123456789ab", true, false},
    };
    for (const Case& c : cases) {
        write(key.parent_path() / c.name, "half");
        // The time has to be set after the write, which would otherwise refresh it.
        if (c.aged)
            fs::last_write_time(key.parent_path() / c.name, old);
    }
    const auto removed = removeKeyLeftovers(key);
    EXPECT_EQ(removed, std::vector<fs::path>{key.parent_path() / cases[0].name});
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(key.parent_path() / c.name), !c.removed) << c.name;
    EXPECT_EQ(unprotect(sealed, key).text, "APIKEY-123") << "the key itself stays";
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(removeKeyLeftovers(folder_ / "none" / "user.key").empty());
}

TEST_F(Protect, ProcessesStartingTogetherAgreeOnOneKey) {
    // Threads stand in for processes here. No key exists yet, so all eight may try to create it;
    // if one sealed its value under a key that another then replaced, that value could not be read
    // back below.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it. Each thread writes only its
    // own element of a vector that is not resized, so no lock is needed.
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] { sealed[i] = protect("v" + std::to_string(i), keyFile()); });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < sealed.size(); ++i)
        EXPECT_EQ(unprotect(sealed[i], keyFile()).text, "v" + std::to_string(i));
}

TEST_F(Protect, TheEnvironmentNamesTheDefaultKeyFile) {
    // The guard must stand before the calls without a path, which would otherwise use the key file
    // of the user running the tests.
    EnvGuard guard("VEXLO_PROTECT_KEY_FILE", keyFile("env.key").string());
    EXPECT_EQ(protectionKeyFile(), keyFile("env.key"));
    const std::string sealed = protect("from env");
    EXPECT_TRUE(fs::exists(keyFile("env.key")));
    EXPECT_EQ(unprotect(sealed).text, "from env");
    EXPECT_EQ(unprotect(sealed, keyFile("env.key")).text, "from env");
    EXPECT_EQ(unprotect("plain").status, UnprotectStatus::NotProtected);
}

// Only computes the path and seals nothing, so it needs no folder and leaves no file behind.
TEST(ProtectKeyFile, DefaultsToTheUserConfigFolder) {
    ::unsetenv("VEXLO_PROTECT_KEY_FILE");
    EnvGuard config("XDG_CONFIG_HOME", "/tmp/vexlo-config-home");
    EXPECT_EQ(protectionKeyFile(), fs::path("/tmp/vexlo-config-home/Vexlo/protection.key"));
}
