/*
 * Checks the daily log from single records up to whole streams: the record format, the splitting
 * of written text into records, the capture of standard output, standard error and Qt messages,
 * and the warnings of a broker's price stream. The tests write through the logging classes, then
 * read the file back and take each record apart into level, name and message. Output from several
 * threads must stay in whole lines, which is why text without a line end has to wait in a buffer
 * of its own thread. Each test has a temporary folder, so no log carries over to another.
 */
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtGlobal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/BrokerWarnings.h"
#include "app/LogFile.h"
#include "app/StreamToLogger.h"
#include "brokers/GatewayRegistry.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Binary mode leaves a stray "\r" in the line, so a wrong line end in the log shows up as a
// mismatch.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The part after "<time>:<LEVEL>:<name>:", checking the prefix's form on the way.
std::string messageOf(const std::string& record, const std::string& level,
                      const std::string& name) {
    // The name may not contain a colon, so the prefix ends at the third field and colons in the
    // message stay in the message.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}:([A-Z]+):([^:]+):"));
    const auto match = form.match(QString::fromStdString(record));
    EXPECT_TRUE(match.hasMatch()) << record;
    // EXPECT_TRUE lets the function go on, so a record of the wrong form ends here with an empty
    // message instead of being cut at a meaningless place.
    if (!match.hasMatch())
        return {};
    EXPECT_EQ(match.captured(1).toStdString(), level) << record;
    EXPECT_EQ(match.captured(2).toStdString(), name) << record;
    return record.substr(static_cast<std::size_t>(match.capturedLength(0)));
}

class LogTest : public ::testing::Test {
  protected:
    fs::path file() const { return fs::path(dir_.path().toStdString()) / "log.log"; }
    QTemporaryDir dir_;
};

TEST(LogRecord, HasPythonLoggingForm) {
    const QDateTime when(QDate(2024, 1, 5), QTime(9, 15, 2, 114));
    EXPECT_EQ(formatRecord(when, LogLevel::Info, "STDOUT", "Connected"),
              "2024-01-05 09:15:02,114:INFO:STDOUT:Connected");
    EXPECT_EQ(formatRecord(when, LogLevel::Error, "STDERR", "a:b"),
              "2024-01-05 09:15:02,114:ERROR:STDERR:a:b");
    // Covers zero padding, with 7 ms written as ",007", and an empty message, which still leaves
    // the colon after the name.
    EXPECT_EQ(formatRecord(QDateTime(QDate(2024, 12, 31), QTime(23, 5, 9, 7)), LogLevel::Warning,
                           "Qt", ""),
              "2024-12-31 23:05:09,007:WARNING:Qt:");
}

TEST_F(LogTest, WriteTrimsAndSplitsIntoRecords) {
    // White space at the end of each line goes, and blank lines at the end of the text give no
    // record. A blank line between two others does give an empty one, and leading spaces stay.
    const struct {
        const char* text;
        std::vector<std::string> records;
    } cases[] = {
        {"Connected", {"Connected"}},
        {"Connected\n", {"Connected"}},
        {"", {}},
        {"\n", {}},
        {"  \t\r\n \n", {}},
        {"one\ntwo\nthree", {"one", "two", "three"}},
        {"one  \r\ntwo\t\n\n\n", {"one", "two"}},
        {"one\n\nthree", {"one", "", "three"}},
        {"  indented stays", {"  indented stays"}},
    };
    // All cases write to the same log and the expected records add up in order, so a text that
    // should give no record is caught if it adds one.
    auto log = std::make_shared<LogFile>(file());
    StreamToLogger out(log, "STDOUT", LogLevel::Info);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        out.write(c.text);
        expected.insert(expected.end(), c.records.begin(), c.records.end());
    }
    std::vector<std::string> got;
    for (const auto& record : readLines(file()))
        got.push_back(messageOf(record, "INFO", "STDOUT"));
    EXPECT_EQ(got, expected);
}

TEST_F(LogTest, StandardStreamsAndQtMessagesGoToTheLog) {
    auto log = std::make_shared<LogFile>(file());
    {
        // Lives only for this block. Its destructor writes what is still waiting in the buffers
        // and gives the streams back.
        LogRedirect redirect(log);
        std::cout << "three\nline\n"
                  << "print" << std::endl;
        // Only line ends, so this adds no record.
        std::cout << "\n" << std::endl;
        // This stays in the main thread's buffer. The other thread's line is complete first and so
        // comes before it in the log, as records 3 and 4 below show.
        std::cout << "partial";
        std::thread([] { std::cout << "other thread" << std::endl; }).join();
        std::cout << " then finished\n";
        // A thread that ends with an unfinished line has it recorded at its end, so the text is
        // neither lost nor joined to another thread's.
        std::thread([] { std::cout << "a thread's last words, no line end"; }).join();
        std::cerr << "failure text" << std::endl;
        qWarning("Qt warns");
        qDebug("below INFO, dropped");
        // No line end follows, so this is recorded only when the redirect goes away.
        std::cout << "unfinished at the end";
    }
    std::cout << "after the redirect: not logged" << std::endl;

    const auto records = readLines(file());
    // Nine records also proves that the blank lines, the debug message and the line after the
    // block were left out. It must hold before the fixed indexes below.
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(messageOf(records[0], "INFO", "STDOUT"), "three");
    EXPECT_EQ(messageOf(records[1], "INFO", "STDOUT"), "line");
    EXPECT_EQ(messageOf(records[2], "INFO", "STDOUT"), "print");
    EXPECT_EQ(messageOf(records[3], "INFO", "STDOUT"), "other thread");
    EXPECT_EQ(messageOf(records[4], "INFO", "STDOUT"), "partial then finished");
    EXPECT_EQ(messageOf(records[5], "INFO", "STDOUT"), "a thread's last words, no line end");
    EXPECT_EQ(messageOf(records[6], "ERROR", "STDERR"), "failure text");
    EXPECT_EQ(messageOf(records[7], "WARNING", "Qt"), "Qt warns");
    EXPECT_EQ(messageOf(records[8], "INFO", "STDOUT"), "unfinished at the end");
}

// Each thread builds its lines from many small writes, so any mixing of the threads would break
// the pattern that each message is matched against.
TEST_F(LogTest, ConcurrentPrintsGiveWholeRecords) {
    constexpr int kThreads = 8, kLines = 300;
    auto log = std::make_shared<LogFile>(file());
    {
        LogRedirect redirect(log);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    // Several pieces per line, and two lines per print now and then.
                    std::cout << "thread " << t << " line " << i << " " << std::string(40, 'x');
                    if (i % 7 == 0)
                        std::cout << "\nthread " << t << " extra " << i;
                    std::cout << "\n";
                }
            });
        for (auto& th : threads)
            th.join();
    }
    const QRegularExpression line(
        QStringLiteral("^thread (\\d+) (line (\\d+) x{40}|extra (\\d+))$"));
    // Each message carries its thread and line number, so a second copy of one means it was
    // recorded twice.
    std::set<std::string> seen;
    int count = 0;
    for (const auto& record : readLines(file())) {
        const std::string message = messageOf(record, "INFO", "STDOUT");
        EXPECT_TRUE(line.match(QString::fromStdString(message)).hasMatch()) << message;
        EXPECT_TRUE(seen.insert(message).second) << "twice: " << message;
        ++count;
    }
    // Rounds up 300 / 7, since i = 0 counts too: (300 + 6) / 7 = 43 extra lines per thread, from i
    // = 0, 7, up to 294. In all 8 * (300 + 43) = 2744 records.
    const int extras = (kLines + 6) / 7;
    EXPECT_EQ(count, kThreads * (kLines + extras));
}

TEST_F(LogTest, ASecondRunAppends) {
    // Each temporary LogFile is destroyed at the end of its statement, so the next one opens the
    // file anew, as a later run would.
    LogFile(file()).write(LogLevel::Info, "STDOUT", "first run");
    LogFile(file()).write(LogLevel::Info, "STDOUT", "second run");
    LogFile(file()).write(LogLevel::Debug, "STDOUT", "not at INFO");
    const auto records = readLines(file());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(messageOf(records[0], "INFO", "STDOUT"), "first run");
    EXPECT_EQ(messageOf(records[1], "INFO", "STDOUT"), "second run");
}

TEST_F(LogTest, AnUnwritableLogFailsClearly) {
    EXPECT_THROW(LogFile(file() / "no" / "such" / "log.log"), std::runtime_error);
}

// A price stream that cannot connect warns before each retry; the warning is in the log under
// the broker's name, not lost on standard error.
TEST(BrokerWarnings, AStreamThatCannotConnectWarnsInTheLog) {
    for (const auto& [broker, path] : {std::pair<std::string, std::string>{"Shoonya", "NorenWSTP/"},
                                       {"Flattrade", "PiConnectWSTp/"}}) {
        SCOPED_TRACE(broker);
        QTemporaryDir scratch;
        const fs::path file = fs::path(scratch.path().toStdString()) / "log.log";
        auto log = std::make_shared<LogFile>(file);
        // Made before the gateway, so it is in place for the first warning and, as locals are
        // destroyed in reverse order, outlives the gateway.
        BrokerWarnings warnings(log);

        Settings settings = Settings::defaults();
        settings.endpoints[broker]["websocket"] = "ws://127.0.0.1:1/" + path;  // nobody there
        auto gateway = makeGateway(broker, GatewayArgs{"PAPER01", "key", settings});
        gateway->start_websocket({});
        const std::string expected = "websocket run forever ended in exception, ";
        // Reads the whole file again on every call, so it sees records added since the last look.
        auto warned = [&] {
            for (const std::string& line : readLines(file))
                if (line.find(":WARNING:" + broker + ":" + expected) != std::string::npos)
                    return true;
            return false;
        };
        QElapsedTimer clock;
        clock.start();
        // The connection attempt fails in its own time, so poll every 20 ms for at most ten
        // seconds instead of sleeping for a fixed time.
        while (!warned() && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Closed before the assertion, which would leave the test at once if no warning came.
        gateway->close_websocket();
        ASSERT_TRUE(warned());
        for (const std::string& line : readLines(file))
            if (line.find(expected) != std::string::npos) {
                // The warning has to start the message, with level and broker name in the record's
                // prefix, and not merely appear somewhere in the line.
                EXPECT_EQ(messageOf(line, "WARNING", broker).rfind(expected, 0), 0u) << line;
            }
    }
}

}  // namespace
}  // namespace vexlo
