#pragma once
// A fresh folder under the system's temp folder, unique per test, removed with everything in it
// when the object goes:
//   vexlo::test::TempFolder folder;
//   writeFile(folder.file("config.json"), ...);

#include <filesystem>
#include <string>

namespace vexlo::test {

class TempFolder {
  public:
    TempFolder();
    explicit TempFolder(const std::string& label);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace vexlo::test
