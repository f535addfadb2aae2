/*
 * Checks how versions compare, then takes updates through their whole path against an HTTP server
 * on the loopback address. A test publishes files, check_for_update or prepare_update reads them
 * from that server, and install_update replaces a program file in a temporary folder. The server
 * answers on other threads, so the published files and the list of requests share one mutex.
 * Outcomes are read from return values, posted signals, files on disk and the log. Installing
 * depends on an earlier check, since install_update is given no version.
 */
#include "updates/self_update.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <mutex>
#include <thread>

#include "account/signals.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk::updates {
namespace {

using tallyhawk::testing::read_file;
using tallyhawk::testing::TempDir;
using tallyhawk::testing::write_file;

// Versions relative to this build's own, so that the tests hold whatever version it carries.
const std::string kThis(kVersion);
// Publishing this is how the tests withdraw an update; it works as long as the build's own version
// is above 0.0.1.
const std::string kOlder = "0.0.1";
// An extra part makes the list longer and therefore newer: for a build 0.3.13, later(1) is
// 0.3.13.1. A larger n is newer than a smaller one, so rising numbers give a series of updates.
std::string later(int n) { return kThis + "." + std::to_string(n); }

// The digest is viewed as characters for to_hex, with its size given, because a digest may contain
// zero bytes that would end a C string early.
std::string sha256_hex(std::string_view bytes) {
  platform::Sha256 sha;
  sha.update(bytes);
  const auto d = sha.finish();
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Parts are compared from the left and the first difference decides, so 0.4 beats 0.3.99 although
// 99 is larger. Length counts only when the shared parts are equal, and then even an extra 0 makes
// a version newer. An empty part counts as 0, which makes "" equal to "0", and leading zeros or a
// plus sign change nothing.
TEST(Versions, CompareByNumberedPartsAndTheLongerListIsNewer) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  for (const Case& c : {
           Case{"0.3.13", "0.3.13", 0},
           Case{"0.3.13.0", "0.3.13", 1},
           Case{"0.3.13.1", "0.3.13", 1},
           Case{"0.3.014", "0.3.14", 0},
           Case{"0.3.+14", "0.3.14", 0},
           Case{"0.3.1x", "0.3.13", -1},  // not a number: 0
           Case{"0.4", "0.3.99", 1},
           Case{"1..2", "1.0.2", 0},
           Case{"0.3.99999999999", "0.3.13", -1},  // too large: 0
           Case{"", "0", 0},
       }) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, so each row covers both directions.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// A signature over `bytes` with the key of the PEM file `key_file` (this build's development key,
// which test builds trust), or with a key made for this call when there is none.
std::string sign(std::string_view bytes, const char* key_file) {
  EVP_PKEY* key = nullptr;
  if (key_file == nullptr) {
    key = EVP_EC_gen("P-256");
  } else if (FILE* in = std::fopen(key_file, "rb")) {
    key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
  }
  // One check covers a key file that cannot be opened, a file that holds no usable key and a
  // failed key generation, since each leaves the pointer null.
  if (key == nullptr) throw std::runtime_error("no signing key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(256, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written. An ECDSA
  // signature in DER varies in length and is at most 72 bytes for P-256, so 256 is ample.
  std::size_t length = signature.size();
  const bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // Thrown only after the context and the key are freed, so a failure does not leak them.
  if (!ok) throw std::runtime_error("cannot sign");
  // Without this cut the signature would carry the buffer's unused zero bytes behind its DER and
  // no longer be well formed.
  signature.resize(length);
  return signature;
}

#ifdef UPDATE_SIGNING_KEY
// Exists only in builds with the development key, so each use needs the same #ifdef around it.
std::string publisher_signature(std::string_view bytes) {
  return sign(bytes, UPDATE_SIGNING_KEY);
}
#endif

// A site that publishes a build: version.txt, the build, its checksum and its signature.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef UPDATE_SIGNING_KEY
    // The skip leaves SetUp here, before the server and its thread exist. GoogleTest then omits
    // the test body but still runs TearDown.
    GTEST_SKIP() << "this build trusts no key the tests can sign with";
#endif
    server.Get(R"(/downloads/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // Recorded before the lookup, so requests that end in 404 are counted too.
      requested.push_back(req.matches[1]);
      const auto it = files.find(req.matches[1]);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port is known when the address is written to
    // the config below.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    Config c = Config::defaults();
    c.api_base_url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // check_for_update and prepare_update take no address; the saved config is how they learn of
    // this server. `scoped` has already pointed the data folder at the temporary one, so no real
    // settings are overwritten.
    ASSERT_TRUE(c.save().has_value());
  }
  void TearDown() override {
    // Not joinable means that SetUp skipped the test before starting the server.
    if (!thread.joinable()) return;
    server.stop();
    // stop() makes listen_after_bind return. The join must finish before the members go, because
    // the handler uses them and destroying a joinable std::thread ends the process.
    thread.join();
  }
  void publish(const std::string& version, const std::string& build,
               std::optional<std::string> checksum = {}, std::optional<std::string> signature = {}) {
#ifdef UPDATE_SIGNING_KEY
    // Only a missing signature is filled in. An empty string counts as given and is published as
    // it stands.
    if (!signature) signature = publisher_signature(build);
#endif
    // Signing is done before the lock is taken; the lock then covers the change of all four files,
    // so the handler never reads the map while it is being changed.
    std::lock_guard lock(mutex);
    files["version.txt"] = version;
    files["tallyhawk-uploader-linux-x86_64"] = build;
    files["tallyhawk-uploader-linux-x86_64.sha256"] =
        checksum.value_or(sha256_hex(build) + "  tallyhawk-uploader-linux-x86_64\n");
    // The optional holds a value here: with the key it was filled above, and without the key SetUp
    // skips every test of this fixture.
    files["tallyhawk-uploader-linux-x86_64.sig"] = *signature;
  }
  // Compares whole names, so requests for the .sha256 and .sig files do not count as requests for
  // the build.
  int requests_for(const std::string& name) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(requested.begin(), requested.end(), name));
  }
  std::string log() { return read_file(tmp / "uploader.log"); }

  // The order of these members matters: `scoped` needs the folder of `tmp` when it is built, and
  // is destroyed before `tmp` is.
  TempDir tmp;
  ScopedDataDir scoped{tmp.path()};
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, std::string> files;
  std::vector<std::string> requested;
  tallyhawk::testing::RecordingSignals signals;
};

TEST_F(UpdateTest, ANewerVersionIsFetchedVerifiedAndAnnouncedOnceThenWithdrawn) {
  const std::string build = "#!/bin/sh\necho new build\n";
  // The spaces and the CRLF must be trimmed: the checks below expect the bare version, in file
  // names and log lines too.
  publish("  " + later(1) + "\r\n", build);
  check_for_update(signals);
  EXPECT_EQ(update_available(), later(1));
  EXPECT_TRUE(update_ready());
  EXPECT_EQ(signals.posted(), std::vector<WakeSignal>{WakeSignal::update});
  const auto staged = tmp / "update" / ("tallyhawk-uploader-" + later(1));
  EXPECT_EQ(read_file(staged), build);
  // The download arrives as plain bytes, so the executable bits have to be set when the build is
  // staged.
  EXPECT_EQ(tallyhawk::testing::permissions_of(staged), 0755u);
  const auto text = log();
  EXPECT_NE(text.find("] update available: v" + later(1) + " (running v" + kThis + ")\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("] update v" + later(1) + " downloaded and verified (" + std::to_string(build.size()) + " bytes)\n"),
      std::string::npos)
      << text;

  // The same answer again: nothing new is fetched or announced.
  check_for_update(signals);
  EXPECT_EQ(requests_for("tallyhawk-uploader-linux-x86_64"), 1);
  EXPECT_EQ(signals.posted().size(), 1u);

  // An older version on the site withdraws the update: both the version and the ready state are
  // cleared, yet no signal is posted, so the count stays at 1.
  publish(kOlder, build);
  check_for_update(signals);
  EXPECT_EQ(update_available(), std::nullopt);
  EXPECT_FALSE(update_ready());
  EXPECT_EQ(signals.posted().size(), 1u);
}

TEST_F(UpdateTest, TheChecksumFileDecidesWhatIsKept) {
  const std::string build = "the new build";
  struct Case {
    const char* name;
    std::string checksum;
    std::string error;  // empty: accepted
    // 0 means that a malformed checksum file must stop the update before the build is downloaded;
    // 1 means that only the downloaded bytes could decide.
    int build_requests;
  };
  const std::string digest = sha256_hex(build);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = sha256_hex("something else");
  const std::vector<Case> cases = {
      {"upper-case digits and a file name", upper + "  tallyhawk-uploader-linux-x86_64\n", "", 1},
      {"63 digits", digest.substr(1), "the site's checksum file is not a SHA-256", 0},
      {"empty", "", "the site's checksum file is not a SHA-256", 0},
      {"another digest", other,
       "the downloaded exe does not match the site's checksum (" + digest + " vs " + other + ")", 1},
  };
  int version = 20;
  for (const auto& c : cases) {
    // A new version for each row keeps a build staged by an earlier row from answering for this
    // one.
    const std::string v = later(version++);
    {
      std::lock_guard lock(mutex);
      // Starts the count afresh, so that build_requests holds for this row alone.
      requested.clear();
    }
    publish(v, build, c.checksum);
    const auto prepared = prepare_update(v);
    EXPECT_EQ(requests_for("tallyhawk-uploader-linux-x86_64"), c.build_requests) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(prepared.has_value()) << c.name << ": " << prepared.error();
      EXPECT_EQ(read_file(prepared->path), build) << c.name;
    } else {
      ASSERT_FALSE(prepared.has_value()) << c.name;
      EXPECT_EQ(prepared.error(), c.error) << c.name;
      // A refused build must leave nothing under its staged name, where a later attempt could take
      // it for a verified one.
      EXPECT_FALSE(std::filesystem::exists(tmp / "update" / ("tallyhawk-uploader-" + v))) << c.name;
    }
  }
  {
    std::lock_guard lock(mutex);
    files.erase("tallyhawk-uploader-linux-x86_64.sha256");
  }
  // later(99) has not been prepared before, so the checksum is really asked for, and its 404 comes
  // back as the error.
  EXPECT_EQ(prepare_update(later(99)).error(), "HTTP 404");
  // A version that would reach outside the update folder never names a file.
  EXPECT_FALSE(prepare_update("../../escape").has_value());
}

TEST_F(UpdateTest, OnlyABuildSignedWithThePublishersKeyIsKept) {
  const std::string build = "the new build";
  struct Case {
    const char* name;
    std::optional<std::string> signature;  // nothing: no signature file
    std::string error;
  };
  // Shared by the rows where a signature was fetched but does not verify. The loop also uses it to
  // tell which rows must write a refusal to the log.
  const std::string refused = "the build is not signed with the publisher's key";
  const std::vector<Case> cases = {
      {"no signature", std::nullopt, "the site publishes no signature for the build (HTTP 404)"},
      {"another key", sign(build, nullptr), refused},
#ifdef UPDATE_SIGNING_KEY  // a build without the development key has only the other cases
      {"the key over other bytes", publisher_signature(build + " and more"), refused},
#endif
      {"not a signature", "not a signature", refused},
      {"a signature larger than a signature can be", std::string(2048, '0'), "the site publishes no signature for the build (the answer is larger than 1024 bytes)"},
  };
  int version = 40;
  for (const auto& c : cases) {
    const std::string v = later(version++);
    // Passing the empty optional on would make publish sign the build properly. So an empty
    // signature is published first, and its file is then removed to get the 404.
    publish(v, build, {}, c.signature.value_or(""));
    if (!c.signature) {
      std::lock_guard lock(mutex);
      files.erase("tallyhawk-uploader-linux-x86_64.sig");
    }
    check_for_update(signals);
    // A refused build does not hide the version: it is still shown as available, only not as
    // ready.
    EXPECT_EQ(update_available(), v) << c.name;
    EXPECT_FALSE(update_ready()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(tmp / "update" / ("tallyhawk-uploader-" + v))) << c.name;
    const auto prepared = prepare_update(v);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(prepared.error(), c.error) << c.name;
    // Neither a program file nor a start function is supplied, because the install must fail with
    // the same error as the preparation, before it needs either.
    EXPECT_EQ(install_update(InstallTarget{tmp / "program", {}}).error().error, c.error) << c.name;
    const bool logged = log().find("] update v" + v + " refused: the build is not signed with the publisher's key\n") !=
                        std::string::npos;
    // Only a signature that fails to verify is logged as a refusal. A missing or oversized
    // signature file must not produce that line, although its build is not kept either.
    EXPECT_EQ(logged, c.error == refused) << c.name << "\n" << log();
  }
  publish(later(50), build);
  // Earlier refusals must not stick: a properly signed build of a newer version is accepted
  // afterwards.
  ASSERT_TRUE(prepare_update(later(50)).has_value());
  publish(kOlder, build);
  check_for_update(signals);
  EXPECT_EQ(update_available(), std::nullopt);
}

TEST_F(UpdateTest, OnlyTheBuildMayBeLargerThanTheAnswerLimit) {
  // 5u << 20 is 5,242,880 bytes, above the 4 MiB limit. Leading spaces would be trimmed from a
  // version, so only the size can be the reason for ignoring this answer.
  const std::string padding(5u << 20, ' ');
  const std::string big_build(5u << 20, 'b');
  publish(padding + later(400), big_build);
  check_for_update(signals);
  EXPECT_EQ(update_available(), std::nullopt);
  EXPECT_EQ(requests_for("tallyhawk-uploader-linux-x86_64"), 0);

  // Now the version is given directly and the checksum file is the oversized one; its digest is
  // correct, so again only the size can refuse it.
  publish(later(401), big_build, padding + sha256_hex(big_build));
  const auto refused = prepare_update(later(401));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the answer is larger than 4 MiB");

  // The same 5 MiB build with small companion files passes, which shows that the limit does not
  // apply to the build itself.
  publish(later(402), big_build);
  const auto prepared = prepare_update(later(402));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(std::filesystem::file_size(prepared->path), big_build.size());
}

// A version.txt that holds no version (a page, megabytes of text) is neither shown, logged nor
// fetched, however often it is read.
TEST_F(UpdateTest, AVersionFileThatHoldsNoVersionIsIgnored) {
  // 1 << 20 is 1,048,576 digits, which stays below the 4 MiB limit, so the content is judged and
  // not the size of the answer. The log line expected below names this same count.
  publish(std::string(1 << 20, '9'), "a build");
  check_for_update(signals);
  publish("<html>" + std::string(100, 'x'), "a build");
  check_for_update(signals);
  EXPECT_FALSE(update_available().has_value());
  EXPECT_EQ(requests_for("tallyhawk-uploader-linux-x86_64"), 0);
  const auto text = log();
  // 200 bytes leave room for the message but not for the file's content.
  EXPECT_LT(text.size(), 200u) << text;
  EXPECT_NE(text.find("] the site's version.txt holds no version (1048576 bytes) - ignored\n"), std::string::npos)
      << text;
}

TEST_F(UpdateTest, EachVersionIsAnnouncedOnce) {
  // The newline shows that the stored version is trimmed before it is compared.
  write_file(tmp / "announced-update.txt", later(400) + "\n");
  EXPECT_FALSE(not_yet_announced(later(400)));
  // The question has a side effect: a version that is new is stored in the same call, replacing
  // the one before, so asking again for later(401) gives false.
  EXPECT_TRUE(not_yet_announced(later(401)));
  EXPECT_EQ(read_file(tmp / "announced-update.txt"), later(401));
  EXPECT_FALSE(not_yet_announced(later(401)));
}

TEST_F(UpdateTest, InstallingPutsTheNewBuildInPlaceKeepsTheOldOneAndStartsIt) {
  const std::string build = "#!/bin/sh\nexit 0\n";
  publish(later(14), build);
  // Must precede install_update, which installs the version found here and reports "no update"
  // when there is none.
  check_for_update(signals);
  std::filesystem::create_directories(tmp / "bin");
  const auto exe = tmp / "bin" / "tallyhawk-uploader";

  struct Case {
    const char* name;
    std::filesystem::path executable;
    std::string start_error;
    // `folder` separates a program file that cannot be replaced where it lies from other failures,
    // such as a new build that does not start.
    bool ok, folder;
    std::string error;
    std::string exe_after;  // the program's content afterwards
  };
  for (const Case& c : {
           Case{"started", exe, "", true, false, "", build},
           Case{"the new build does not start", exe, "boom", false, false,
                "could not start the new build: boom", "old"},
           Case{"folder that cannot be written", tmp / "missing" / "tallyhawk-uploader", "", false, true,
                "folder", ""},
       }) {
    // Removed and not just overwritten, so that the executable bits of a build installed by the
    // row before cannot carry over into the permission check below.
    std::filesystem::remove(exe);
    write_file(exe, "old");
    std::filesystem::remove(updates::previous_build_path(exe));
    std::vector<std::string> started_with;
    const auto result = install_update(
        InstallTarget{c.executable,
                      [&](const std::filesystem::path& program,
                          const std::vector<std::string>& args) -> std::expected<void, std::string> {
                        started_with = args;
                        // The new build is already in place when it is started, so a start that
                        // fails has to be undone; the "boom" row checks this by expecting "old" in
                        // the program file.
                        EXPECT_EQ(read_file(program), build);
                        if (!c.start_error.empty()) return std::unexpected(c.start_error);
                        return {};
                      }});
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error().folder, c.folder) << c.name;
      EXPECT_EQ(result.error().error, c.error) << c.name;
      EXPECT_NE(log().find("] update failed: " + c.error + "\n"), std::string::npos) << c.name;
    }
    // This row's target lies in a folder that does not exist, so the program in bin must be
    // untouched and nothing started. The checks further down expect a start and are skipped.
    if (c.folder) {
      EXPECT_TRUE(started_with.empty()) << c.name;
      EXPECT_EQ(read_file(exe), "old") << c.name;
      continue;
    }
    EXPECT_EQ(started_with, std::vector<std::string>{"--after-update"}) << c.name;
    EXPECT_EQ(read_file(exe), c.exe_after) << c.name;
    // 0111 selects the execute bits of owner, group and others: 0755 gives 0111, while the
    // restored "old" file was written without them and gives 0.
    EXPECT_EQ(tallyhawk::testing::permissions_of(exe) & 0111u, c.ok ? 0111u : 0u) << c.name;
    if (c.ok) {
      EXPECT_EQ(read_file(updates::previous_build_path(exe)), "old") << c.name;
    }
    // Temporary copies with ".new-" in their names must be gone from the program's folder, after a
    // failed start as well as after a success.
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "bin"))
      EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << c.name << ": " << entry.path();
  }
}

// Whatever rewrites the staged build after it was verified (or puts a link in its place), the
// program is never replaced with it.
TEST_F(UpdateTest, OnlyTheBytesThatWereVerifiedAreInstalled) {
  const std::string build = "#!/bin/sh\nexit 0\n";
  std::filesystem::create_directories(tmp / "bin");
  const auto exe = tmp / "bin" / "tallyhawk-uploader";
  // Holds the same bytes that the other row writes directly, so the two rows differ only in how
  // they reach the staged path.
  write_file(tmp / "elsewhere", "#!/bin/sh\necho swapped\n");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& staged)> tamper;
  };
  const Case cases[] = {
      {"rewritten", [](const auto& staged) { write_file(staged, "#!/bin/sh\necho swapped\n"); }},
      {"a link",
       [&](const auto& staged) {
         std::filesystem::remove(staged);
         std::filesystem::create_symlink(tmp / "elsewhere", staged);
       }},
  };
  int version = 14;
  for (const auto& c : cases) {
    const std::string v = later(version++);
    publish(v, build);
    check_for_update(signals);
    const auto staged = prepare_update(v);
    ASSERT_TRUE(staged) << staged.error();
    // Happens after the verification and before the install, so the earlier result no longer
    // describes what lies at that path.
    c.tamper(staged->path);
    write_file(exe, "old");
    bool started = false;
    const auto result = install_update(
        InstallTarget{exe,
                      [&](const std::filesystem::path&,
                          const std::vector<std::string>&) -> std::expected<void, std::string> {
                        started = true;
                        return {};
                      }});
    ASSERT_FALSE(result.has_value()) << c.name;
    // The change must be noticed before the program is replaced or started, not undone afterwards.
    EXPECT_FALSE(started) << c.name;
    EXPECT_EQ(read_file(exe), "old") << c.name;
    EXPECT_FALSE(update_ready()) << c.name << ": a tampered build is not kept as ready";
    // The next attempt fetches and verifies afresh, and installs the published build.
    ASSERT_TRUE(install_update(
                    InstallTarget{
                        exe, [](const auto&, const auto&) -> std::expected<void, std::string> { return {}; }})
                    .has_value())
        << c.name;
    EXPECT_EQ(read_file(exe), build) << c.name;
  }
  EXPECT_NE(log().find("] update failed: the staged build has changed since it was verified\n"),
            std::string::npos)
      << log();
}

// A copy the system's package manager installed hears of a new version but never fetches a build
// or replaces its own file, whoever asks.
TEST_F(UpdateTest, ACopyFromThePackageManagerOnlyHearsOfANewVersion) {
  publish(later(14), "#!/bin/sh\nexit 0\n");
  // Only the last argument differs from the other tests, and it is enough to end the work once the
  // version is known.
  check_for_update(signals, UpdateWay::by_package_manager);
  EXPECT_EQ(update_available(), later(14));
  EXPECT_FALSE(update_ready());
  EXPECT_EQ(signals.posted(), std::vector<WakeSignal>{WakeSignal::update});
  EXPECT_NE(log().find("] update available: v" + later(14) + " (running v" + kThis + ") - the system's package manager brings it\n"),
            std::string::npos)
      << log();
  // The same answer again is no news.
  check_for_update(signals, UpdateWay::by_package_manager);
  EXPECT_EQ(signals.posted().size(), 1u);

  std::filesystem::create_directories(tmp / "bin");
  const auto exe = tmp / "bin" / "tallyhawk-uploader";
  write_file(exe, "old");
  bool started = false;
  // The update is known at this point, so "no update" cannot be the reason for failing. The third
  // field, "dpkg", makes the install refuse and is named in its error.
  const auto result = install_update(InstallTarget{
      exe,
      [&](const auto&, const auto&) -> std::expected<void, std::string> {
        started = true;
        return {};
      },
      "dpkg"});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().folder);
  EXPECT_EQ(result.error().error, "the program is updated by dpkg");
  EXPECT_FALSE(started);
  EXPECT_EQ(read_file(exe), "old");
  EXPECT_FALSE(std::filesystem::exists(updates::previous_build_path(exe)));
  EXPECT_EQ(requests_for("tallyhawk-uploader-linux-x86_64"), 0);
  EXPECT_EQ(requests_for("tallyhawk-uploader-linux-x86_64.sha256"), 0);
  // Not even the staging folder is created, by the check or by the attempted install.
  EXPECT_FALSE(std::filesystem::exists(tmp / "update"));
}

TEST_F(UpdateTest, WithoutAnUpdateThereIsNothingToInstall) {
  // An equal version is not newer, so the check leaves nothing to install, and the null start
  // function below is never called.
  publish(kThis, "same");
  check_for_update(signals);
  const auto result = install_update(InstallTarget{tmp / "x", nullptr});
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().folder);
  EXPECT_EQ(result.error().error, "no update");
}

}  // namespace
}  // namespace tallyhawk::updates
