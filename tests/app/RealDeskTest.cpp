// The window with the real desk object: the port passes each call to the right operation.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/PaperMode.h"
#include "app/UI_Mainwindow.h"
#include "brokers/GatewayRegistry.h"
#include "brokers/Settings.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RealDesk, FormLoadAndSaveReachTheDesk) {
    QTemporaryDir scratch;
    const fs::path app(scratch.path().toStdString());
    const DeskPaths paths{app, app / "20-Dec-26", fs::path(VEXLO_SOURCE_DIR)};
    fs::create_directories(paths.dayFolder);
    UI_Mainwindow window(fs::path(VEXLO_SOURCE_DIR) / "res");
    window.setDesk(makeDesk(&window, paths));
    window.formLoad();

    // adjust_column_width and update_PlaceOrder_window ran on the real tables.
    auto* sold = window.findChild<QTableWidget*>("tblSoldPositionsS1");
    auto* grid = window.findChild<QTableWidget*>("tblPlaceOrderS1");
    ASSERT_TRUE(sold && grid);
    EXPECT_TRUE(sold->isColumnHidden(20));  // "Symbol"
    EXPECT_FALSE(sold->isColumnHidden(0));
    EXPECT_TRUE(grid->isColumnHidden(5));
    EXPECT_NE(qobject_cast<QComboBox*>(grid->cellWidget(0, 1)), nullptr);
    // The tick box of column 0 shows whole.
    EXPECT_GT(grid->columnWidth(0), grid->style()->pixelMetric(QStyle::PM_IndicatorWidth));

    // Save writes config.json in the app folder given, and the broker's rows follow the combo.
    window.findChild<QComboBox*>("cmbBrokerConfig")->setCurrentText("Shoonya");
    EXPECT_FALSE(window.findChild<QLineEdit*>("txtPasswordConfig")->isHidden());
    window.findChild<QLineEdit*>("txtUserIDConfig")->setText("FA1234");
    window.findChild<QLineEdit*>("txtAPIKeyConfig")->setText("key");
    window.findChild<QLineEdit*>("txtPasswordConfig")->setText("secret");
    window.findChild<QPushButton*>("btnSaveConfig")->click();
    const std::string config = read(app / "config.json");
    EXPECT_NE(config.find(R"("broker": "Shoonya")"), std::string::npos) << config;
    EXPECT_NE(config.find(R"("loginid": "FA1234")"), std::string::npos) << config;
    EXPECT_EQ(config.find("secret"), std::string::npos) << "the password is stored in clear";
    EXPECT_EQ(window.findChild<QLabel*>("lblStatusS1")->text(), "Config Saved");
}

// The paper desk signs in with the endpoints the paper broker gave it, never those of a
// settings.json that was torn or edited since: its defaults are the real brokers' hosts.
TEST(RealDesk, APaperDeskReachesThePaperBrokerWhateverSettingsJsonHolds) {
    const auto brokers = availableBrokers();
    if (!paperModeAvailable() ||
        std::find(brokers.begin(), brokers.end(), "Shoonya") == brokers.end())
        GTEST_SKIP() << "needs the paper broker and the Shoonya gateway";
    QTemporaryDir scratch;
    const fs::path app(scratch.path().toStdString());
    ::setenv("VEXLO_PROTECT_KEY_FILE", (app / "protection.key").c_str(), 1);
    const fs::path startFolder = fs::current_path();  // the sign-in moves to the app folder
    {
        PaperMode paper(app);
        const fs::path day = app / "20-Dec-26";
        fs::create_directories(day);
        std::ofstream(app / "settings.json", std::ios::trunc)
            << R"({"endpoints": {"Shoonya": {"rest": "https://api.shoonya.com/Nor)";
        ASSERT_EQ(Settings::load(app).endpoint("Shoonya", "rest"),
                  Settings::defaults().endpoint("Shoonya", "rest"));

        UI_Mainwindow window(fs::path(VEXLO_SOURCE_DIR) / "res");
        window.setDesk(
            makeDesk(&window, {app, day, fs::path(VEXLO_SOURCE_DIR), paper.endpoints()}));
        window.formLoad();
        window.findChild<QPushButton*>("btnLogin")->click();
        EXPECT_FALSE(window.findChild<QPushButton*>("btnLogin")->isEnabled())
            << window.findChild<QLabel*>("lblStatusS1")->text().toStdString();
        window.shutdown();
    }
    fs::current_path(startFolder);
    ::unsetenv("VEXLO_PROTECT_KEY_FILE");
}

}  // namespace
}  // namespace vexlo
