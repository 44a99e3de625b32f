#pragma once
// `vexlo --paper`: the in-process paper broker, and an app folder that signs in to it.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace vexlo {

// True when this build carries the paper broker.
bool paperModeAvailable();

class PaperMode {
  public:
    // Starts the paper broker on loopback playing `broker` and points the app folder at it:
    // settings.json gets the broker's endpoints for `broker` and leads every other broker's to
    // loopback too (other settings kept), and a folder whose config.json is missing or names
    // another broker gets the paper broker's demo account for `broker`. Throws
    // std::invalid_argument for a broker the paper broker cannot play, std::runtime_error when
    // it cannot start or the files cannot be written.
    explicit PaperMode(const std::filesystem::path& appFolder,
                       const std::string& broker = "Shoonya");
    ~PaperMode();  // stops the broker
    PaperMode(const PaperMode&) = delete;
    PaperMode& operator=(const PaperMode&) = delete;

    // "http://127.0.0.1:<port>/", for the log.
    std::string address() const;
    // Every broker's endpoints as written to settings.json at start: the played broker's lead
    // to the paper broker, all others to loopback. The desk takes these, not the file.
    std::map<std::string, std::map<std::string, std::string>> endpoints() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo
