#pragma once
// The desk's stored JSON files: each one JSON object. A stored file that exists but cannot be
// read is not read as empty and written over: it is moved to a name beside it that says so and
// when, and kept.

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo {

// The object saved in `file`; a missing file is an empty object. Anything else that keeps the
// file from being read as one JSON object throws, with the reason.
nlohmann::ordered_json readStoredObject(const std::filesystem::path& file);

struct SetAside {
    std::string line;  // what to tell the trader and the log
    bool moved;        // false: it stays where it is and must not be written over
};

// Moves `file`, unreadable for `why`, to a free name beside it with the local time of `when`
// ("Orderbook.json" -> "Orderbook.unreadable-091502.json", then -2, -3, ...). The line reads
// "<name> cannot be read (<why>): kept as <new name>; <after>", or, when it could not be moved,
// says so and that the file is kept as it is and not saved again in this run.
SetAside setAside(const std::filesystem::path& file, const std::string& why,
                  std::chrono::system_clock::time_point when, const std::string& after);

}  // namespace vexlo
