// Steam on Linux keeps what it records in the Windows registry in ~/.steam/registry.vdf,
// a nested text file of quoted keys and values under Registry/HKCU/Software/Valve/Steam.

#include <charconv>
#include <map>
#include <vector>

#include "common/read_file.h"
#include "common/text.h"
#include "platform/linux/steam_registry.h"
#include "platform/steam_install.h"
#include "platform/system.h"

namespace tallyhawk::platform {

const std::string_view kSteamApiLibraryName = "libsteam_api.so";

namespace {

// One block of the file. A key can stand in both maps, since text values and nested blocks are
// kept apart.
struct Node {
  std::map<std::string, std::string> values;  // keys in lower case
  std::map<std::string, Node> children;
};

// Quoted tokens (a backslash takes the next character literally), braces, and "//" comments.
std::vector<std::string> tokenize(std::string_view text, bool& ok) {
  std::vector<std::string> tokens;
  ok = true;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      // The opening quote stays on the token, so that a quoted "{" differs from a real brace;
      // parse_block strips it with substr(1).
      std::string token = "\"";
      ++i;
      while (i < text.size() && text[i] != '"') {
        // Steps over the backslash, so a\\b is stored as a\b and an escaped quote does not end the
        // token.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        token += text[i++];
      }
      if (i >= text.size()) {
        ok = false;
        return tokens;
      }
      ++i;
      tokens.push_back(std::move(token));
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      // Whatever else stands outside quotes is skipped, unquoted words included.
      ++i;
    }
  }
  return tokens;
}

// Reads pairs into one block, with i shared by all levels of the recursion. A nested block must
// end at its brace, while the outermost must end with the tokens: a stray or missing "}" fails the
// whole parse.
bool parse_block(const std::vector<std::string>& tokens, size_t& i, Node& into, int depth) {
  while (i < tokens.size()) {
    if (tokens[i] == "}") {
      ++i;
      return depth > 0;
    }
    // The depth limit bounds the recursion on deeply nested input.
    if (tokens[i] == "{" || depth > 32) return false;
    const std::string key = text::to_lower_ascii(std::string_view(tokens[i]).substr(1));
    ++i;
    if (i >= tokens.size()) return false;
    if (tokens[i] == "{") {
      ++i;
      // A repeated block name adds to the same child, and a repeated value below replaces the
      // earlier one.
      if (!parse_block(tokens, i, into.children[key], depth + 1)) return false;
    } else if (tokens[i] == "}") {
      return false;
    } else {
      into.values[key] = tokens[i].substr(1);
      ++i;
    }
  }
  return depth == 0;
}

std::optional<Node> steam_key(std::string_view text) {
  bool ok = false;
  const auto tokens = tokenize(text, ok);
  Node root;
  size_t i = 0;
  if (!ok || !parse_block(tokens, i, root, 0)) return std::nullopt;
  const Node* node = &root;
  // Lower case, because parse_block lowers keys before storing them.
  for (const char* name : {"registry", "hkcu", "software", "valve", "steam"}) {
    const auto it = node->children.find(name);
    if (it == node->children.end()) return std::nullopt;
    node = &it->second;
  }
  // Returned as a copy, since root ends with this function.
  return *node;
}

// Gives 0 for a key that is absent, and for text that is not wholly a number or does not fit 32
// bits: "12x" gives 0, not 12.
std::uint32_t number(const Node& node, const char* key) {
  const auto it = node.values.find(key);
  if (it == node.values.end()) return 0;
  std::uint32_t value = 0;
  const auto trimmed = text::trim(it->second);
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  return error == std::errc() && end == trimmed.data() + trimmed.size() ? value : 0;
}

}  // namespace

// Text that cannot be parsed, or that lacks the Steam key, yields a default result and no error.
SteamRegistry parse_steam_registry(std::string_view registry_vdf) {
  SteamRegistry result;
  const auto steam = steam_key(registry_vdf);
  if (!steam) return result;
  if (const auto it = steam->values.find("steampath"); it != steam->values.end()) result.install_path = it->second;
  // The first field turns true as soon as the block exists, even when its pid reads as 0.
  if (const auto process = steam->children.find("activeprocess"); process != steam->children.end())
    result.client = {true, number(process->second, "pid"), number(process->second, "activeuser")};
  return result;
}

namespace {
// Reads and parses the file again on each call, so both functions below see its current state. No
// home folder or an unreadable file gives the default result.
SteamRegistry read_registry() {
  const auto home = home_dir();
  if (!home) return {};
  const auto text = read_whole_file(*home / ".steam" / "registry.vdf");
  if (!text) return {};
  return parse_steam_registry(*text);
}
}  // namespace

SteamClientState read_steam_client_state() {
  return read_registry().client;
}

std::optional<std::string> read_steam_install_path() {
  return read_registry().install_path;
}

}  // namespace tallyhawk::platform
