#include "app/UI_Mainwindow.h"

#include "app/WindowRoom.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTime>
#include <QUiLoader>
#include <iostream>

namespace vexlo {

namespace {

QString toQString(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

// Validators read numbers the way the desk does: a '.' for decimals, no group separators,
// whatever the trader's locale.
QLocale numberLocale() {
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return c;
}

}  // namespace

UI_Mainwindow::UI_Mainwindow(const std::filesystem::path& resFolder, QWidget* parent)
    : QMainWindow(parent) {
    registerFeedMessageType();
    const auto formPath = resFolder / "Vexlo.ui";
    QFile file(toQString(formPath));
    if (!file.open(QFile::ReadOnly))
        throw FormError("cannot open " + formPath.string() + ": " +
                        file.errorString().toStdString());
    // The form holds Qt's own widgets only. A QUiLoader loads every Designer plugin on the
    // library paths as it is made (QtWebKit's, QtQuick's, Qwt's, with their libraries: megabytes
    // resident for nothing), so it is made with none.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    std::unique_ptr<QWidget> form(loader.load(&file));
    if (!form) {
        const QString why = loader.errorString();
        throw FormError("cannot read " + formPath.string() + ": " +
                        (why.isEmpty() ? std::string("not a form") : why.toStdString()));
    }
    if (auto* formWindow = qobject_cast<QMainWindow*>(form.get())) {
        // The form is a main window of its own: take over its contents.
        setWindowTitle(formWindow->windowTitle());
        setMinimumSize(formWindow->minimumSize());
        resize(formWindow->size());
        if (QWidget* central = formWindow->takeCentralWidget())
            setCentralWidget(central);
        if (formWindow->menuWidget())
            setMenuWidget(formWindow->menuWidget());
        if (QStatusBar* bar =
                formWindow->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
            setStatusBar(bar);
    } else {
        setWindowTitle(form->windowTitle());
        resize(form->size());
        setCentralWidget(form.release());
    }
    if (!centralWidget())
        throw FormError(formPath.string() + " holds no widgets");

    const auto iconPath = resFolder / "Vexlo ICON 1.png";
    QIcon icon(toQString(iconPath));
    if (icon.isNull())
        std::cerr << "Window icon not found: " << iconPath.string() << std::endl;
    else
        setWindowIcon(icon);

    if (auto* button = widget<QPushButton>("btnLogin"))
        connect(button, &QPushButton::clicked, this, &UI_Mainwindow::login);
    if (auto* button = widget<QPushButton>("btnSaveConfig"))
        connect(button, &QPushButton::clicked, this, [this] {
            if (!desk_)
                return;
            auto text = [this](const char* name) {
                auto* edit = widget<QLineEdit>(name);
                return edit ? edit->text() : QString();
            };
            auto* broker = widget<QComboBox>("cmbBrokerConfig");
            desk_->SaveConfig(broker ? broker->currentText() : QString(), text("txtUserIDConfig"),
                              text("txtAPIKeyConfig"), text("txtPasswordConfig"),
                              text("txtTOTPTokenConfig"), text("txtAPISecConfig"),
                              text("txtClientIDConfig"));
        });
    if (auto* button = widget<QPushButton>("btnResetStrikeDepth"))
        connect(button, &QPushButton::clicked, this, [this] {
            auto* depth = widget<QComboBox>("cmbStrikeDepth");
            if (!desk_ || !depth)
                return;
            bool ok = false;
            const int n = depth->currentText().trimmed().toInt(&ok);
            if (!ok) {
                std::cout << "Strike depth is not a whole number: "
                          << depth->currentText().toStdString() << std::endl;
                return;
            }
            desk_->update_strikes_in_placeOrderWindow(n);
        });
}

UI_Mainwindow::~UI_Mainwindow() {
    shutdown();
}

template <class T>
T* UI_Mainwindow::widget(const char* name) const {
    T* found = findChild<T*>(QString::fromLatin1(name));
    if (!found)
        std::cerr << "The form has no " << T::staticMetaObject.className() << " named " << name
                  << std::endl;
    return found;
}

void UI_Mainwindow::setDesk(std::unique_ptr<DeskPort> desk) {
    desk_ = std::move(desk);
    if (desk_)
        desk_->setFeedEmitter([this](const FeedMessage& message) { emitFeed(message); });
}

void UI_Mainwindow::emitFeed(const FeedMessage& message) {
    // Runs on the socket thread. Before ticker 2 exists, and after shutdown, messages are
    // dropped.
    std::lock_guard lock(feedMutex_);
    if (feedTicker_)
        emit feedTicker_->update_feed(message);
}

void UI_Mainwindow::markPaperTrading(const QString& broker) {
    paperTrading_ = true;
    setWindowTitle(windowTitle() + QStringLiteral(" - PAPER TRADING"));
    auto* status = findChild<QLabel*>(QStringLiteral("lblStatusS1"));
    if (!status)
        return;
    // Inside the status line, at its left, where no message of the desk can replace it; the
    // messages are drawn after it.
    auto* badge = new QLabel(QStringLiteral("PAPER TRADING"), status);
    badge->setObjectName(QStringLiteral("lblPaperTrading"));
    badge->setToolTip(QStringLiteral("Orders go to the built-in paper broker at ") + broker +
                      QStringLiteral(", never to a real broker"));
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: rgb(255, 200, 0); color: black; "
                       "font-weight: bold; padding: 0px 8px; }"));
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(2, 2, 2, 2);
    row->addWidget(badge);
    row->addStretch(1);
    status->setIndent(badge->sizeHint().width() + 8);
    status->setText(QStringLiteral("Not signed in: press Login"));
}

void UI_Mainwindow::formLoad() {
    for (const char* name :
         {"txtPasswordConfig", "txtTOTPTokenConfig", "txtAPIKeyConfig", "txtAPISecConfig"})
        if (auto* edit = widget<QLineEdit>(name))
            edit->setEchoMode(QLineEdit::Password);
    for (const char* name : {"lblPasswordConfig", "txtPasswordConfig", "lblTOTPTokenConfig",
                             "txtTOTPTokenConfig", "lblClientIDConfig", "txtClientIDConfig"})
        if (auto* w = widget<QWidget>(name))
            w->hide();

    if (desk_) {
        desk_->LoadConfig();
        for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1", "tblBookedPositionsS1",
                                 "tblOrderbookS1", "tblPlaceOrderS1"})
            if (auto* table = widget<QTableWidget>(name))
                desk_->adjust_column_width(table);
        desk_->update_PlaceOrder_window();
        // The desk makes the tick column 10 pixels wide, narrower than a tick box in most
        // styles; widen it just enough that the box shows whole.
        if (auto* grid = widget<QTableWidget>("tblPlaceOrderS1")) {
            const int box =
                grid->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, grid) +
                2 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 4;
            if (grid->columnWidth(0) < box)
                grid->setColumnWidth(0, box);
        }

        DeskPort* d = desk_.get();
        if (auto* c = widget<QComboBox>("cmbSymbolS1"))
            connect(c, &QComboBox::currentTextChanged, this,
                    [d](const QString& text) { d->sybmbolS1_change(text); });
        if (auto* c = widget<QComboBox>("cmbExpiryS1"))
            connect(c, &QComboBox::currentTextChanged, this,
                    [d](const QString& text) { d->expiryS1_change(text); });
        if (auto* e = widget<QLineEdit>("txtDefaultLots")) {
            connect(e, &QLineEdit::textChanged, this,
                    [d](const QString& text) { d->txtDefaultLots_Change(text); });
            // The grid starts with the lots the box shows: a ticked row without lots would
            // otherwise send nothing until the trader retyped them.
            if (!e->text().isEmpty())
                d->txtDefaultLots_Change(e->text());
        }
        if (auto* b = widget<QPushButton>("btnStartStrategyS1"))
            connect(b, &QPushButton::clicked, this, [d] { d->start_Strtegy_clicked(); });
        if (auto* b = widget<QPushButton>("btnExecuteS1"))
            connect(b, &QPushButton::clicked, this, [d] { d->execute_requested(); });
        if (auto* b = widget<QPushButton>("btnExitAllS1"))
            connect(b, &QPushButton::clicked, this, [d] { d->exit_all_requested(); });
        if (auto* c = widget<QComboBox>("cmbBrokerConfig"))
            connect(c, &QComboBox::currentTextChanged, this,
                    [d](const QString& text) { d->cmbBroker_changed(text); });
        // Last, so that nothing of the form load takes its place on the status line.
        d->report_stored_state();
    }

    addShortcuts();
    WindowRoom::install(this);

    if (auto* depth = widget<QComboBox>("cmbStrikeDepth")) {
        const int index = depth->findText(QStringLiteral("20"));
        if (index >= 0)
            depth->setCurrentIndex(index);
    }

    const QLocale locale = numberLocale();
    auto intValidator = [&](const char* name, int low, int high) {
        if (auto* edit = widget<QLineEdit>(name)) {
            auto* v = new QIntValidator(low, high, edit);
            v->setLocale(locale);
            edit->setValidator(v);
        }
    };
    auto decimalValidator = [&](const char* name, double low, double high) {
        if (auto* edit = widget<QLineEdit>(name)) {
            auto* v = new QDoubleValidator(low, high, 2, edit);
            v->setNotation(QDoubleValidator::StandardNotation);
            v->setLocale(locale);
            edit->setValidator(v);
        }
    };
    intValidator("txtBufferS1", 1, 100);
    intValidator("txtDefaultLots", 1, 100000000);
    intValidator("txtSLWaitTimeS1", 1, 60);
    decimalValidator("txtExitAboveS1", -100000000.0, 100000000.0);
    decimalValidator("txtExitBelowS1", -100000000.0, 100000000.0);
    for (const char* name :
         {"txtAutoLegSLSold", "txtAutoLegTrgSold", "txtAutoLegSLBuy", "txtAutoLegTrgBuy"})
        decimalValidator(name, -100000.0, 100000.0);
}

void UI_Mainwindow::addShortcuts() {
    // A key presses the button as a click does at once, so a disabled button stays still.
    auto key = [this](const char* name, const QKeySequence& keys, const QString& what) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(name))) {
            auto* shortcut = new QShortcut(keys, this);
            connect(shortcut, &QShortcut::activated, button, [button] {
                if (button->isEnabled())
                    button->click();
            });
            button->setToolTip(what + QStringLiteral(" (") +
                               keys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
        }
    };
    key("btnExecuteS1", QKeySequence(QStringLiteral("Ctrl+Return")),
        QStringLiteral("Send the ticked rows"));
    key("btnExitAllS1", QKeySequence(QStringLiteral("Ctrl+Shift+X")),
        QStringLiteral("Exit every open leg"));
    auto* tabs = findChild<QTabWidget*>(QStringLiteral("tabMain"));
    if (!tabs)
        return;
    for (int i = 0; i < tabs->count() && i < 9; ++i) {
        const QKeySequence keys(QStringLiteral("Alt+%1").arg(i + 1));
        auto* shortcut = new QShortcut(keys, this);
        // A tab hidden (the charts, beside the tables on a wide window) is not shown.
        connect(shortcut, &QShortcut::activated, tabs, [tabs, i] {
            if (tabs->isTabVisible(i))
                tabs->setCurrentIndex(i);
        });
        tabs->setTabToolTip(i, tabs->tabText(i) + QStringLiteral(" (") +
                                   keys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
    }
}

void UI_Mainwindow::login() {
    // One sign-in per run: the button is disabled after it, and a second call changes nothing.
    if (!desk_ || !thread.empty() || shutDown_ || signingIn_)
        return;
    // The sign-in keeps the window painted while it runs; it must not be entered twice, and a
    // window closed meanwhile starts no ticker.
    signingIn_ = true;
    bool signedIn = false;
    try {
        signedIn = desk_->Login();
    } catch (...) {
        signingIn_ = false;
        throw;
    }
    signingIn_ = false;
    if (!signedIn || shutDown_)
        return;
    DeskPort* d = desk_.get();
    for (int n = 1; n <= 5; ++n) {
        auto ticker = std::make_unique<ThreadClass>();
        ticker->setPeriod(tickerPeriod_);
        ThreadClass* t = ticker.get();
        switch (n) {
            case 1:
                connect(t, &ThreadClass::any_signal, this, &UI_Mainwindow::start_ping,
                        Qt::QueuedConnection);
                break;
            case 2:
                connect(
                    t, &ThreadClass::update_feed, this,
                    [this, d](const FeedMessage& message) {
                        // The socket thread copied the message in under this lock: taking it
                        // orders that copy before the read here, which Qt's event queue does
                        // through locks no race detector sees.
                        { std::lock_guard handedOver(feedMutex_); }
                        d->feed(message);
                    },
                    Qt::QueuedConnection);
                break;
            case 3:
                connect(
                    t, &ThreadClass::update_OB, this, [d] { d->update_Orderbook(); },
                    Qt::QueuedConnection);
                break;
            case 4:
                connect(
                    t, &ThreadClass::check_SL, this,
                    [d] {
                        // Stale prices are known before the risk check judges them.
                        d->check_feed();
                        d->Check_SL();
                    },
                    Qt::QueuedConnection);
                break;
            case 5:
                connect(
                    t, &ThreadClass::unsubscribe_unwanted_strikes, this,
                    [d] { d->unsubscribe_unwanted_strike(); }, Qt::QueuedConnection);
                break;
        }
        t->start();
        thread[n] = std::move(ticker);
        if (n == 2) {
            std::lock_guard lock(feedMutex_);
            feedTicker_ = t;
        }
    }
    if (auto* button = widget<QPushButton>("btnLogin"))
        button->setEnabled(false);
    // The status line still says "not signed in" otherwise; the desk's own messages follow.
    if (auto* status = widget<QLabel>("lblStatusS1")) {
        auto* user = findChild<QLineEdit*>(QStringLiteral("txtUserIDConfig"));
        QString text = QStringLiteral("Signed in");
        if (user && !user->text().isEmpty())
            text += QStringLiteral(" as ") + user->text();
        text += QStringLiteral(", the price stream is open");
        status->setText(text);
        status->setStyleSheet(QStringLiteral("color: Green"));
    }
    desk_->after_login();
}

void UI_Mainwindow::start_ping() {
    if (auto* label = widget<QLabel>("lblTime"))
        label->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

void UI_Mainwindow::shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    // The socket thread first, so that no price message is emitted into a ticker being stopped.
    if (desk_)
        desk_->close_websocket();
    {
        std::lock_guard lock(feedMutex_);
        feedTicker_ = nullptr;
    }
    for (auto& [n, ticker] : thread)
        ticker->stop();
    for (auto& [n, ticker] : thread) {
        ticker->wait();
        ticker->disconnect(this);
    }
}

void UI_Mainwindow::closeEvent(QCloseEvent* event) {
    shutdown();
    QMainWindow::closeEvent(event);
}

}  // namespace vexlo
