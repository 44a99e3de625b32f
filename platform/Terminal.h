#pragma once
// Questions on the terminal for command-line tools.

#include <optional>
#include <string>

namespace vexlo::platform {

// Writes `prompt` to standard error and reads one line from standard input, without its line
// end. With `echo` false and a terminal on standard input, the typed characters are not shown.
// nullopt at the end of the input.
std::optional<std::string> readLine(const std::string& prompt, bool echo = true);

// Whether standard input is a terminal.
bool inputIsTerminal();

}  // namespace vexlo::platform
