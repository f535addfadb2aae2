#include "upload/state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <iterator>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/read_file.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/log.h"
#include "shell/paths.h"

namespace tallyhawk::upload {

namespace {

using Json = nlohmann::json;

// The record is read straight from the parser's events: linear in the text, with no document
// built in between (the library's own checked parse rescans an object's members after each of
// its values, quadratic in the entries). It is also where a member given twice is caught, which
// the library would let pass by keeping the last: duplicates matter where the record lives, the
// top-level `by_hash`, the digests inside it and the members of each entry.
class RecordReader final : public nlohmann::json_sax<Json> {
 public:
  UploadedState state;

  bool null() override { return scalar(Scalar::null, 0); }
  bool boolean(bool /*value*/) override { return scalar(Scalar::other, 0); }
  // Non-negative integers arrive as unsigned; only "-0" arrives as a signed zero.
  bool number_integer(number_integer_t value) override {
    return scalar(value == 0 ? Scalar::number : Scalar::other, 0);
  }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Scalar::number, value); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
    return scalar(Scalar::other, 0);
  }
  bool string(string_t& value) override {
    if (skip_ == 0 && expect_ == Expect::file_name) {
      entry_.file_name = std::move(value);
      has_name_ = true;
      expect_ = Expect::nothing;
      return true;
    }
    return scalar(Scalar::other, 0);
  }
  bool binary(binary_t& /*value*/) override { return scalar(Scalar::other, 0); }
  bool start_object(std::size_t /*elements*/) override { return open(true); }
  bool start_array(std::size_t /*elements*/) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::top:
        if (name != "by_hash") {
          expect_ = Expect::ignored;
        } else if (std::exchange(seen_by_hash_, true)) {
          return false;
        } else {
          expect_ = Expect::by_hash;
        }
        return true;
      case Where::by_hash:
        if (state.by_hash.contains(name)) return false;
        digest_ = std::move(name);
        expect_ = Expect::entry;
        return true;
      case Where::entry:
        if (!members_.insert(name).second) return false;
        expect_ = name == "file_name"   ? Expect::file_name
                  : name == "replay_id" ? Expect::replay_id
                  : name == "match_id"  ? Expect::match_id
                                        : Expect::ignored;
        return true;
      case Where::outside:
        break;
    }
    return false;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  enum class Where { outside, top, by_hash, entry };
  enum class Expect { top, by_hash, entry, file_name, replay_id, match_id, ignored, nothing };
  enum class Scalar { null, number, other };

  bool scalar(Scalar kind, std::uint64_t value) {
    if (skip_ > 0) return true;
    switch (std::exchange(expect_, Expect::nothing)) {
      case Expect::ignored:
        return true;
      case Expect::replay_id:
        if (kind != Scalar::number) return false;
        entry_.replay_id = value;
        has_replay_id_ = true;
        return true;
      case Expect::match_id:
        if (kind == Scalar::null) {
          entry_.match_id.reset();
          return true;
        }
        if (kind != Scalar::number) return false;
        entry_.match_id = value;
        return true;
      default:
        return false;
    }
  }

  bool open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (std::exchange(expect_, Expect::nothing)) {
      case Expect::ignored:
        skip_ = 1;
        return true;
      case Expect::top:
        where_ = Where::top;
        return object;
      case Expect::by_hash:
        where_ = Where::by_hash;
        return object;
      case Expect::entry:
        where_ = Where::entry;
        entry_ = {};
        has_name_ = has_replay_id_ = false;
        members_.clear();
        return object;
      default:
        return false;
    }
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    switch (where_) {
      case Where::entry:
        if (!has_name_ || !has_replay_id_) return false;
        state.by_hash.emplace(std::move(digest_), std::move(entry_));
        where_ = Where::by_hash;
        return true;
      case Where::by_hash:
        where_ = Where::top;
        return true;
      case Where::top:
        where_ = Where::outside;
        return true;
      case Where::outside:
        break;
    }
    return false;
  }

  Where where_ = Where::outside;
  Expect expect_ = Expect::top;
  std::size_t skip_ = 0;  // depth inside a value nothing reads
  bool seen_by_hash_ = false;
  std::string digest_;
  UploadedEntry entry_;
  bool has_name_ = false;
  bool has_replay_id_ = false;
  std::unordered_set<std::string> members_;
};

struct DownloadedListCache {
  bool valid = false;
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  std::unordered_set<std::string> lines;
};

// Guarded by downloaded_list_mutex(), like the file it mirrors.
DownloadedListCache& downloaded_cache() {
  static DownloadedListCache cache;
  return cache;
}

// Some file systems keep modification times in steps of up to two seconds, so two
// writes of equal length within one step leave size and time alike; a file that
// young is read afresh instead of trusted.
constexpr auto kUnsettledAge = std::chrono::seconds(2);

bool is_in_downloaded_list(const std::string& digest) {
  std::lock_guard lock(downloaded_list_mutex());
  DownloadedListCache& cache = downloaded_cache();
  const auto path = downloaded_list_path();
  std::error_code ec;
  // Taken before reading, so that a change in between makes the next check read again.
  const auto size = std::filesystem::file_size(path, ec);
  const auto modified = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(path, ec);
  if (ec) {
    cache.valid = false;
    return false;
  }
  const bool settled = std::filesystem::file_time_type::clock::now() - modified > kUnsettledAge;
  if (!(cache.valid && settled && cache.path == path && cache.size == size && cache.modified == modified)) {
    const auto text = read_whole_file(path);
    if (!text) {
      cache.valid = false;
      return false;
    }
    cache = {true, path, size, modified, parse_downloaded_list(*text)};
  }
  return cache.lines.contains(digest);
}

std::string errno_text(int error);

// The record's text, handed to `sink` in pieces of about 64 KiB so that a save never holds
// the whole text; entries sorted by digest so that the same record always gives the same bytes.
class RecordWriter {
 public:
  explicit RecordWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {
    buffer_.reserve(kChunk + 1024);
  }

  void write(const UploadedState& state) {
    if (state.by_hash.empty()) {
      put("{\n  \"by_hash\": {}\n}");
      flush();
      return;
    }
    // Sorted by the digest's first eight bytes as one number, the whole text only on a tie:
    // the same order as comparing the texts, at a fraction of the cost for 20,000 digests.
    struct Sorted {
      std::uint64_t prefix;
      const std::pair<const std::string, UploadedEntry>* item;
    };
    std::vector<Sorted> entries;
    entries.reserve(state.by_hash.size());
    for (const auto& item : state.by_hash) {
      std::uint64_t prefix = 0;
      for (std::size_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < item.first.size() ? static_cast<unsigned char>(item.first[i]) : 0u);
      entries.push_back({prefix, &item});
    }
    std::ranges::sort(entries, [](const Sorted& a, const Sorted& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : a.item->first < b.item->first;
    });
    put("{\n  \"by_hash\": {\n");
    bool first = true;
    for (const auto& [prefix, item] : entries) {
      put(first ? "    " : ",\n    ");
      first = false;
      put_string(item->first);
      put(": {\n      \"file_name\": ");
      put_string(item->second.file_name);
      put(",\n      \"replay_id\": ");
      put_number(item->second.replay_id);
      put(",\n      \"match_id\": ");
      if (item->second.match_id) {
        put_number(*item->second.match_id);
      } else {
        put("null");
      }
      put("\n    }");
      if (buffer_.size() >= kChunk) flush();
    }
    put("\n  }\n}");
    flush();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  void put(std::string_view text) { buffer_.append(text); }

  void put_number(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    buffer_.append(digits, end);
  }

  // Printable ASCII needs no escape; anything else goes through the JSON library, which also
  // replaces broken UTF-8 so that saving never fails.
  void put_string(const std::string& value) {
    const bool plain = std::ranges::all_of(value, [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (plain) {
      const std::size_t at = buffer_.size();
      buffer_.resize(at + value.size() + 2);
      buffer_[at] = '"';
      value.copy(buffer_.data() + at + 1, value.size());
      buffer_[at + value.size() + 1] = '"';
      return;
    }
    buffer_ += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  void flush() {
    if (buffer_.empty()) return;
    sink_(buffer_);
    buffer_.clear();
  }

  std::function<void(std::string_view)> sink_;
  std::string buffer_;
};

platform::Status write_uploaded_state(const UploadedState& state) {
  const auto dir = data_dir();
  if (auto made = platform::create_private_directories(dir); !made) return made;
  // A crash or a full disk halfway through must leave the previous record readable.
  const auto tmp = dir / ("state.json.tmp-" + std::to_string(platform::process_id()));
  auto done = platform::write_private_file(tmp, "", false);  // private before any content
  if (done) {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      done = std::unexpected(errno_text(errno));
    } else {
      // The first failure's errno is the one that says why (a full disk); later calls on a
      // failed stream leave errno as it happens to be.
      int first_error = 0;
      const auto note = [&] {
        if (!out && first_error == 0) first_error = errno != 0 ? errno : EIO;
      };
      RecordWriter([&](std::string_view piece) {
        if (!out) return;
        errno = 0;
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        note();
      }).write(state);
      if (out) {
        errno = 0;
        out.close();
        note();
      }
      if (first_error != 0) done = std::unexpected(errno_text(first_error));
    }
  }
  if (done) done = platform::flush_file(tmp);
  if (done) done = platform::replace_file(tmp, state_path(), true);
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
  }
  return done;
}

std::string errno_text(int error) {
  if (error == 0) error = EIO;
  return platform::describe_error(std::error_code(error, std::generic_category()));
}

}  // namespace

std::unordered_set<std::string> parse_downloaded_list(std::string_view text) {
  std::unordered_set<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    lines.emplace(line);
  }
  return lines;
}

std::filesystem::path state_path() {
  return data_dir() / "state.json";
}

std::optional<UploadedState> parse_uploaded_state(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  RecordReader reader;
  if (!Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  return std::move(reader.state);
}

UploadedState load_uploaded_state() {
  const auto text = read_whole_file(state_path());
  if (!text) return {};
  return parse_uploaded_state(*text).value_or(UploadedState{});
}

std::string serialize_uploaded_state(const UploadedState& state) {
  std::string text;
  RecordWriter([&text](std::string_view piece) { text.append(piece); }).write(state);
  return text;
}

bool add_uploaded_entry(UploadedState& state, const std::string& digest, UploadedEntry entry) {
  state.by_hash.insert_or_assign(digest, std::move(entry));
  return save_uploaded_state(state);
}

bool save_uploaded_state(const UploadedState& state) {
  if (auto saved = write_uploaded_state(state); !saved) {
    log_line("failed to persist local state: " + saved.error());
    return false;
  }
  return true;
}

std::filesystem::path journal_path() { return data_dir() / "state.journal"; }

std::string journal_line(const std::string& digest, const UploadedEntry& entry) {
  Json line = Json::object();
  line["digest"] = digest;
  line["file_name"] = entry.file_name;
  line["replay_id"] = entry.replay_id;
  line["match_id"] = entry.match_id ? Json(*entry.match_id) : Json(nullptr);
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::size_t apply_journal(UploadedState& state, std::string_view text) {
  std::size_t lines = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // A last line without its line feed was cut short by a kill or a full disk.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++lines;
    const auto json = parse_json_strict(line);
    if (!json || !json->is_object()) continue;
    const auto digest = json->find("digest");
    const auto name = json->find("file_name");
    const auto replay = json->find("replay_id");
    const auto match = json->find("match_id");
    if (digest == json->end() || !digest->is_string() || name == json->end() || !name->is_string() ||
        replay == json->end() || !replay->is_number_unsigned())
      continue;
    UploadedEntry entry{name->get<std::string>(), replay->get<std::uint64_t>(), std::nullopt};
    if (match != json->end() && !match->is_null()) {
      if (!match->is_number_unsigned()) continue;
      entry.match_id = match->get<std::uint64_t>();
    }
    state.by_hash.insert_or_assign(digest->get<std::string>(), std::move(entry));
  }
  return lines;
}

void UploadRecord::load() {
  state_ = load_uploaded_state();
  journal_lines_ = 0;
  if (const auto text = read_whole_file(journal_path())) journal_lines_ = std::max<std::size_t>(apply_journal(state_, *text), 1);
  for (const auto& [digest, entry] : unwritten_) state_.by_hash.insert_or_assign(digest, entry);
}

void UploadRecord::add(const std::string& digest, UploadedEntry entry) {
  state_.by_hash.insert_or_assign(digest, entry);
  unwritten_.emplace_back(digest, std::move(entry));
}

std::expected<void, std::string> UploadRecord::save(bool fold, bool durable) {
  if (!unwritten_.empty()) {
    std::string lines;
    for (const auto& [digest, entry] : unwritten_) lines += journal_line(digest, entry);
    if (auto made = platform::create_private_directories(data_dir()); !made) return made;
    if (auto appended = platform::append_private_file(journal_path(), lines, durable); !appended) return appended;
    journal_lines_ += unwritten_.size();
    unwritten_.clear();
  }
  constexpr std::size_t kFewestToFold = 64;
  if (journal_lines_ == 0 || (!fold && journal_lines_ < std::max(kFewestToFold, state_.by_hash.size() / 4)))
    return {};
  if (auto written = write_uploaded_state(state_); !written) return written;
  // Gone or not, the journal only repeats what state.json now holds.
  std::error_code ignored;
  std::filesystem::remove(journal_path(), ignored);
  journal_lines_ = 0;
  return {};
}

bool is_content_known(const UploadedState& state, const std::string& digest) {
  return state.by_hash.contains(digest) || is_in_downloaded_list(digest);
}

std::mutex& downloaded_list_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path downloaded_list_path() {
  return data_dir() / "downloaded.txt";
}

namespace {
// Streams `path` through one 64 KiB buffer into the digest and, when given, into `copy`.
std::expected<std::string, std::string> stream_file(const std::filesystem::path& path, std::ostream* copy) {
  // Opening a named pipe for reading waits for a writer; only plain files are replays.
  std::error_code type_ec;
  const auto type = std::filesystem::status(path, type_ec).type();
  if (type_ec) return std::unexpected(type_ec.message());
  if (type != std::filesystem::file_type::regular) return std::unexpected(std::string("not a regular file"));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno_text(errno));
  platform::Sha256 sha;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    errno = 0;
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (in.bad()) return std::unexpected(errno_text(errno));
    if (got > 0) {
      sha.update(buffer.data(), static_cast<std::size_t>(got));
      if (copy != nullptr && !copy->write(buffer.data(), got)) {
        const int err = errno;
        return std::unexpected("writing the copy: " + errno_text(err != 0 ? err : EIO));
      }
    }
    if (!in) break;
  }
  const auto digest = sha.finish();
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}
}  // namespace

std::expected<std::string, std::string> hash_file(const std::filesystem::path& path) {
  return stream_file(path, nullptr);
}

std::expected<std::string, std::string> copy_and_hash(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  // Written under a temporary name and renamed: a copy that exists is always whole, even after
  // a kill in the middle (a partial copy found at the next start would be uploaded).
  auto tmp = to;
  tmp += ".tmp-" + std::to_string(platform::process_id());
  auto fail = [&](std::string error) -> std::expected<std::string, std::string> {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return std::unexpected(std::move(error));
  };
  // Created private first: the stream below keeps the mode of the file it truncates.
  if (auto made = platform::write_private_file(tmp, "", false); !made) return fail(made.error());
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return fail("writing the copy: " + errno_text(errno));
  auto digest = stream_file(from, &out);
  if (!digest) return fail(digest.error());
  errno = 0;
  out.close();
  if (!out) return fail("writing the copy: " + errno_text(errno != 0 ? errno : EIO));
  // Flushed before the rename: after a power loss the name must not stand for data that never
  // reached the disk (a file of zeros would be uploaded as the match).
  if (auto flushed = platform::flush_file(tmp); !flushed) return fail("writing the copy: " + flushed.error());
  if (auto moved = platform::replace_file(tmp, to, true); !moved) return fail(moved.error());
  return digest;
}

}  // namespace tallyhawk::upload
