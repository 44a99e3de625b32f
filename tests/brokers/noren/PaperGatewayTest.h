/*
 * Gives gateway tests a common fixture: a derived class passes the broker's name to the
 * constructor and supplies signInDemo. GoogleTest builds a new object for each test and then calls
 * SetUp, which fills settings_, so settings() and signedIn() are of use only after that. The
 * remaining helpers pass this fixture's control() to the free functions of PaperContracts.h.
 */
#pragma once
// A paper broker over TLS playing one Noren broker, and an app folder that is the working folder,
// as after sign-in. `Gateway` is the broker's gateway class.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brokers/Settings.h"
#include "tests/brokers/noren/PaperContracts.h"
#include "tests/support/common/TempFolder.h"
#include "tests/support/paper/PaperFixture.h"

namespace vexlo::noren_test {

template <typename Gateway>
class PaperGatewayTest : public ::testing::Test {
  protected:
    explicit PaperGatewayTest(const std::string& broker) : paper_(options(broker)) {}

    void SetUp() override {
        // The old folder is saved before the switch, and the settings file is written before load
        // reads it.
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
        paper_.writeSettings(folder_.path());
        settings_ = Settings::load(folder_.path());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time folder_ goes.
    void TearDown() override { std::filesystem::current_path(saved_); }
    // Signs the demo account in as the desk does.
    virtual LoginResult signInDemo(Gateway& gateway) = 0;

    const Settings& settings() const { return settings_; }
    vexlo::test::PaperControl& control() { return paper_.control(); }
    const std::filesystem::path& folder() const { return folder_.path(); }

    std::unique_ptr<Gateway> signedIn() {
        auto gateway = std::make_unique<Gateway>(settings());
        LoginResult r = signInDemo(*gateway);
        // EXPECT and not ASSERT, which needs a void function; a refused gateway is therefore still
        // returned.
        EXPECT_FALSE(loginFailed(r)) << r.dump();
        return gateway;
    }
    std::vector<std::string> bodies(const std::string& channel, const std::string& route) {
        return requestBodies(control(), channel, route);
    }
    std::vector<nlohmann::ordered_json> records(const std::string& channel,
                                                const std::string& route) {
        return requestRecords(control(), channel, route);
    }
    static nlohmann::ordered_json jData(const std::string& body) { return noren_test::jData(body); }
    std::string nearestExpiry(const std::string& underlying) {
        return noren_test::nearestExpiry(control(), underlying);
    }
    long long atmStrike(const std::string& underlying) {
        return noren_test::atmStrike(control(), underlying);
    }

  private:
    // Static, because the constructor calls it to build paper_, before the members exist.
    static vexlo::test::PaperFixtureOptions options(const std::string& broker) {
        vexlo::test::PaperFixtureOptions o;
        o.broker = broker;
        return o;
    }
    vexlo::test::PaperFixture paper_;
    vexlo::test::TempFolder folder_;
    std::filesystem::path saved_;
    Settings settings_;
};

}  // namespace vexlo::noren_test
