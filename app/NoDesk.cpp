// Stands in for the trading desk until it is part of the build: the window opens and edits,
// sign-in is refused.
#include <iostream>

#include "app/DeskPort.h"

namespace vexlo {

namespace {

// Implements the port with empty bodies, so the window can load its form and wire its widgets
// without a special case. The port's own defaults cover the rest: report_stored_state() and
// check_feed() do nothing, and the two requested calls end in the empty execute_clicked() and
// Exit_All(). Since sign-in is refused, the window starts no ticker and the periodic methods are
// not called from one.
class NoDesk final : public DeskPort {
  public:
    void LoadConfig() override {}
    void adjust_column_width(QTableWidget*) override {}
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
    // On false the window's login() returns before it disables the button, so each further press
    // prints this line again.
    bool Login() override {
        std::cout << "Function: Login - the trading desk is not part of this build" << std::endl;
        return false;
    }
    void after_login() override {}
    void update_Orderbook() override {}
    void Check_SL() override {}
    void unsubscribe_unwanted_strike() override {}
    void feed(const FeedMessage&) override {}
    void setFeedEmitter(std::function<void(const FeedMessage&)>) override {}
    void close_websocket() override {}
};

}  // namespace

std::unique_ptr<DeskPort> makeDesk(QMainWindow*, const DeskFolders&) {
    return std::make_unique<NoDesk>();
}

}  // namespace vexlo
