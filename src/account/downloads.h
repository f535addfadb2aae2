#pragma once
// Fetching a replay from the site straight into the game's replay folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhawk::account {

// The file name under which a download is saved, from the answer's Content-Disposition
// (none when the answer had none). Never contains a path separator and never names "." or "..".
std::string download_file_name(std::optional<std::string_view> content_disposition, std::uint64_t replay_id);

// Downloads the replay into the replay folder and returns the name it was saved under.
// Errors: "folder" (no replay folder, nothing requested), "limit" (HTTP 429), "HTTP {status}",
// or the description of a transport, file or recording failure. An existing file is never replaced.
std::expected<std::string, std::string> download_replay(std::uint64_t replay_id);

struct DownloadAnswer {
  std::uint16_t status = 0;  // 200 or 409
  std::string body;          // {"name": ...} or {"message": ...}
};
// The result as the main window's command answer.
DownloadAnswer download_answer(const std::expected<std::string, std::string>& result);

}  // namespace tallyhawk::account
