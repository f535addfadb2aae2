#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tallyhawk::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Permission bits of a file (e.g. 0600).
unsigned permissions_of(const std::filesystem::path& path);

}  // namespace tallyhawk::testing
