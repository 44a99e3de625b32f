#pragma once
// Whole-file replacement that never leaves a torn file behind.

#include <filesystem>
#include <string_view>
#include <vector>

namespace vexlo::platform {

// Writes `bytes` to `target` so that a reader sees either the old file or the whole new one:
// a temporary file in the same folder is written, flushed to disk and renamed over the target
// (on Windows a replace that keeps the old file until the new one is whole). Throws
// std::runtime_error naming the file and the cause; the old file is then untouched and the
// temporary file removed.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Copies `source` over `target` the same way: a reader of `target` sees the old copy or the
// whole new one, never a part. Throws std::runtime_error naming the files and the cause.
void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether `file` is what an interrupted save or download leaves behind: a temporary of the two
// functions above ("<name>.<16 hex digits>.tmp") or a download that did not finish
// ("<name>.download", "<name>.part").
bool isInterruptedSave(const std::filesystem::path& file);

// Removes every file of `folder` (not of its sub-folders) that isInterruptedSave names, or that
// `alsoLeftover` names; the paths removed. Only for a folder no other program is saving into.
// Files that cannot be removed are left and not returned.
std::vector<std::filesystem::path> removeInterruptedSaves(
    const std::filesystem::path& folder, bool (*alsoLeftover)(const std::string& name) = nullptr);

// Test seam: when set, called after the temporary file is written and before the rename. A
// throwing hook simulates a crash or a full disk at that moment.
using BeforeRenameHook = void (*)(const std::filesystem::path& temporary);
void setBeforeRenameHook(BeforeRenameHook hook);

}  // namespace vexlo::platform
