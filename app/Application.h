#pragma once
// The program's start: command line, Qt application, window, desk, day folder, log, event loop.

#include <filesystem>
#include <functional>

namespace vexlo {

class UI_Mainwindow;

// Called once the window is shown, before the event loop runs; a driver that presses the
// window's own widgets (the walk-through) starts from here. `appFolder` is the one in use.
using WindowShown =
    std::function<void(UI_Mainwindow& window, const std::filesystem::path& appFolder)>;

// Runs the desk and returns the process's exit code.
int runVexlo(int argc, char** argv, const WindowShown& shown = {});

// The folder that holds res/Vexlo.ui: the working folder when it has one, else the installed
// resources beside the executable (<exe dir>/../share/vexlo). Empty when neither has it.
std::filesystem::path findStartFolder(const std::filesystem::path& workingFolder,
                                      const std::filesystem::path& executableFolder);

}  // namespace vexlo
