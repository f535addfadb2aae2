// Steam sign-in end to end: Steam's files in a sandbox home, the Steamworks double in the
// game's folder, the helper as a real child process and the development site.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "account/auth.h"
#include "account/signals.h"
#include "account/site_fixture.h"
#include "account/steam_helper.h"
#include "account/steam_signin.h"
#include "common/text.h"
#include "platform/system.h"
#include "support/child_process.h"

namespace tallyhawk::account {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::read_file;
using testing::write_file;

const std::filesystem::path kUploader = UPLOADER_PATH;
const std::filesystem::path kScaledHelper = SCALED_HELPER_PATH;
const std::filesystem::path kDoubles = STEAM_DOUBLE_DIR;
constexpr const char* kInstallDir = "Dawn of War Definitive Edition";

// The hex text expected for the double's ticket: a fixed prefix followed by the Steam id. For the
// id "5" the last byte is the character 5, so the text ends in 35.
std::string test_ticket_hex(const std::string& steam_id) {
  return text::to_hex("tallyhawk-test-ticket:" + steam_id);
}

// Sets an environment variable of this process for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // old_ stays empty when the variable was not set, so the destructor can tell unsetting it from
    // putting back an empty value.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A sandbox with a running, signed-in Steam and an installed game, on top of the site fixture. The
// base class is built first, so tmp already exists when the environment variables are pointed into
// it. Tests start from a setup that works and break one part at a time.
class SteamTest : public testing::SiteFixture {
 protected:
  SteamTest()
      : home_("HOME", (tmp / "home").string()),
        trace_env_("TALLYHAWK_STEAM_DOUBLE_TRACE", (tmp / "trace").string()),
        mode_("TALLYHAWK_STEAM_DOUBLE", "ticket:76561198000000001") {
    std::filesystem::create_directories(tmp / "home" / ".steam");
    write_registry("4242", "123456", steam().string());
    std::filesystem::create_directories(steam() / "steamapps");
    // The Steam folder listed again (trailing slash), then a second library holding the game.
    write_file(steam() / "steamapps" / "libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam().string() +
                   "/\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library().string() + "\"\n\t}\n}\n");
    // The manifest goes into the second library alone, so the search has to go on past the Steam
    // folder to find the game.
    write_manifest(kInstallDir);
    install_double("complete");
  }

  std::filesystem::path steam() const { return tmp / "Steam"; }
  std::filesystem::path library() const { return tmp / "Library"; }
  // The folder name has to match the manifest's installdir, because the helper's library is looked
  // for under steamapps/common of the library that holds the manifest.
  std::filesystem::path game_library() const {
    return library() / "steamapps" / "common" / kInstallDir / "libsteam_api.so";
  }

  // Writes the whole registry file anew. A pid of "0" stands for Steam not running and a user of
  // "0" for nobody signed in; without a path the SteamPath entry is left out altogether, which
  // differs from a path that leads nowhere.
  void write_registry(const std::string& pid, const std::string& user,
                      const std::optional<std::string>& path) {
    std::string text =
        "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
        "\t\t\t\t\"Steam\"\n\t\t\t\t{\n";
    if (path) text += "\t\t\t\t\t\"SteamPath\"\t\t\"" + *path + "\"\n";
    text += "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"pid\"\t\t\"" + pid +
            "\"\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"" + user +
            "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
    write_file(tmp / "home" / ".steam" / "registry.vdf", text);
  }
  void write_manifest(const std::string& install_dir) {
    std::filesystem::create_directories(library() / "steamapps");
    write_file(
        library() / "steamapps" / "appmanifest_3556750.acf",
        "\"AppState\"\n{\n\t\"appid\"\t\t\"3556750\"\n\t\"installdir\"\t\t\"" + install_dir + "\"\n}\n");
  }
  void install_double(const std::string& variant) {
    std::filesystem::create_directories(game_library().parent_path());
    std::filesystem::copy_file(kDoubles / variant / "libsteam_api.so", game_library(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Changes the variable behind mode_, whose destructor still puts back the value from before the
  // fixture. Helpers started afterwards inherit the new mode.
  void set_mode(const std::string& mode) { ::setenv("TALLYHAWK_STEAM_DOUBLE", mode.c_str(), 1); }
  std::string trace() const {
    std::error_code ec;
    return std::filesystem::exists(tmp / "trace", ec) ? read_file(tmp / "trace") : std::string();
  }
  // A stand-in helper program: a shell script.
  std::filesystem::path script_helper(const std::string& body) {
    // The counter gives each script its own file, helper-1.sh first, so a later case does not
    // rewrite a script that an earlier one started.
    const auto path = tmp / ("helper-" + std::to_string(++scripts_) + ".sh");
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The program path is captured by value, so the returned environment does not depend on the
  // argument's lifetime.
  SteamSignInEnv env_with(std::filesystem::path program) {
    return SteamSignInEnv{.clock = clock,
                          .helper_program = [program]() -> std::expected<std::filesystem::path, std::string> {
                            return program;
                          }};
  }

  ScaledClock clock{10};
  testing::RecordingSignals signals;
  // Declared after clock and signals and so destroyed before them: the threads are joined while
  // both still exist, and before the base class removes tmp.
  testing::JoinedThreads threads;

 private:
  ScopedEnv home_, trace_env_, mode_;
  int scripts_ = 0;
};

TEST_F(SteamTest, SignsInThroughTheDoubleAndSupersedesAWaitingPairing) {
  // A browser pairing already waits; the Steam sign-in must end it silently.
  ScaledClock pairing_clock(50);
  auto start = begin_pairing();
  ASSERT_TRUE(start);
  threads.spawn([&, s = *start] { (void)claim_pairing(s, pairing_clock, &signals); });
  // Read after begin_pairing, so the step of one expected below is the Steam sign-in's own.
  const auto generation = pairing_generation().load();

  const auto env = env_with(kUploader);
  ASSERT_TRUE(start_steam_sign_in(env, signals, [&](auto body) { threads.spawn(std::move(body)); }));
  // A second start while the first is under way has to be refused; the journal below then shows a
  // single ticket request.
  EXPECT_FALSE(start_steam_sign_in(env, signals, [&](auto body) { threads.spawn(std::move(body)); }));
  ASSERT_TRUE(signals.wait_for(1, 20s));
  // Waits for the pairing thread as well as the sign-in. Were the superseded pairing to post a
  // signal of its own, the exact comparison that follows would catch it.
  threads.join();

  EXPECT_EQ(signals.posted(), std::vector<WakeSignal>{WakeSignal::signed_in});
  EXPECT_FALSE(steam_sign_in_busy().load());
  // Reads the flag and clears it in one step, so it does not stay set for a later test in this
  // process.
  EXPECT_TRUE(signed_in_flag().exchange(false));
  EXPECT_EQ(pairing_generation().load(), generation + 1);

  const auto sent = journal("/api/app/steam-signin");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["form"],
            json::parse(R"([{"name":"ticket","value":")" + test_ticket_hex("76561198000000001") + R"("}])"));
  const auto token = Config::load().api_token;
  // The fixture saved a token starting with "tok-", so the "dev_" prefix shows that the site's new
  // token has replaced it.
  ASSERT_TRUE(token && token->starts_with("dev_"));
  const auto text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] signed in through the Steam client in \d+ ms\n)")))
      << text;
  EXPECT_EQ(text.find("connect"), std::string::npos) << text;
  EXPECT_EQ(text.find(*token), std::string::npos);
  // The helper asked for a ticket for this site, set the app id first and let the ticket go at the end.
  EXPECT_EQ(trace(),
            "init SteamAppId=3556750 SteamGameId=3556750\ndispatch init\nticket for tallyhawk\ncancel "
            "7\nshutdown\n");
}

// Each case breaks one step of the sign-in and has to end the same way: one browser_fallback
// signal, the busy flag cleared, the old token kept and the reason in the log.
TEST_F(SteamTest, EveryFailureNamesItsReasonAndHandsOverToTheBrowser) {
  struct Case {
    std::string reason;                              // a trailing '*' matches any rest
    std::function<std::filesystem::path()> arrange;  // returns the helper program
  };
  // The cases follow the order of the sign-in, from Steam's files over the helper to the site and
  // the saving. Of the broken tickets, "abc" has an odd number of digits and "0g" a digit that is
  // not hex. In the spaced-out answer the outer blanks and "ERR " go while the inner ones stay,
  // which leaves two spaces after "Steam:".
  const Case cases[] = {
      {"Steam is not installed or has never run",
       [&] {
         std::filesystem::remove(tmp / "home" / ".steam" / "registry.vdf");
         return kScaledHelper;
       }},
      {"Steam is not running",
       [&] {
         write_registry("0", "123456", steam().string());
         return kScaledHelper;
       }},
      {"Steam is running but nobody is signed in",
       [&] {
         write_registry("4242", "0", steam().string());
         return kScaledHelper;
       }},
      {"Steam's install folder is not in the registry",
       [&] {
         write_registry("4242", "1", std::nullopt);
         return kScaledHelper;
       }},
      {"Steam's install folder is not in the registry",
       [&] {
         write_registry("4242", "1", (tmp / "nowhere").string());
         return kScaledHelper;
       }},
      {"DoW's libsteam_api.so was not found in Steam's library folders",
       [&] {
         // From steamapps/common this leads back up to steamapps, so the manifest is found but
         // yields no library.
         write_manifest("..");
         return kScaledHelper;
       }},
      {"could not start the Steam helper: No such file or directory", [&] { return tmp / "no-such-helper"; }},
      {"the Steam helper gave no answer", [&] { return script_helper("exit 0"); }},
      {"the Steam helper gave no answer",
       [&] {
         // The helper never gets to print a line; its guard ends it, after 6 s on the scaled clock
         // instead of 60 s.
         set_mode("hang");
         return kScaledHelper;
       }},
      {"the Steam helper sent a broken ticket",
       [&] { return script_helper("echo 'TICKET abc'; cat >/dev/null"); }},
      {"the Steam helper sent a broken ticket",
       [&] { return script_helper("echo 'TICKET 0g'; cat >/dev/null"); }},
      {"the Steam helper said something unexpected", [&] { return script_helper("echo 'TICKETS 00'"); }},
      {"Steam: Steam is offline",
       [&] {
         set_mode("offline");
         return kScaledHelper;
       }},
      {"Steam: no ticket from Steam in time",
       [&] {
         // Steam starts but no ticket arrives, so the helper's own wait runs out, after 1.2 s
         // instead of 12 s, and it can still report why.
         set_mode("silent");
         return kScaledHelper;
       }},
      {"Steam:  spaced  out", [&] { return script_helper("printf '  ERR  spaced  out \\r\\n'"); }},
      {R"(the site answered 403: {"message":"this Steam account is not known to the site"})",
       [&] {
         // The double makes a well-formed ticket for an id the site does not know, so the refusal
         // comes from the site and its body becomes part of the reason.
         set_mode("ticket:99");
         return kScaledHelper;
       }},
      {"the site answered 500: " + std::string(120, 'e'),
       [&] {
         // The body has 200 characters and the reason expects 120, so a long answer is cut before
         // it reaches the log.
         script("/api/app/steam-signin", {{"status", 500}, {"body", std::string(200, 'e')}});
         return kScaledHelper;
       }},
      {"the site's answer had no token",
       [&] {
         // A token that is just a space counts as no token.
         script("/api/app/steam-signin", {{"status", 200}, {"body", R"({"token":" "})"}});
         return kScaledHelper;
       }},
      {"saving token: *",
       [&] {
         // The site has already accepted the ticket when saving fails, yet the old token must
         // still be in the settings. The star leaves the wording after the prefix open.
         fail_config_saves_for_test("No space left on device");
         return kScaledHelper;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Set before arrange(), so a case can choose another mode and the next one still starts from a
    // good ticket.
    set_mode("ticket:76561198000000001");
    const auto program = c.arrange();
    // The log grows over all cases; remembering its size lets each case look at its own lines
    // alone.
    const auto before = log().size();
    testing::RecordingSignals case_signals;
    // run_steam_sign_in is called directly here, so the test sets the flag itself; otherwise the
    // check that it gets cleared would prove nothing.
    steam_sign_in_busy().store(true);
    run_steam_sign_in(env_with(program), case_signals);

    EXPECT_FALSE(steam_sign_in_busy().load());
    EXPECT_EQ(case_signals.posted(), std::vector<WakeSignal>{WakeSignal::browser_fallback});
    EXPECT_EQ(Config::load().api_token, testing::kLinkedToken);
    const auto added = log().substr(before);
    const std::string prefix = "] Steam client sign-in not possible (";
    const auto at = added.find(prefix);
    ASSERT_NE(at, std::string::npos) << added;
    // The length is the end position less the start and the prefix. With the prefix of 37
    // characters at 25 and the closing text at 82, it is 82 - 25 - 37 = 20, just "Steam is not
    // running". Searching for the end from the back keeps brackets inside a reason intact.
    const auto reason =
        added.substr(at + prefix.size(), added.rfind(") - using the browser\n") - at - prefix.size());
    if (c.reason.ends_with('*')) {
      // Drops the star, so "saving token: *" is compared as "saving token: ".
      EXPECT_TRUE(reason.starts_with(c.reason.substr(0, c.reason.size() - 1))) << reason;
    } else {
      EXPECT_EQ(reason, c.reason);
    }

    // Put back what the case changed.
    write_registry("4242", "123456", steam().string());
    write_manifest(kInstallDir);
    fail_config_saves_for_test(std::nullopt);
  }
}

class SteamHelperTest : public SteamTest {
 protected:
  struct Run {
    std::string out;
    std::optional<int> code;
  };
  // Output is read after the wait, so the line is complete. The 20 s leave ample room for the
  // scaled guard's 6 s, and a run without an exit code matches no expected one.
  Run run_helper(const std::vector<std::string>& args, const std::string& mode) {
    testing::ChildProcess child(
        kScaledHelper, args,
        {{"TALLYHAWK_STEAM_DOUBLE", mode}, {"TALLYHAWK_STEAM_DOUBLE_TRACE", (tmp / "trace").string()}},
        tmp.path());
    const auto code = child.wait(20s);
    return {child.stdout_text(), code};
  }
};

TEST_F(SteamHelperTest, PrintsOneLineAndExitsWithItsCode) {
  const std::string lib = game_library().string();
  // The opening words with their four trailing spaces take 71 characters, so the cut at 300 keeps
  // 229 of the 400 x's. "ERR " is put in front afterwards and does not count towards the limit.
  const std::string init_failure =
      ("could not connect to the Steam client (2): Steam client not running    " + std::string(400, 'x'))
          .substr(0, 300);
  // trace is the expected end of the double's trace, not the whole; an empty one matches anything.
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string line;
    int code;
    std::string trace;
  };
  // The first rows fail on the path or on loading, before Steam is touched. The later ones show
  // the clean-up: once a ticket was handed out, cancel comes before shutdown; with no ticket there
  // is shutdown alone, and after a failed init neither.
  const Case cases[] = {
      {{"--steam-ticket"}, "", "ERR no DLL path given", 1, ""},
      {{"--steam-ticket", (tmp / "steam_api.dll").string()}, "", "ERR not a libsteam_api.so", 1, ""},
      {{"--steam-ticket", (tmp / "libsteam_api.so").string()}, "", "ERR not a libsteam_api.so", 1, ""},
      {{"--steam-ticket", (tmp / "fake" / "LIBSTEAM_API.SO").string()},
       "",
       "ERR could not load libsteam_api.so",
       1,
       ""},
      {{"--steam-ticket", (kDoubles / "incomplete" / "libsteam_api.so").string()},
       "",
       "ERR SteamAPI_ISteamUser_CancelAuthTicket is missing from the DLL",
       1,
       ""},
      {{"--steam-ticket", lib},
       "initfail",
       "ERR " + init_failure,
       1,
       "init SteamAppId=3556750 SteamGameId=3556750\n"},
      {{"--steam-ticket", lib}, "nouser", "ERR Steam gave no user interface", 1, "dispatch init\nshutdown\n"},
      {{"--steam-ticket", lib}, "offline", "ERR Steam is offline", 1, "dispatch init\nshutdown\n"},
      {{"--steam-ticket", lib},
       "noticket",
       "ERR Steam would not make a ticket",
       1,
       "ticket for tallyhawk\nshutdown\n"},
      {{"--steam-ticket", lib},
       "refuse:5",
       "ERR Steam refused the ticket (EResult 5)",
       1,
       "ticket for tallyhawk\ncancel 7\nshutdown\n"},
      {{"--steam-ticket", lib}, "length:0", "ERR ticket of impossible length 0", 1, "cancel 7\nshutdown\n"},
      {{"--steam-ticket", lib},
       "length:2561",
       "ERR ticket of impossible length 2561",
       1,
       "cancel 7\nshutdown\n"},
      {{"--steam-ticket", lib}, "silent", "ERR no ticket from Steam in time", 1, "cancel 7\nshutdown\n"},
      {{"--steam-ticket", lib}, "ticket:5", "TICKET " + test_ticket_hex("5"), 0, "cancel 7\nshutdown\n"},
      {{"--steam-ticket", lib}, "hang", "", 3, ""},
  };
  std::filesystem::create_directories(tmp / "fake");
  // The name is accepted in capitals, so this case gets as far as loading and fails on the
  // content.
  write_file(tmp / "fake" / "LIBSTEAM_API.SO", "not a library");
  write_file(tmp / "steam_api.dll", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Otherwise lines left by an earlier run could satisfy the check on how the trace ends.
    std::filesystem::remove(tmp / "trace");
    const auto run = run_helper(c.args, c.mode);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.line.empty() ? "" : c.line + "\n");
    EXPECT_TRUE(trace().ends_with(c.trace)) << trace();
    if (c.mode == "initfail") {
      EXPECT_EQ(trace().find("shutdown"), std::string::npos);
    }
  }
}

TEST(SteamHelperText, ControlCharactersBecomeSpacesAndTheTextIsCut) {
  // Tab, newline, 7f and the two-byte control character U+0085 each become one space. The no-break
  // space U+00A0 is not a control character and stays.
  EXPECT_EQ(helper_error_text("a\tb\nc\x7f"
                              "d\xc2\x85"
                              "e\xc2\xa0"
                              "f"),
            "a b c d e\xc2\xa0"
            "f");
  // The limit counts characters, not bytes: 299 x's and the two-byte é make 300 characters in 301
  // bytes, so é is kept whole and "yz" is dropped.
  EXPECT_EQ(helper_error_text(std::string(299, 'x') + "\xc3\xa9" + "yz"), std::string(299, 'x') + "\xc3\xa9");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(helper_error_text("\xff"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace tallyhawk::account

namespace tallyhawk::account {
namespace {

// The terminal runs of the real program, in a sandbox of its own beside the site.
class SignInCommandTest : public SteamTest {
 protected:
  std::filesystem::path child_data() const { return tmp / "xdg" / "TallyhawkUploader"; }
  // Home and settings folders point into the sandbox, and the empty display variables keep the
  // program off the desktop of the machine running the test.
  std::unique_ptr<testing::ChildProcess> start(const std::string& arg) {
    return std::make_unique<testing::ChildProcess>(kUploader, std::vector<std::string>{arg},
                                                   std::map<std::string, std::string>{
                                                       {"HOME", (tmp / "home").string()},
                                                       {"XDG_CONFIG_HOME", (tmp / "xdg").string()},
                                                       {"DISPLAY", ""},
                                                       {"WAYLAND_DISPLAY", ""},
                                                   },
                                                   tmp.path());
  }
  // Gives nothing both when the settings cannot be parsed and when they hold no token.
  std::optional<std::string> child_token() const {
    const auto text = read_file(child_data() / "config.toml");
    auto config = parse_config(text);
    return config ? config->api_token : std::nullopt;
  }
};

TEST_F(SignInCommandTest, SignsInWithSteamOrTheBrowserAndSignsOutWithoutLoggingTokens) {
  std::filesystem::create_directories(child_data());
  // The copied settings bring the site's address and the linked token, so a "dev_" token
  // afterwards has to come from this sign-in.
  std::filesystem::copy_file(tmp / "data" / "config.toml", child_data() / "config.toml");
  std::vector<std::string> tokens;

  auto steam_run = start("--sign-in");
  EXPECT_EQ(steam_run->wait(30s), 0) << steam_run->stdout_text() << steam_run->stderr_text();
  EXPECT_NE(steam_run->stdout_text().find("Signed in through the Steam client."), std::string::npos);
  ASSERT_TRUE(child_token() && child_token()->starts_with("dev_"));
  tokens.push_back(*child_token());

  auto sign_out_run = start("--sign-out");
  EXPECT_EQ(sign_out_run->wait(10s), 0);
  EXPECT_EQ(sign_out_run->stdout_text(), "Signed out.\n");
  EXPECT_EQ(child_token(), std::nullopt);

  // Without Steam the browser pairing takes over and prints its address.
  std::filesystem::remove(tmp / "home" / ".steam" / "registry.vdf");
  auto browser_run = start("--sign-in");
  const std::regex pattern(site_url() + "/account/link-uploader/start\\?state=[0-9a-f]{40}");
  std::string url;
  // The address is printed while the program goes on waiting, so the output is polled instead of
  // read after the exit.
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto out = browser_run->stdout_text();
        std::smatch found;
        if (!std::regex_search(out, found, pattern)) return false;
        url = found.str();
        return true;
      },
      10s))
      << browser_run->stdout_text();
  // The test plays the browser: opening the address lets the waiting run finish. The site's part
  // is cut off because get() puts it in front again.
  ASSERT_EQ(get(url.substr(site_url().size())).status, 200);
  EXPECT_EQ(browser_run->wait(30s), 0) << browser_run->stdout_text();
  EXPECT_NE(browser_run->stdout_text().find("Signed in."), std::string::npos);
  ASSERT_TRUE(child_token());
  tokens.push_back(*child_token());

  const auto text = read_file(child_data() / "uploader.log");
  EXPECT_NE(text.find("] signed out from the command line\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("] Steam client sign-in not possible (Steam is not installed or has never run) - using the "
                "browser\n"),
      std::string::npos)
      << text;
  for (const auto& token : tokens)
    EXPECT_EQ(text.find(token), std::string::npos) << "a token reached the log";
  // The address has a single '=', so what follows it is the 40-digit state.
  EXPECT_EQ(text.find(url.substr(url.find('=') + 1)), std::string::npos)
      << "the pairing state reached the log";
}

// The README's flow for a terminal user: sign in before the program ever ran normally. The
// first normal start must keep that sign-in (its one-time sign-out is for older tokens).
TEST_F(SignInCommandTest, ASignInBeforeTheFirstStartIsKeptByIt) {
  std::filesystem::create_directories(child_data());
  // Nothing but the address is set, as before a first start: no token and no trace of an earlier
  // run.
  testing::write_file(child_data() / "config.toml", "api_base_url = \"" + site_url() + "\"\n");
  auto sign_in = start("--sign-in");
  ASSERT_EQ(sign_in->wait(30s), 0) << sign_in->stdout_text() << sign_in->stderr_text();
  const auto token = child_token();
  ASSERT_TRUE(token && token->starts_with("dev_"));

  auto program = start("--headless");
  // The program has to get through its start before the signal, or the checks on the kept token
  // would pass without the start having run.
  ASSERT_TRUE(testing::eventually(
      [&] { return read_file(child_data() / "uploader.log").find("showing Settings") != std::string::npos; },
      10s));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(10s), 0);
  EXPECT_EQ(child_token(), token);
  EXPECT_EQ(read_file(child_data() / "uploader.log").find("signed out once"), std::string::npos);
}

}  // namespace
}  // namespace tallyhawk::account
