/*
 * Creates a uniquely named folder under the system's temp path and deletes it with its contents on
 * destruction. Without an explicit label, the name comes from the running GoogleTest case.
 */
#include "tests/support/common/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vexlo::test {

namespace {

std::string safeLabel(std::string label) {
    for (char& c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    if (label.size() > 60)
        label.resize(60);
    return label;
}

std::string currentTestLabel() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return "vexlo";
    // safeLabel() later turns the dot into an underscore: "Suite.Case" gives
    // "vexlo-Suite_Case-<random>-<counter>".
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

TempFolder::TempFolder() : TempFolder(currentTestLabel()) {}

TempFolder::TempFolder(const std::string& label) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vexlo-" + safeLabel(label) + "-" + std::to_string(random()) +
                                 "-" + std::to_string(counter++));
        std::error_code ec;
        // False also when the folder already exists, so only a folder this call made is taken;
        // otherwise the next attempt draws a new name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("TempFolder: cannot create a folder under " + base.string());
}

TempFolder::~TempFolder() {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vexlo::test
