#include "platform/FileIdentity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;
using vexlo::platform::fileIdentity;

namespace {
fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("vexlo-fileid-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}
}  // namespace

TEST(FileIdentity, MissingFileHasNone) {
    EXPECT_FALSE(fileIdentity(scratch("absent.csv")));
}

TEST(FileIdentity, ChangesWhenTheFileIsReplacedOrRewritten) {
    fs::path file = scratch("a.csv");
    vexlo::platform::writeFileAtomically(file, "one");
    auto first = fileIdentity(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(fileIdentity(file), first);  // stable while untouched

    // Same size, same folder: a replacement by rename is a new file.
    vexlo::platform::writeFileAtomically(file, "two");
    auto second = fileIdentity(file);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    // Rewritten in place with the same size: the modification time tells it apart.
    auto before = *second;
    for (int i = 0; i < 1000 && fileIdentity(file) == before; ++i) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "six";
    }
    EXPECT_NE(fileIdentity(file), before);
    fs::remove_all(file.parent_path());
}
