#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;
using vexlo::platform::setBeforeRenameHook;
using vexlo::platform::writeFileAtomically;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vexlo-atomic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        setBeforeRenameHook(nullptr);
        fs::remove_all(dir);
    }
    size_t filesIn() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};
}  // namespace

TEST_F(AtomicFileTest, ReplacesWholeFileAndLeavesNoTemporary) {
    const fs::path f = dir / "Orderbook.json";
    writeFileAtomically(f, "{\"a\": 1}");
    writeFileAtomically(f, "{}");
    EXPECT_EQ(slurp(f), "{}");
    EXPECT_EQ(filesIn(), 1u);
}

TEST_F(AtomicFileTest, CrashBeforeRenameKeepsPreviousFile) {
    const fs::path f = dir / "SoldPosition.json";
    writeFileAtomically(f, "previous");
    setBeforeRenameHook([](const fs::path& tmp) {
        // The new content is whole on disk but not yet in place.
        ASSERT_EQ(slurp(tmp), "next");
        throw std::runtime_error("No space left on device");
    });
    try {
        writeFileAtomically(f, "next");
        FAIL() << "the save must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("SoldPosition.json"), std::string::npos);
    }
    EXPECT_EQ(slurp(f), "previous");
    EXPECT_EQ(filesIn(), 1u) << "the temporary file must be removed";
}

TEST_F(AtomicFileTest, UnwritableFolderIsReportedNotIgnored) {
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x.json", "x"), std::runtime_error);
}
