#include "app/Application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/BrokerWarnings.h"
#include "app/CommandLine.h"
#include "app/DeskPort.h"
#include "app/LogFile.h"
#include "app/PaperMode.h"
#include "app/StreamToLogger.h"
#include "app/UI_Mainwindow.h"
#include "brokers/GatewayRegistry.h"
#include "crypto/Protect.h"
#include "desk/BrokerWorker.h"
#include "format/Dates.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace vexlo {

namespace fs = std::filesystem;

fs::path findStartFolder(const fs::path& workingFolder, const fs::path& executableFolder) {
    std::error_code ec;
    if (fs::is_regular_file(workingFolder / "res" / "Vexlo.ui", ec))
        return workingFolder;
    if (!executableFolder.empty()) {
        const fs::path installed = (executableFolder / ".." / "share" / "vexlo").lexically_normal();
        if (fs::is_regular_file(installed / "res" / "Vexlo.ui", ec))
            return installed;
    }
    return {};
}

namespace {

// Milliseconds after showing the window at which to close it, from VEXLO_QUIT_AFTER_MS; for
// unattended runs (tests, screenshots). Unset or not a number: never.
int quitAfterMs() {
    const std::string text = platform::environment("VEXLO_QUIT_AFTER_MS");
    if (text.empty())
        return -1;
    try {
        std::size_t used = 0;
        const int ms = std::stoi(text, &used);
        return used == text.size() && ms >= 0 ? ms : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

int run(const CommandLine& commandLine, const char* programName, const WindowShown& shown) {
    // Qt sees only its own options.
    std::vector<std::string> qtArgs{programName};
    qtArgs.insert(qtArgs.end(), commandLine.qtArguments.begin(), commandLine.qtArguments.end());
    std::vector<char*> qtArgv;
    for (auto& a : qtArgs)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());

    // 1. The application, in the Fusion style.
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QStringLiteral("Vexlo"));

    const fs::path launchFolder = fs::current_path();
    fs::path appFolder;
    try {
        // Paper state never mixes with real state: its own folder beside the real one.
        appFolder = commandLine.appFolder
                        ? fs::absolute(*commandLine.appFolder)
                        : platform::appFolder(commandLine.paper ? "Vexlo-Paper" : "Vexlo");
    } catch (const std::exception& e) {
        std::cerr << "vexlo: no app folder: " << e.what() << std::endl;
        return 1;
    }
    const fs::path startFolder = findStartFolder(launchFolder, platform::executableFolder());
    if (startFolder.empty()) {
        std::cerr << "vexlo: cannot load the window form: res/Vexlo.ui is neither in "
                  << launchFolder.string() << " nor installed beside the program" << std::endl;
        return 1;
    }
    if (startFolder != launchFolder)
        fs::current_path(startFolder);  // the desk reads res/SymbolMaster.csv from here

    std::unique_ptr<PaperMode> paper;
    if (commandLine.paper) {
        try {
            paper = std::make_unique<PaperMode>(appFolder, commandLine.paperBroker);
        } catch (const std::exception& e) {
            std::cerr << "vexlo: cannot start the paper broker: " << e.what() << std::endl;
            return 1;
        }
    }

    // 2. The window from the form.
    std::unique_ptr<UI_Mainwindow> window;
    try {
        window = std::make_unique<UI_Mainwindow>(startFolder / "res");
    } catch (const FormError& e) {
        std::cerr << "vexlo: cannot load the window form: " << e.what() << std::endl;
        return 1;
    }
    // 3. Minimise and close, no maximise.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    // 4. The desk. The date is taken once: a run past midnight keeps its start day's folder.
    DeskPaths folders{appFolder,
                      appFolder / format::dayFolderName(std::chrono::system_clock::now()),
                      startFolder, paper ? paper->endpoints() : DeskPaths{}.fixedEndpoints};
    window->setDesk(makeDesk(window.get(), folders));

    // 5. The app and day folders.
    std::error_code ec;
    fs::create_directories(folders.dayFolder, ec);
    if (ec) {
        std::cerr << "vexlo: cannot create the day folder " << folders.dayFolder.string() << ": "
                  << ec.message() << std::endl;
        return 1;
    }

    // 6. The log takes standard output, standard error and Qt's messages.
    std::shared_ptr<LogFile> log;
    try {
        log = std::make_shared<LogFile>(folders.dayFolder / "log.log");
    } catch (const std::exception& e) {
        std::cerr << "vexlo: " << e.what() << std::endl;
        return 1;
    }
    auto redirect = std::make_unique<LogRedirect>(log);
    auto warnings = std::make_unique<BrokerWarnings>(log);

    // A save or download cut short by a crash leaves its temporary file; nothing else saves
    // into these folders now.
    for (const fs::path& folder : {appFolder, folders.dayFolder})
        for (const fs::path& file : platform::removeInterruptedSaves(folder, isContractScratch))
            std::cout << "Removed " << file.string() << ", left by an interrupted save"
                      << std::endl;
    for (const fs::path& file : crypto::removeKeyLeftovers(crypto::protectionKeyFile()))
        std::cout << "Removed " << file.string() << ", left by an interrupted key creation"
                  << std::endl;

    if (paper) {
        window->markPaperTrading(QString::fromStdString(paper->address()));
        std::cout << "Paper trading: the paper broker serves on " << paper->address()
                  << ", the app folder is " << appFolder.string() << std::endl;
    }

    // 7. Form load.
    window->formLoad();

    // 8. Show and run. Without a maximise button the window opens filling the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->setGeometry(screen->availableGeometry());
    window->showMaximized();
    if (commandLine.login)
        QTimer::singleShot(0, window.get(), [w = window.get()] {
            if (auto* button = w->findChild<QPushButton*>(QStringLiteral("btnLogin"));
                button && button->isEnabled())
                button->click();
        });
    if (const int ms = quitAfterMs(); ms >= 0)
        QTimer::singleShot(ms, window.get(), &QWidget::close);
    if (shown)
        shown(*window, appFolder);

    const int code = app.exec();
    window->shutdown();
    window.reset();
    paper.reset();  // after the desk's price stream has closed
    // The window is gone; a broker call still waiting ends by its own deadline, and the program
    // does not tear down what that call uses before it has.
    if (!BrokerWorker::awaitDetached(std::chrono::minutes(2)))
        std::cerr << "vexlo: a broker call was still waiting at exit" << std::endl;
    warnings.reset();
    redirect.reset();
    return code;
}

}  // namespace

int runVexlo(int argc, char** argv, const WindowShown& shown) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
        case CommandLine::Action::Help:
            std::cout << usageText();
            return 0;
        case CommandLine::Action::Version:
            std::cout << versionText() << "\n";
            return 0;
        case CommandLine::Action::Fail:
            std::cerr << "vexlo: " << commandLine.error << "\n\n" << usageText();
            return 2;
        case CommandLine::Action::Run:
            break;
    }
    if (commandLine.paper && !paperModeAvailable()) {
        std::cerr << "vexlo: --paper is not yet available: this build has no paper broker"
                  << std::endl;
        return 1;
    }
    try {
        return run(commandLine, argc > 0 ? argv[0] : "vexlo", shown);
    } catch (const std::exception& e) {
        std::cerr << "vexlo: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace vexlo
