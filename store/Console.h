#pragma once
// What the program prints goes to standard output, which the shell turns into log records.
// Lines from the window's thread and the socket threads must not interleave, so every line is
// written whole under one lock.

#include <string_view>

namespace vexlo {

void printLine(std::string_view line);

}  // namespace vexlo
