#pragma once
// The main window: the form loaded at run time, the tickers and the sign-in.

#include <QMainWindow>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/DeskPort.h"
#include "app/ThreadClass.h"

namespace vexlo {

// The form file could not be loaded; what() says why.
class FormError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class UI_Mainwindow : public QMainWindow {
    Q_OBJECT
  public:
    // Loads "<resFolder>/Vexlo.ui" into the window, sets the icon "Vexlo ICON 1.png" and makes
    // the connections of the Login, Save and Reset-strikes buttons. Throws FormError.
    explicit UI_Mainwindow(const std::filesystem::path& resFolder, QWidget* parent = nullptr);
    ~UI_Mainwindow() override;

    void setDesk(std::unique_ptr<DeskPort> desk);
    DeskPort* desk() const { return desk_.get(); }

    // Echo modes, hidden rows, LoadConfig, table set-up, grid widgets, the selector
    // connections, the strike depth and the input validators, in that order.
    void formLoad();

    // Paper trading: the title and a badge inside the status line, which no message replaces,
    // say so; `broker` is the paper broker's address.
    void markPaperTrading(const QString& broker);

    // Stops the price stream and the tickers and joins them; safe to call more than once.
    void shutdown();

    // The ticker period for tests; one second otherwise.
    void setTickerPeriod(std::chrono::milliseconds period) { tickerPeriod_ = period; }

    // The tickers by number, 1 to 5; empty until sign-in.
    std::map<int, std::unique_ptr<ThreadClass>> thread;

  public slots:
    void login();
    void start_ping();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    template <class T>
    T* widget(const char* name) const;
    // Keys for Execute, Exit All and the tabs, named in their tooltips.
    void addShortcuts();
    void emitFeed(const FeedMessage& message);

    std::unique_ptr<DeskPort> desk_;
    std::chrono::milliseconds tickerPeriod_{1000};
    std::mutex feedMutex_;               // guards feedTicker_ against the socket thread
    ThreadClass* feedTicker_ = nullptr;  // ticker 2 once it runs
    bool shutDown_ = false;
    bool signingIn_ = false;
    bool paperTrading_ = false;
};

}  // namespace vexlo
