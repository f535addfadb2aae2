#pragma once
// File operations whose safe form differs per OS: private permissions, durable
// replacement, appending whole lines that other programs may read meanwhile.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyhawk::platform {

using Status = std::expected<void, std::string>;

// Creates `dir` and missing parents; directories created here are private to the user.
Status create_private_directories(const std::filesystem::path& dir);

// Creates or truncates `path` (private to the user) and writes `bytes`.
// With `durable`, the data is flushed to the disk before returning.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable);

// Appends `bytes` to `path` in one write, creating the file private to the user. With
// `durable`, the data (and a newly created file's directory entry) is on the disk on return.
Status append_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable = false);

// Flushes the file's data to the disk.
Status flush_file(const std::filesystem::path& path);

// Renames `from` over `to`, replacing it; with `durable`, the directory entry is flushed too.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable);

// Creates `path` only when no file of that name exists (private to the user) and writes `bytes`.
// Fails with `already_exists` set when the name is taken. The file appears whole or not at all,
// also after a crash or a power loss: it is written under a hidden temporary name beside it
// (".{name}.part-{pid}-{n}", left behind only by a crash) and then given its name.
struct ExclusiveCreateError {
  bool already_exists = false;
  std::string message;
};
std::expected<void, ExclusiveCreateError> create_new_private_file(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// Opens `path` for reading in binary mode as a C stream (any file name the system allows); null on failure.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Human-readable text of the last failure of a standard library file call.
std::string describe_error(const std::error_code& ec);

}  // namespace tallyhawk::platform
