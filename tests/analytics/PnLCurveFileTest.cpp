/*
 * Checks the text file that keeps the profit curve of a day, one "time value" line per sample with
 * two decimals. Samples are appended through one object and read back through a second one on the
 * same folder, which stands for a restart. Damaged contents are written straight to the file, so
 * that loading and appending can be checked against exact bytes.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "analytics/PnLCurveFile.h"
#include "tests/support/common/TempFolder.h"

namespace vexlo::analytics {
namespace {

// Binary mode keeps line ends as they are on disk, so the tests can tell "\r\n" from "\n".
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(PnLCurveFile, AppendsChangedSamplesAndALaterRunReadsThemBack) {
    test::TempFolder folder;
    PnLCurveFile curve(folder.path());
    EXPECT_TRUE(curve.load().empty());
    EXPECT_TRUE(curve.append({1766295300, 0}));
    EXPECT_TRUE(curve.append({1766295301, -1234.5}));
    EXPECT_FALSE(curve.append({1766295302, -1234.504}));  // the same to the paisa
    EXPECT_TRUE(curve.append({1766295303, 2000.125}));
    // 2000.125 is exact in binary, so it is a true tie: it must round away from zero to 2000.13,
    // where rounding half to even would give 2000.12.
    EXPECT_EQ(bytesOf(curve.file()), "1766295300 0.00\n1766295301 -1234.50\n1766295303 2000.13\n");

    PnLCurveFile restarted(folder.path());
    const std::vector<PnLSample> expected{
        {1766295300, 0}, {1766295301, -1234.5}, {1766295303, 2000.13}};
    EXPECT_EQ(restarted.load(), expected);
    // The last saved value is known after a restart too.
    EXPECT_FALSE(restarted.append({1766295400, 2000.13}));
    EXPECT_TRUE(restarted.append({1766295401, 1990}));
    EXPECT_EQ(restarted.load().size(), 4u);
}

TEST(PnLCurveFile, ATornOrGarbledLineIsSkippedAndTheTornTailCutBeforeAppending) {
    test::TempFolder folder;
    PnLCurveFile curve(folder.path());
    // The last line would parse as a sample, but without its line end it may be cut short, so it
    // does not count. The line ending in "\r\n" does.
    writeBytes(curve.file(), "100 1.00\nrubbish\n101 x\n102 3.50\r\n103 4.2");
    const std::vector<PnLSample> whole{{100, 1.0}, {102, 3.5}};
    EXPECT_EQ(curve.load(), whole);
    EXPECT_TRUE(curve.append({104, 5}));
    EXPECT_EQ(bytesOf(curve.file()), "100 1.00\nrubbish\n101 x\n102 3.50\r\n104 5.00\n");
}

TEST(PnLCurveFile, AFailedWriteThrowsNamingTheFile) {
    test::TempFolder folder;
    PnLCurveFile curve(folder.path() / "gone");
    try {
        // The parent folder does not exist, so the file cannot be opened.
        curve.append({1, 1});
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("PnLCurve.txt"), std::string::npos) << e.what();
    }
    // Nothing was taken as written: once the folder exists the same sample goes out.
    std::filesystem::create_directory(folder.path() / "gone");
    EXPECT_TRUE(curve.append({1, 1}));
}

}  // namespace
}  // namespace vexlo::analytics
