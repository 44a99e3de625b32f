#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/Zip.h"

using vexlo::format::ZipError;
using vexlo::format::ZipMember;
using vexlo::format::ZipReader;
using vexlo::format::zipToBytes;

namespace fs = std::filesystem;

namespace {

class ZipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("vexlo-zip-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string slurp(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path folder_;
};

std::string contractBytes() {
    std::string text = "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry,Instrument,\n";
    for (int i = 0; i < 2000; ++i)
        text += "NFO," + std::to_string(35000 + i) + ",50,NIFTY,X,25-JAN-2024,OPTIDX,\n";
    return text;
}

TEST_F(ZipTest, WritesListsReadsAndExtracts) {
    const std::vector<ZipMember> members = {
        {"NFO_symbols.txt", contractBytes()},
        {"empty.txt", ""},
        {"sub/dir/\xC3\xA9.bin", std::string("\0\x01\xFF", 3)},
    };
    const fs::path archive = folder_ / "NFO_symbols.txt.zip";
    vexlo::format::writeZipFile(archive, members);
    EXPECT_LT(fs::file_size(archive), members[0].bytes.size() / 4);  // deflated

    const ZipReader reader = ZipReader::openFile(archive);
    EXPECT_EQ(reader.memberNames(),
              (std::vector<std::string>{"NFO_symbols.txt", "empty.txt", "sub/dir/\xC3\xA9.bin"}));
    EXPECT_EQ(reader.read("NFO_symbols.txt"), members[0].bytes);
    EXPECT_EQ(reader.read("empty.txt"), "");
    EXPECT_THROW(reader.read("BFO_symbols.txt"), ZipError);

    fs::remove(archive);  // the reader holds the archive in memory
    const fs::path out = folder_ / "out";
    const auto written = reader.extractAll(out);
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(slurp(out / "NFO_symbols.txt"), members[0].bytes);
    EXPECT_EQ(slurp(out / "empty.txt"), "");
    EXPECT_EQ(slurp(out / "sub" / "dir" / fs::path(u8"\u00e9.bin")), members[2].bytes);

    EXPECT_EQ(ZipReader::openBytes(zipToBytes({})).memberNames(), std::vector<std::string>{});
}

TEST_F(ZipTest, RefusesMembersThatLeaveTheFolderAndWritesNothing) {
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"../evil.txt", "it climbs out of the folder"},
        {"ok/../../evil.txt", "it climbs out of the folder"},
        {"..\\evil.txt", "it climbs out of the folder"},
        {"sub\\..\\..\\evil.txt", "it climbs out of the folder"},
        {"..", "it climbs out of the folder"},
        {"/etc/evil.txt", "it is an absolute path"},
        {"\\evil.txt", "it is an absolute path"},
        {"C:/evil.txt", "it names a drive or a stream"},
        {"c:evil.txt", "it names a drive or a stream"},
        {"file.txt:stream", "it names a drive or a stream"},
    };
    for (const auto& c : cases) {
        const fs::path out = folder_ / "out";
        // The good member comes first: it must not be written either.
        const ZipReader reader =
            ZipReader::openBytes(zipToBytes({{"good.txt", "x"}, {c.name, "owned"}}), "bad.zip");
        try {
            reader.extractAll(out);
            ADD_FAILURE() << "extracted " << c.name;
        } catch (const ZipError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("refused member '") + c.name + "' of bad.zip: " + c.why);
        }
        EXPECT_FALSE(fs::exists(out / "good.txt")) << c.name;
        EXPECT_FALSE(fs::exists(folder_ / "evil.txt")) << c.name;
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "evil.txt")) << c.name;
    }
    // Names that merely look alike are fine.
    const ZipReader fine = ZipReader::openBytes(zipToBytes({{"..hidden", "1"}, {"a..b/c", "2"}}));
    EXPECT_EQ(fine.extractAll(folder_ / "fine").size(), 2u);
}

TEST_F(ZipTest, KeepsOneMemberInMemoryAndWritesTheOthers) {
    const ZipReader reader = ZipReader::openBytes(
        zipToBytes({{"extra.txt", "e"}, {"NFO_symbols.txt", contractBytes()}, {"sub/x", "y"}}));
    const fs::path out = folder_ / "out";
    const auto kept = reader.extractAllBut(out, "NFO_symbols.txt");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, contractBytes());
    EXPECT_FALSE(fs::exists(out / "NFO_symbols.txt"));
    EXPECT_EQ(slurp(out / "extra.txt"), "e");
    EXPECT_EQ(slurp(out / "sub" / "x"), "y");

    // No such member: everything is written and nothing kept.
    EXPECT_EQ(reader.extractAllBut(folder_ / "all", "BFO_symbols.txt"), std::nullopt);
    EXPECT_TRUE(fs::exists(folder_ / "all" / "NFO_symbols.txt"));

    // A refused name refuses the whole archive, the kept member too.
    const ZipReader bad =
        ZipReader::openBytes(zipToBytes({{"NFO_symbols.txt", "x"}, {"../evil.txt", "y"}}));
    EXPECT_THROW(bad.extractAllBut(folder_ / "bad", "NFO_symbols.txt"), ZipError);
    EXPECT_FALSE(fs::exists(folder_ / "bad" / "NFO_symbols.txt"));
}

TEST_F(ZipTest, ReportsArchivesThatCannotBeRead) {
    EXPECT_THROW(ZipReader::openFile(folder_ / "missing.zip"), ZipError);
    std::ofstream(folder_ / "html.zip") << "<html>Not found</html>";
    try {
        ZipReader::openFile(folder_ / "html.zip");
        ADD_FAILURE();
    } catch (const ZipError& e) {
        EXPECT_NE(std::string(e.what()).find("html.zip"), std::string::npos) << e.what();
    }
    // A damaged member fails its checksum instead of giving wrong bytes.
    std::string bytes = zipToBytes({{"a.txt", std::string(1000, 'a') + "tail"}});
    const std::size_t data = 30 + 5;  // local header + name
    bytes[data + 3] = static_cast<char>(bytes[data + 3] ^ 0x20);
    const ZipReader damaged = ZipReader::openBytes(bytes, "damaged.zip");
    EXPECT_THROW(damaged.read("a.txt"), ZipError);
    EXPECT_THROW(damaged.extractAll(folder_ / "damaged"), ZipError);
}

}  // namespace
