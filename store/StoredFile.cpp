/*
 * Reads a stored JSON object and, when a caller could not read one, moves the file to a free name
 * in the same folder. readStoredObject reports trouble by throwing; the caller passes that reason
 * to setAside, which returns the text to show and whether the move worked.
 */
#include "store/StoredFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "format/JsonText.h"
#include "store/Clock.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {
fs::path asideName(const fs::path& file, std::chrono::system_clock::time_point when) {
    std::string time = localClockText(when);
    // Windows does not allow colons in file names, so "09:15:02" becomes "091502".
    time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
    const std::string base = file.stem().string() + ".unreadable-" + time;
    std::error_code ec;
    // The first candidate has no number; if it is taken, "-2" follows, then "-3". The limit keeps
    // the search from running on without end.
    for (int n = 1;; ++n) {
        const fs::path candidate =
            file.parent_path() /
            (base + (n == 1 ? std::string() : "-" + std::to_string(n)) + file.extension().string());
        if (!fs::exists(candidate, ec) && !ec)
            return candidate;
        if (ec || n > 1000)
            throw std::runtime_error("no free name beside " + file.string());
    }
}
}  // namespace

nlohmann::ordered_json readStoredObject(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return nlohmann::ordered_json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("Cannot read " + file.string());
    nlohmann::ordered_json value = format::parseJson(text.str());
    // Valid JSON of another kind, such as an array, is refused too, because callers look up keys
    // in the result.
    if (!value.is_object())
        throw std::runtime_error(file.filename().string() + " does not hold a JSON object");
    return value;
}

SetAside setAside(const fs::path& file, const std::string& why,
                  std::chrono::system_clock::time_point when, const std::string& after) {
    std::string line = file.filename().string() + " cannot be read (" + why + ")";
    try {
        const fs::path aside = asideName(file, when);
        fs::rename(file, aside);
        return {line + ": kept as " + aside.filename().string() + "; " + after, true};
    } catch (const std::exception& moveFailure) {
        // A failed search for a name or a failed rename ends here as a result, not an exception.
        return {line + " and could not be moved aside (" + moveFailure.what() +
                    "): it is kept as it is and not saved again in this run",
                false};
    }
}

}  // namespace vexlo
