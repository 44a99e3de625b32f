/*
 * Keeps a day's profit samples in a text file that survives restarts. load parses the whole lines
 * and skips malformed ones. The first append repairs a torn end and picks up the last kept amount;
 * later ones rely on last_ in memory, so nothing else should write to the file meanwhile.
 */
#include "analytics/PnLCurveFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/AtomicFile.h"

namespace vexlo::analytics {

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::optional<PnLSample> parseLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto gap = line.find(' ');
    if (gap == std::string_view::npos)
        return std::nullopt;
    PnLSample sample;
    const char* end = line.data() + gap;
    // The number must end exactly at the space, so an empty or partly numeric time rejects the
    // line.
    auto [p, ec] = std::from_chars(line.data(), end, sample.epochSeconds);
    if (ec != std::errc() || p != end)
        return std::nullopt;
    const std::string_view amount = line.substr(gap + 1);
    auto [q, ec2] = std::from_chars(amount.data(), amount.data() + amount.size(), sample.pl);
    // from_chars also accepts "inf" and "nan", which are no use as a profit.
    if (ec2 != std::errc() || q != amount.data() + amount.size() || !std::isfinite(sample.pl))
        return std::nullopt;
    return sample;
}

// Bytes up to and including the last newline: the whole lines.
std::string_view wholeLines(std::string_view bytes) {
    const auto last = bytes.rfind('\n');
    return last == std::string_view::npos ? std::string_view{} : bytes.substr(0, last + 1);
}

double paise(double pl) {
    return std::round(pl * 100) / 100;
}

}  // namespace

PnLCurveFile::PnLCurveFile(std::filesystem::path dayFolder) : file_(dayFolder / "PnLCurve.txt") {}

std::vector<PnLSample> PnLCurveFile::load() const {
    std::vector<PnLSample> samples;
    const std::string bytes = readAll(file_);
    std::string_view rest = wholeLines(bytes);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (auto sample = parseLine(rest.substr(0, end)))
            samples.push_back(*sample);
        rest.remove_prefix(end + 1);
    }
    return samples;
}

bool PnLCurveFile::append(const PnLSample& sample) {
    if (!checked_) {
        const std::string bytes = readAll(file_);
        const std::string_view whole = wholeLines(bytes);
        // Without this cut the new sample would be glued to the torn text and both would be lost
        // as one bad line.
        if (whole.size() != bytes.size())
            platform::writeFileAtomically(file_, whole);
        const auto samples = load();
        if (!samples.empty())
            last_ = paise(samples.back().pl);
        // Set only after the repair and the reading are done, so if either throws, the next append
        // does them again.
        checked_ = true;
    }
    const double rounded = paise(sample.pl);
    // Exact comparison works because both sides went through paise: 12.341 after 12.344 is 12.34
    // again and is not written.
    if (last_ && *last_ == rounded)
        return false;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%lld %.2f\n",
                                     static_cast<long long>(sample.epochSeconds), rounded);
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    if (out)
        out.write(line, length);
    // Flushing here brings a write error out before the check below; the closing in the destructor
    // would hide it.
    if (out)
        out.flush();
    if (!out)
        throw std::runtime_error("could not append to " + file_.string() + ": " +
                                 std::strerror(errno));
    // Updated only after a successful write, so a failed amount can be tried again.
    last_ = rounded;
    return true;
}

}  // namespace vexlo::analytics
