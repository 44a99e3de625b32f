#pragma once
// The program's start: command line, Qt application, window, desk, day folder, log, event loop.

#include <filesystem>

namespace vexlo {

// Runs the desk and returns the process's exit code.
int runVexlo(int argc, char** argv);

// The folder that holds res/Vexlo.ui: the working folder when it has one, else the installed
// resources beside the executable (<exe dir>/../share/vexlo). Empty when neither has it.
std::filesystem::path findStartFolder(const std::filesystem::path& workingFolder,
                                      const std::filesystem::path& executableFolder);

}  // namespace vexlo
