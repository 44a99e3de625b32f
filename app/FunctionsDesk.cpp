// The desk object `functions` behind the window's port.
#include "app/DeskPort.h"

namespace vexlo {

namespace {

// Hands the window's calls to one `functions` object, held by value, so the desk lives exactly as
// long as this adapter. The order book tick and the closing of the socket do more than forward:
// each makes two calls whose order counts. Price messages leave the desk through the emitter on
// the socket thread, are queued by the window's ticker, and come back through feed() on the
// window's thread.
class FunctionsDesk final : public DeskPort {
  public:
    FunctionsDesk(QMainWindow* window, const DeskPaths& paths) : desk_(window, paths) {}

    void LoadConfig() override { desk_.LoadConfig(); }
    void adjust_column_width(QTableWidget* table) override { desk_.adjust_column_width(table); }
    void update_PlaceOrder_window() override { desk_.update_PlaceOrder_window(); }
    void report_stored_state() override { desk_.report_stored_state(); }
    void SaveConfig(const QString& broker, const QString& loginId, const QString& apiKey,
                    const QString& password, const QString& totpToken, const QString& apiSecret,
                    const QString& clientId) override {
        desk_.SaveConfig(broker, loginId, apiKey, password, totpToken, apiSecret, clientId);
    }
    void update_strikes_in_placeOrderWindow(int depth) override {
        desk_.update_strikes_in_placeOrderWindow(depth);
    }
    void sybmbolS1_change(const QString& symbol) override { desk_.sybmbolS1_change(symbol); }
    void expiryS1_change(const QString& expiry) override { desk_.expiryS1_change(expiry); }
    void txtDefaultLots_Change(const QString& lots) override { desk_.txtDefaultLots_Change(lots); }
    void start_Strtegy_clicked() override { desk_.start_Strtegy_clicked(); }
    void execute_clicked() override { desk_.execute_clicked(); }
    void Exit_All() override { desk_.Exit_All(); }
    // Replaces the port's default, which would go straight to execute_clicked(); the button and
    // its shortcut come in here.
    void execute_requested() override { desk_.execute_requested(); }
    void exit_all_requested() override { desk_.exit_all_requested(); }
    void cmbBroker_changed(const QString& broker) override { desk_.cmbBroker_changed(broker); }
    bool Login() override { return desk_.Login(); }
    void after_login() override { desk_.after_login(); }
    // One tick does both steps in turn, so watch_orders() runs once the order book update has
    // returned.
    void update_Orderbook() override {
        desk_.update_Orderbook();
        desk_.watch_orders();
    }
    void Check_SL() override { desk_.Check_SL(); }
    void check_feed() override { desk_.check_feed(); }
    void unsubscribe_unwanted_strike() override { desk_.unsubscribe_unwanted_strike(); }
    // Called from a queued connection, so dispatch_feed() runs on the window's thread and not on
    // the socket thread that received the message.
    void feed(const FeedMessage& message) override { desk_.dispatch_feed(message); }
    void setFeedEmitter(std::function<void(const FeedMessage&)> emitter) override {
        desk_.setFeedEmitter(std::move(emitter));
    }
    // The emitter is emptied first, so the desk no longer holds the window's callback while the
    // socket is being closed. The window calls this at shutdown whether or not anyone signed in,
    // hence the test for a broker.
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
