#pragma once

#include <filesystem>

namespace tallyhawk {

// The folder that holds every file of the program.
std::filesystem::path data_dir();
std::filesystem::path config_path();

// Points data_dir() elsewhere for the life of the object (tests, tools).
class ScopedDataDir {
 public:
  explicit ScopedDataDir(std::filesystem::path dir);
  ~ScopedDataDir();
  ScopedDataDir(const ScopedDataDir&) = delete;
  ScopedDataDir& operator=(const ScopedDataDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace tallyhawk
