#pragma once
// vexlo-cli: checks a broker set-up without the window, on the desk's own gateways.

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlo::cli {

// A command line that does not fit the usage text (exit status 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The broker refused (exit status 1); the message is the broker's reason.
class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

extern const char* const kUsage;

// Runs one command line (without the program name), writing its JSON to `out`. Returns the exit
// status for the outcomes that are not exceptions; throws UsageError, Refused, or any failure
// of the transport or the files.
int run(const std::vector<std::string>& args, std::ostream& out);

}  // namespace vexlo::cli
