// The autostart entry is a desktop entry in the XDG autostart folder.

#include <fstream>
#include <sstream>

#include "platform/autostart_entry.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/identity.h"

namespace tallyhawk::platform {

namespace {
// Entries are found again by this name alone; under another name, one already written would be
// neither read nor removed.
constexpr const char* kEntryName = "TallyhawkUploader.desktop";

// Exec values quote arguments with double quotes; inside them these need a backslash,
// and '%' introduces field codes anywhere.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // A path /opt/a$b% becomes "/opt/a\$b%%"; the surrounding quotes keep a path with spaces
    // together as one argument.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Undoes the escapes of exec_quote but keeps the double quotes in the result, so a program path
// with spaces stays distinct from the argument after it.
std::string exec_unquote(std::string_view exec) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') quoted = !quoted;
    // A backslash escapes only inside quotes. Taking the next character here, past the toggle
    // above, keeps an escaped quote from ending the quoted part.
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      out += exec[++i];
      continue;
    }
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    out += c;
  }
  return out;
}

// Key files escape backslashes and control characters in values.
std::string keyfile_escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses keyfile_escape and also accepts \s for a space, which that function never writes. An
// unknown escape, or a backslash at the very end, is kept as it stands.
std::string keyfile_unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

struct DesktopEntry {
  std::optional<std::string> exec;
  bool disabled = false;
};

// Only keys of the main group count, since other groups may use the same names. The last Exec
// wins, while one disabling key is enough: a later Hidden=false does not undo it.
DesktopEntry parse_entry(std::istream& in) {
  DesktopEntry entry;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // This view points into `line`, so whatever is kept from it must be copied before the next
    // line is read.
    std::string_view value = std::string_view(line).substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Exec") entry.exec = keyfile_unescape(value);
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
      entry.disabled = true;
  }
  return entry;
}

// Holds no state: each call finds the path and reads the file anew, so changes made by the desktop
// or the player are seen at once.
class XdgAutostartEntry final : public AutostartEntry {
 public:
  // Yields nothing when the folder is unknown, the file cannot be opened or it has no Exec. The
  // escapes come off in reverse order of writing: key file first, then Exec. A disabled entry
  // still yields its command.
  std::optional<std::string> read_command() override {
    auto path = entry_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    if (!in) return std::nullopt;
    auto entry = parse_entry(in);
    if (!entry.exec) return std::nullopt;
    return exec_unquote(*entry.exec);
  }

  // Replaces the whole entry, and with it any disabled mark. Exec is escaped twice: $ in the path
  // becomes \$ by exec quoting, then \\$ in the file. TryExec holds a plain path, so it gets only
  // the key file escaping.
  std::expected<void, std::string> write(const std::filesystem::path& program,
                                         const std::string& argument) override {
    auto path = entry_path();
    if (!path) return std::unexpected(std::string("the user's configuration folder is unknown"));
    if (auto made = create_private_directories(path->parent_path()); !made) return made;
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tallyhawk Uploader\n"
         << "Comment=Uploads Dawn of War replays to Tallyhawk\n"
         << "Exec=" << keyfile_escape(exec_quote(program.string()) + " " + argument) << "\n"
         // A desktop passes over the entry once the program is gone (a removed package leaves
         // this file behind in the player's folder; nothing may start from it then).
         << "TryExec=" << keyfile_escape(program.string()) << "\n"
         << "Icon=" << kDesktopAppId << "\n"
         << "Terminal=false\n";
    return write_private_file(*path, text.str(), false);
  }

  // A missing entry counts as removed, and a failure is dropped because the interface returns
  // nothing.
  void remove() override {
    if (auto path = entry_path()) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
  }

  bool has_disabled_mark() override {
    auto path = entry_path();
    if (!path) return false;
    std::ifstream in(*path);
    return in && parse_entry(in).disabled;
  }

  // Other lines, including ones the player added, are copied through in their order. Without a
  // mark the file is not touched at all.
  void remove_disabled_mark() override {
    // The mark lives in the entry itself; rewriting the entry drops it.
    if (!has_disabled_mark()) return;
    auto path = entry_path();
    std::ifstream in(*path);
    std::ostringstream kept;
    std::string line;
    while (std::getline(in, line)) {
      // Both keys go whatever their value, because an entry without them counts as enabled.
      if (line.rfind("Hidden=", 0) == 0 || line.rfind("X-GNOME-Autostart-enabled=", 0) == 0) continue;
      kept << line << '\n';
    }
    // Reading must be over before the write below, which truncates this same file.
    in.close();
    (void)write_private_file(*path, kept.str(), false);
  }

 private:
  static std::optional<std::filesystem::path> entry_path() {
    auto config = roaming_app_data_dir();
    if (!config) return std::nullopt;
    return *config / "autostart" / kEntryName;
  }
};
}  // namespace

AutostartEntry& system_autostart_entry() {
  static XdgAutostartEntry entry;
  return entry;
}

}  // namespace tallyhawk::platform
