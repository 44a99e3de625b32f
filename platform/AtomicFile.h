#pragma once
// Whole-file replacement that never leaves a torn file behind.

#include <filesystem>
#include <string_view>

namespace vexlo::platform {

// Writes `bytes` to `target` so that a reader sees either the old file or the whole new one:
// a temporary file in the same folder is written, flushed to disk and renamed over the target
// (on Windows a replace that keeps the old file until the new one is whole). Throws
// std::runtime_error naming the file and the cause; the old file is then untouched and the
// temporary file removed.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Test seam: when set, called after the temporary file is written and before the rename. A
// throwing hook simulates a crash or a full disk at that moment.
using BeforeRenameHook = void (*)(const std::filesystem::path& temporary);
void setBeforeRenameHook(BeforeRenameHook hook);

}  // namespace vexlo::platform
