#pragma once
// What the window asks of the trading desk. The window wires its widgets and tickers to these
// operations; the desk object `functions` stands behind them (makeDesk), a test may put its
// own in their place.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "brokers/BrokerGateway.h"
#include "desk/formFunctions.h"

class QMainWindow;
class QTableWidget;

namespace vexlo {

class DeskPort {
  public:
    virtual ~DeskPort() = default;

    // Form load.
    virtual void LoadConfig() = 0;
    virtual void adjust_column_width(QTableWidget* table) = 0;
    virtual void update_PlaceOrder_window() = 0;
    // Once the log is open: what could not be read of the stored state, in red.
    virtual void report_stored_state() {}

    // Buttons and selectors.
    virtual void SaveConfig(const QString& broker, const QString& loginId, const QString& apiKey,
                            const QString& password, const QString& totpToken,
                            const QString& apiSecret, const QString& clientId) = 0;
    virtual void update_strikes_in_placeOrderWindow(int depth) = 0;
    virtual void sybmbolS1_change(const QString& symbol) = 0;
    virtual void expiryS1_change(const QString& expiry) = 0;
    virtual void txtDefaultLots_Change(const QString& lots) = 0;
    virtual void start_Strtegy_clicked() = 0;
    virtual void execute_clicked() = 0;
    virtual void Exit_All() = 0;
    // The buttons' presses: a look before sending where the desk has one.
    virtual void execute_requested() { execute_clicked(); }
    virtual void exit_all_requested() { Exit_All(); }
    virtual void cmbBroker_changed(const QString& broker) = 0;

    // Sign-in: true only when signed in with the price stream open.
    virtual bool Login() = 0;
    virtual void after_login() = 0;

    // Periodic work and the price dispatch, all on the window's thread.
    virtual void update_Orderbook() = 0;
    virtual void Check_SL() = 0;
    // The feed watchdog, once a second before the risk check.
    virtual void check_feed() {}
    virtual void unsubscribe_unwanted_strike() = 0;
    virtual void feed(const FeedMessage& message) = 0;

    // Where the price callback (socket thread) hands each message; it must be thread-safe.
    virtual void setFeedEmitter(std::function<void(const FeedMessage&)> emitter) = 0;

    // Ends the gateway's socket thread and joins it; called once when the window closes.
    virtual void close_websocket() = 0;
};

// Builds the desk object `functions` for the window.
std::unique_ptr<DeskPort> makeDesk(QMainWindow* window, const DeskPaths& folders);

}  // namespace vexlo
