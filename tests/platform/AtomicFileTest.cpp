/*
 * Checks that atomic writes and copies leave either the old file or the whole new one, and that
 * leftovers of interrupted saves are recognised and removed. Tests work in a scratch folder of
 * their own and judge the result by file contents and by the number of entries in the folder. A
 * hook called just before the rename plays the part of a crash by throwing; it stays set until
 * replaced, so the fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;
using vexlo::platform::setBeforeRenameHook;
using vexlo::platform::writeFileAtomically;

namespace {
// Reads in binary so the comparison is byte for byte. A file that cannot be opened gives an empty
// string, not an error.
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
        // Clears what an earlier run under the same name may have left, so the counts from filesIn
        // start at zero.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        setBeforeRenameHook(nullptr);
        fs::remove_all(dir);
    }
    // Counts every direct entry of the folder, so a forgotten temporary file shows up as one too
    // many.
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
    // Throwing here stops the save after the temporary file is written and before it takes the
    // target's name.
    setBeforeRenameHook([](const fs::path& tmp) {
        // The new content is whole on disk but not yet in place.
        ASSERT_EQ(slurp(tmp), "next");
        throw std::runtime_error("No space left on device");
    });
    try {
        writeFileAtomically(f, "next");
        FAIL() << "the save must fail";
    } catch (const std::runtime_error& e) {
        // The hook's message holds no file name, so the save has to add it to the cause.
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("SoldPosition.json"), std::string::npos);
    }
    EXPECT_EQ(slurp(f), "previous");
    EXPECT_EQ(filesIn(), 1u) << "the temporary file must be removed";
}

TEST_F(AtomicFileTest, UnwritableFolderIsReportedNotIgnored) {
    // The parent folder is not created on demand; its absence is an error.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x.json", "x"), std::runtime_error);
}

TEST_F(AtomicFileTest, CopyReplacesWholeOrNotAtAll) {
    const fs::path source = dir / "app-NFO.csv", target = dir / "NFO.csv";
    std::string big(300000, 'x');  // several buffers' worth
    // The distinct tail makes a copy that loses its last, partly filled buffer differ; the whole
    // is 300003 bytes.
    big += "end";
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the copy reads them.
    std::ofstream(source, std::ios::binary) << big;
    std::ofstream(target, std::ios::binary) << "earlier";
    setBeforeRenameHook([](const fs::path&) { throw std::runtime_error("killed"); });
    EXPECT_THROW(vexlo::platform::copyFileAtomically(source, target), std::runtime_error);
    EXPECT_EQ(slurp(target), "earlier");
    // The two are the source and the untouched target.
    EXPECT_EQ(filesIn(), 2u) << "the temporary file must be removed";
    setBeforeRenameHook(nullptr);
    vexlo::platform::copyFileAtomically(source, target);
    EXPECT_EQ(slurp(target), big);
    // A missing source must fail without harming the target, which still holds the earlier copy.
    EXPECT_THROW(vexlo::platform::copyFileAtomically(dir / "absent.csv", target),
                 std::runtime_error);
    EXPECT_EQ(slurp(target), big);
}

TEST_F(AtomicFileTest, InterruptedSavesAreToldFromTheFilesAndRemoved) {
    // A leftover is a name followed by a dot, 16 lower-case hex digits and ".tmp", or a name
    // ending in ".download" or ".part". The false rows each miss by one detail: no digits, upper
    // case, 15 digits, or no name before the ending.
    struct Case {
        const char* name;
        bool leftover;
    } cases[] = {
        {"Orderbook.json.0123456789abcdef.tmp", true},
        {"NFO.csv.fedcba9876543210.tmp", true},
        {"NFO.csv.download", true},
        {"NFO.csv.part", true},
        {"NFO.csv.part.download", true},
        {"Orderbook.json", false},
        {"notes.tmp", false},
        {"Orderbook.json.0123456789ABCDEF.tmp", false},  // not ours: upper case
        {"Orderbook.json.0123456789abcde.tmp", false},   // 15 digits
        {"Orderbook.unreadable-101502.json", false},
        {".download", false},
        {"SCRATCH.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vexlo::platform::isInterruptedSave(c.name), c.leftover) << c.name;
        std::ofstream(dir / c.name) << "x";
    }
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "x.json.0123456789abcdef.tmp") << "x";
    // The callback adds names of the caller's choice: SCRATCH.txt is no interrupted save, yet it
    // goes too.
    const auto removed = vexlo::platform::removeInterruptedSaves(
        dir, [](const std::string& name) { return name == "SCRATCH.txt"; });
    std::vector<std::string> names;
    for (const auto& p : removed)
        names.push_back(p.filename().string());
    // Five leftovers plus SCRATCH.txt. The list is compared unsorted, so the function must return
    // it in name order, which directory iteration does not promise.
    EXPECT_EQ(names,
              (std::vector<std::string>{"NFO.csv.download", "NFO.csv.fedcba9876543210.tmp",
                                        "NFO.csv.part", "NFO.csv.part.download",
                                        "Orderbook.json.0123456789abcdef.tmp", "SCRATCH.txt"}));
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir / c.name), !c.leftover && std::string(c.name) != "SCRATCH.txt")
            << c.name;
    EXPECT_TRUE(fs::exists(dir / "sub" / "x.json.0123456789abcdef.tmp")) << "one folder only";
}
