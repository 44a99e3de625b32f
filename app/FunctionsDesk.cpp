// The desk object `functions` behind the window's port.
#include <iostream>

#include "app/DeskPort.h"

namespace vexlo {

namespace {

class FunctionsDesk final : public DeskPort {
  public:
    FunctionsDesk(QMainWindow* window, const DeskPaths& paths) : desk_(window, paths) {}

    void LoadConfig() override {}
    void adjust_column_width(QTableWidget* table) override { desk_.adjust_column_width(table); }
    void update_PlaceOrder_window() override {}
    void SaveConfig(const QString&, const QString&, const QString&, const QString&, const QString&,
                    const QString&, const QString&) override {}
    void update_strikes_in_placeOrderWindow(int) override {}
    void sybmbolS1_change(const QString&) override {}
    void expiryS1_change(const QString&) override {}
    void txtDefaultLots_Change(const QString&) override {}
    void start_Strtegy_clicked() override {}
    void execute_clicked() override {}
    void Exit_All() override {}
    void cmbBroker_changed(const QString&) override {}
    bool Login() override {
        std::cout << "Function: Login - sign-in is not part of this build yet" << std::endl;
        return false;
    }
    void after_login() override {}
    void update_Orderbook() override {}
    void Check_SL() override {}
    void unsubscribe_unwanted_strike() override {}
    void feed(const FeedMessage&) override {}
    void setFeedEmitter(std::function<void(const FeedMessage&)> emitter) override {
        desk_.setFeedEmitter(std::move(emitter));
    }
    void close_websocket() override {
        desk_.setFeedEmitter({});
        if (desk_.broker)
            desk_.broker->close_websocket();
    }

  private:
    functions desk_;
};

}  // namespace

std::unique_ptr<DeskPort> makeDesk(QMainWindow* window, const DeskPaths& paths) {
    return std::make_unique<FunctionsDesk>(window, paths);
}

}  // namespace vexlo
