// vexlo-paper as a program: its one line of URLs, serving, and a clean stop on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/HttpClient.h"

namespace {

// Runs the built vexlo-paper binary as a child process and checks it from outside: its
// announcement, its HTTP answers and its exit code. launch() forks with the child's stdout on a
// pipe, the test reads one JSON line from it to learn the URLs, and SIGTERM followed by waitExit()
// ends the run. The line has to be read before any request, since it tells where the server
// listens.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

// Takes args by value because execv wants writable char pointers, and these copies stay alive
// until the new program replaces the process. A failed pipe or fork leaves pid at -1, so callers
// check pid before they touch out.
Child launch(std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    std::string program = std::string(VEXLO_BIN_DIR) + "/vexlo-paper";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{program.data()};
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 cannot be mistaken for the 0 or 2 the tests expect.
        _exit(127);
    }
    // The parent drops its own write end, or reading would never meet end of file once the child
    // is gone.
    close(pipeFds[1]);
    return {pid, fdopen(pipeFds[0], "r")};
}

// Blocks until the child ends. Death by a signal gives -1, so a 0 after SIGTERM shows that the
// program handled the signal and exited by itself.
int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, AnnouncesItsUrlsServesAndStopsOnSigterm) {
    // Port 0 asks the system for a free port, so the real one is known only from the announcement.
    Child child = launch({"--deterministic", "--date", "2026-02-23", "--port", "0"});
    ASSERT_GT(child.pid, 0);
    char line[4096] = {};
    ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);
    auto announced = nlohmann::json::parse(line);
    std::string rest = announced.at("rest");
    EXPECT_EQ(rest.rfind("http://127.0.0.1:", 0), 0u) << rest;
    EXPECT_EQ(rest.substr(rest.size() - 16), "/NorenWClientTP/");
    std::string ws = announced.at("websocket");
    EXPECT_EQ(ws.substr(ws.size() - 11), "/NorenWSTP/");
    const auto& shoonya = announced.at("settings").at("endpoints").at("Shoonya");
    EXPECT_EQ(shoonya.at("rest"), rest);
    EXPECT_EQ(shoonya.at("websocket"), ws);
    EXPECT_EQ(shoonya.at("contracts"), announced.at("contracts"));
    EXPECT_EQ(announced.at("trading_day"), "2026-02-23");
    EXPECT_EQ(announced.at("broker"), "Shoonya");  // the default

    vexlo::net::HttpClient http;
    auto state = http.get(announced.at("control").get<std::string>() + "state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(nlohmann::json::parse(state.body).at("deterministic"), true);

    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child.pid), 0);
    fclose(child.out);
}

TEST(Program, PlaysFlattradeWhenAsked) {
    Child child = launch({"--broker", "Flattrade", "--deterministic", "--date", "2026-02-23"});
    ASSERT_GT(child.pid, 0);
    char line[4096] = {};
    ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);
    auto announced = nlohmann::json::parse(line);
    EXPECT_EQ(announced.at("broker"), "Flattrade");
    const auto& flattrade = announced.at("settings").at("endpoints").at("Flattrade");
    for (const char* key : {"rest", "websocket", "contracts", "auth", "origin"})
        EXPECT_TRUE(flattrade.contains(key)) << key;
    vexlo::net::HttpClient http;
    auto session = http.post(flattrade.at("auth").get<std::string>() + "/auth/session", "");
    EXPECT_EQ(session.status, 200);
    EXPECT_FALSE(session.body.empty());
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child.pid), 0);
    fclose(child.out);
}

// Stocko names its base URLs "host" and "contracts_host"; the announcement gives them all the same.
TEST(Program, AnnouncesStockosHostsAsItsUrls) {
    Child child = launch({"--broker", "Stocko", "--deterministic", "--date", "2026-02-23"});
    ASSERT_GT(child.pid, 0);
    char line[4096] = {};
    ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);
    const auto announced = nlohmann::json::parse(line);
    const auto& stocko = announced.at("settings").at("endpoints").at("Stocko");
    EXPECT_EQ(announced.at("rest"), stocko.at("host"));
    EXPECT_EQ(announced.at("contracts"), stocko.at("contracts_host"));
    EXPECT_EQ(announced.at("websocket"), stocko.at("websocket"));
    // Two empty strings would also pass the comparisons above, so each URL must hold something.
    for (const char* key : {"rest", "contracts", "websocket"})
        EXPECT_FALSE(announced.at(key).get<std::string>().empty()) << key;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(waitExit(child.pid), 0);
    fclose(child.out);
}

TEST(Program, RefusesBadArguments) {
    // The first element spells out its type so that the list's element type can be deduced; the
    // plain braces after it convert to that type. A program that accepted one of these would keep
    // serving and waitExit() would hang.
    for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                          {"--date", "2026-02-30"},
                                          {"--accounts", "/nonexistent/accounts.json"},
                                          {"--bogus"},
                                          {"--broker", "Zerodha"},
                                          {"--broker"},
                                          {"--tls-cert", "/nonexistent.pem"}}) {
        Child child = launch(args);
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(waitExit(child.pid), 2) << args[0];
        fclose(child.out);
    }
}

}  // namespace
