#pragma once
// What the program prints goes to standard output and standard error, which the shell turns into
// log records. The window's thread, the broker worker and the socket threads all print, and
// neither the streams' own state nor their lines may be shared unguarded, so every line is
// written whole under one lock.

#include <mutex>
#include <string_view>

namespace vexlo {

void printLine(std::string_view line);       // standard output
void printErrorLine(std::string_view line);  // standard error

// The lock every line is written under: held by whoever reads back what the streams were sent
// to while other threads may still print (a test's captured output).
std::mutex& consoleMutex();

}  // namespace vexlo
