#pragma once
// The strategy's P&L over the day, one sample a line ("<epoch seconds> <rupees>"), appended to
// PnLCurve.txt in the day folder so that a restart draws the same curve. A sample is written
// with one call and a line counts only once its newline is there: a crash mid-write leaves a
// torn last line, which reading ignores and the next append first cuts off.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vexlo::analytics {

struct PnLSample {
    std::int64_t epochSeconds = 0;
    double pl = 0;
    // Spelled out: the charts, built as C++17 for Qwt, include this header.
    friend bool operator==(const PnLSample& a, const PnLSample& b) {
        return a.epochSeconds == b.epochSeconds && a.pl == b.pl;
    }
};

class PnLCurveFile {
  public:
    explicit PnLCurveFile(std::filesystem::path dayFolder);

    // The whole samples in the file's order; none for a missing file.
    std::vector<PnLSample> load() const;
    // Appends one sample when it differs in rupees (to the paisa) from the last one written or
    // kept; true when written. Throws std::runtime_error naming the file when it cannot write.
    bool append(const PnLSample& sample);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::optional<double> last_;
    bool checked_ = false;
};

}  // namespace vexlo::analytics
