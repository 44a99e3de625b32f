#pragma once
// A desk on the real form in a fresh app folder, and a capture of what the desk prints.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QUiLoader>

#include <gtest/gtest.h>

#include "desk/BrokerWorker.h"
#include "desk/formFunctions.h"
#include "platform/Console.h"

namespace vexlo::test {

// The real form, loaded the way the window loads it.
inline std::unique_ptr<QMainWindow> loadForm() {
    QUiLoader loader;
    QFile file(QStringLiteral(VEXLO_SOURCE_DIR "/res/Vexlo.ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return std::unique_ptr<QMainWindow>(qobject_cast<QMainWindow*>(loader.load(&file)));
}

// Runs the window's events until every broker call the desk handed to its worker has come back
// and been applied, at most `timeout`.
inline bool settle(functions& desk,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents();
        if (desk.brokerWorker().idle() && desk.orderWorker().idle())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The desk's clock, moved by the test alone; copies of clock() follow every move.
class TestClock {
  public:
    using time_point = std::chrono::system_clock::time_point;
    explicit TestClock(time_point start = std::chrono::system_clock::now())
        : ms_(std::make_shared<std::atomic<long long>>(toMs(start))) {}
    Clock clock() const {
        return [ms = ms_] { return time_point(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds by) { *ms_ += by.count(); }
    void set(time_point when) { *ms_ = toMs(when); }
    time_point now() const { return time_point(std::chrono::milliseconds(ms_->load())); }

  private:
    static long long toMs(time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }
    std::shared_ptr<std::atomic<long long>> ms_;
};

// Standard output collected while it lives.
class CapturedOutput {
  public:
    // The socket threads print while the test reads: both under the console's lock.
    CapturedOutput() {
        const std::lock_guard lock(consoleMutex());
        old_ = std::cout.rdbuf(buffer_.rdbuf());
    }
    ~CapturedOutput() {
        const std::lock_guard lock(consoleMutex());
        std::cout.rdbuf(old_);
    }
    std::vector<std::string> lines() const {
        std::string text;
        {
            const std::lock_guard lock(consoleMutex());
            text = buffer_.str();
        }
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void clear() {
        const std::lock_guard lock(consoleMutex());
        buffer_.str({});
    }

  private:
    std::ostringstream buffer_;
    std::streambuf* old_ = nullptr;
};

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// An app folder with a day folder inside, and the source tree as the start folder.
struct DeskFolders {
    QTemporaryDir temp;
    DeskPaths paths;
    DeskFolders() {
        std::filesystem::path app = std::filesystem::path(temp.path().toStdString()) / "Vexlo";
        paths = {app, app / "05-Jan-24", VEXLO_SOURCE_DIR};
        std::filesystem::create_directories(paths.dayFolder);
    }
};

}  // namespace vexlo::test
