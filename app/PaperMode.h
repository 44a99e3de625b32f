#pragma once
// `vexlo --paper`: the in-process paper broker, and an app folder that signs in to it.

#include <filesystem>
#include <memory>
#include <string>

namespace vexlo {

// True when this build carries the paper broker.
bool paperModeAvailable();

class PaperMode {
  public:
    // Starts the paper broker on loopback and points the app folder at it: settings.json gets
    // the broker's endpoints for "Shoonya" and leads every other broker's to loopback too
    // (other settings kept), and a folder without config.json gets the paper broker's demo
    // account. Throws std::runtime_error when the broker cannot start or the files cannot be
    // written.
    explicit PaperMode(const std::filesystem::path& appFolder);
    ~PaperMode();  // stops the broker
    PaperMode(const PaperMode&) = delete;
    PaperMode& operator=(const PaperMode&) = delete;

    // "http://127.0.0.1:<port>/", for the log.
    std::string address() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo
