// The Linux instance lock against what other processes on the machine can do to it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/single_instance.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  // The channel of this data directory, as a lock of `object` names it; empty when none appears.
  std::string learn_channel(const std::string& object);

  testing::TempDir tmp;
};

// The abstract socket names in use that begin with `prefix`.
std::vector<std::string> abstract_names(const std::string& prefix) {
  std::vector<std::string> names;
  std::ifstream table("/proc/net/unix");
  std::string line;
  while (std::getline(table, line)) {
    const auto at = line.find(" @" + prefix);
    if (at != std::string::npos) names.push_back(line.substr(at + 2));
  }
  return names;
}

// Everything of a name up to the process id: the channel of one data directory ("{object}-{digest}-").
std::string channel_of(const std::string& name, const std::string& object) {
  return name.substr(0, name.find('-', object.size() + 1) + 1);
}

std::string InstanceLockTest::learn_channel(const std::string& object) {
  auto first = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  if (first->claim() != platform::InstanceLock::Claim::owned) return {};
  const auto names = abstract_names(object + "-");
  return names.size() == 1 ? channel_of(names[0], object) : std::string();
}

sockaddr_un abstract_address(const std::string& name, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

// A process of another user that binds the name "{channel}{pid}-{serial}" of a channel, with its
// own process id unless `pid` is given, and keeps it until the squatter is dropped.
class Squatter {
 public:
  Squatter(const std::string& channel, pid_t pid, const char* serial) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    // Built before the fork where it can be: the child of a process with threads must not allocate.
    char name[sizeof(sockaddr_un::sun_path)] = {};
    std::memcpy(name, channel.data(), channel.size());
    const size_t serial_length = std::strlen(serial);
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    char digits[16];
    int n = 0;
    for (pid_t p = pid != 0 ? pid : ::getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
    size_t at = channel.size();
    while (n > 0) name[at++] = digits[--n];
    name[at++] = '-';
    std::memcpy(name + at, serial, serial_length);
    at += serial_length;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name, at);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + at)) != 0)
      ::_exit(3);
    char byte = 0;
    (void)!::write(ready_[1], &byte, 1);
    (void)!::read(release_[0], &byte, 1);
    ::_exit(0);
  }
  ~Squatter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (const int fd : {ready_[0], ready_[1], release_[0], release_[1]})
      if (fd >= 0) ::close(fd);
  }
  // Whether its name is bound.
  bool ready() {
    char byte = 0;
    return pid_ > 0 && ::read(ready_[0], &byte, 1) == 1;
  }

  static constexpr uid_t kOther = 65534;

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
};

// Abstract names have no file permissions: anyone on the machine can send to one or take one.
TEST_F(InstanceLockTest, AnotherUserCanNeitherCloseUsNorHoldUsUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOther = Squatter::kOther;
  const std::string object = "uid-test-" + std::to_string(::getpid());
  auto lock = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  ASSERT_EQ(lock->claim(), platform::InstanceLock::Claim::owned);
  std::mutex mutex;
  std::vector<int> received;
  ASSERT_TRUE(lock->listen([&](int kind) {
    std::lock_guard hold(mutex);
    received.push_back(kind);
  }));
  const auto names = abstract_names(object + "-");
  ASSERT_EQ(names.size(), 1u);
  const std::string channel = channel_of(names[0], object);

  // Another user's request, well-formed and sent to the right name, is dropped.
  socklen_t length = 0;
  const sockaddr_un target = abstract_address(names[0], length);
  const pid_t sender = ::fork();
  if (sender == 0) {
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const char request[] = "Quit 1";
    const auto sent =
        ::sendto(fd, request, sizeof(request) - 1, 0, reinterpret_cast<const sockaddr*>(&target), length);
    ::_exit(sent == static_cast<ssize_t>(sizeof(request) - 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(sender, &status, 0), sender);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // This user's request, sent after it, is the only one that arrives.
  auto same_user = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  EXPECT_TRUE(same_user->send_quit_request(2));
  EXPECT_TRUE(testing::eventually(
      [&] {
        std::lock_guard hold(mutex);
        return !received.empty();
      },
      std::chrono::seconds(2)));
  {
    std::lock_guard hold(mutex);
    EXPECT_EQ(received, std::vector<int>{2});
  }

  // Another user squatting on a name of this channel is neither asked nor waited for. The lock goes
  // first, so that the squatter does not inherit its socket.
  lock.reset();
  // The name as a real copy of that user would take it: its own process id, then a serial.
  Squatter squatter(channel, 0, "0");
  ASSERT_TRUE(squatter.ready());
  auto next = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  EXPECT_EQ(next->claim(), platform::InstanceLock::Claim::owned);
  EXPECT_FALSE(next->send_quit_request(1));
}

// The process id in a name is only a claim: another user may bind a name that carries the id of
// one of this user's processes (here the test's own). Such a name is no copy: it neither holds up
// the start for the whole wait nor gets a request.
TEST_F(InstanceLockTest, ANameCarryingOneOfOurProcessIdsIsNoCopyUnlessThatProcessHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string object = "pid-test-" + std::to_string(::getpid());
  const std::string channel = learn_channel(object);
  ASSERT_FALSE(channel.empty());
  Squatter squatter(channel, ::getpid(), "999");
  ASSERT_TRUE(squatter.ready());
  ASSERT_EQ(abstract_names(channel + std::to_string(::getpid()) + "-999").size(), 1u);
  auto next = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  EXPECT_EQ(next->claim(), platform::InstanceLock::Claim::owned);
  EXPECT_FALSE(next->send_quit_request(1));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(next->wait(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// Another user who binds the names this user's next copies would take (the channel is the same
// for everyone, the process ids and serials can be counted) must not leave them unreachable.
TEST_F(InstanceLockTest, AnotherUserTakingTheNamesOfOurNextCopiesCannotMakeThemUnreachable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string object = "squat-test-" + std::to_string(::getpid());
  const std::string channel = learn_channel(object);
  ASSERT_FALSE(channel.empty());
  std::vector<std::unique_ptr<Squatter>> squatters;
  for (const char* serial : {"1", "2", "3"}) {
    squatters.push_back(std::make_unique<Squatter>(channel, ::getpid(), serial));
    ASSERT_TRUE(squatters.back()->ready());
  }
  auto running = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  ASSERT_EQ(running->claim(), platform::InstanceLock::Claim::owned);
  std::atomic<int> received{0};
  ASSERT_TRUE(running->listen([&](int kind) { received = kind; }));
  EXPECT_EQ(running->unreachable(), std::nullopt);
  auto newer = platform::make_instance_lock("Local\\" + object, "Quit", tmp.path());
  EXPECT_EQ(newer->claim(), platform::InstanceLock::Claim::held_by_other);
  EXPECT_TRUE(newer->send_quit_request(1));
  EXPECT_TRUE(testing::eventually([&] { return received == 1; }, std::chrono::seconds(2)));
}

TEST_F(InstanceLockTest, EveryCopyOfTheDataDirectoryIsAskedAndWaitedFor) {
  // A path far longer than a socket address may hold, reached once directly and once through a link.
  const auto deep = tmp / std::string(120, 'd') / "TallyhawkUploader";
  std::filesystem::create_directories(deep);
  std::filesystem::create_directory_symlink(tmp / std::string(120, 'd'), tmp / "link");
  const auto lock = [](const std::filesystem::path& dir) {
    return platform::make_instance_lock("Local\\deep-lock", "Quit", dir);
  };
  auto holder = lock(deep);
  ASSERT_EQ(holder->claim(), platform::InstanceLock::Claim::owned);
  std::atomic<int> holder_asked{0};
  ASSERT_TRUE(holder->listen([&](int kind) { holder_asked = kind; }));

  // The holder does not leave; the newcomer runs beside it without the lock.
  auto beside = lock(tmp / "link" / "TallyhawkUploader");
  ASSERT_EQ(beside->claim(), platform::InstanceLock::Claim::held_by_other);
  EXPECT_TRUE(beside->send_quit_request(2));
  EXPECT_FALSE(beside->wait(std::chrono::milliseconds(200)));
  EXPECT_TRUE(testing::eventually([&] { return holder_asked == 2; }, std::chrono::seconds(2)));

  // Once the holder is gone the lock is free, but the copy beside it still runs: the next copy
  // asks it to quit, and waits for it.
  holder.reset();
  auto next = lock(deep);
  ASSERT_EQ(next->claim(), platform::InstanceLock::Claim::held_by_other);
  EXPECT_TRUE(next->send_quit_request(1));
  EXPECT_FALSE(next->wait(std::chrono::milliseconds(200)));
  std::atomic<int> beside_asked{0};
  ASSERT_TRUE(beside->listen([&](int kind) { beside_asked = kind; }));
  EXPECT_TRUE(testing::eventually([&] { return beside_asked == 1; }, std::chrono::seconds(2)));
  beside.reset();
  EXPECT_TRUE(next->wait(std::chrono::milliseconds(2000)));
}

}  // namespace
}  // namespace tallyhawk
