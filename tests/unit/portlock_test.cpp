/*
 * Checks two ways to tell that a serial device is in use: open descriptors found through /proc,
 * and UUCP lock files holding a process id. The holder tests open something themselves and expect
 * their own process in the answer. The lock tests plant files for dead, own and live processes in
 * a private directory. A UucpLock takes its file on construction, replacing a stale one, and
 * removes it on destruction, but leaves another live process's file alone.
 */
#include "platform/posix/portlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "temp_dir.h"

using namespace velorn::posix;

namespace {

// The label expected for this process, such as "name, process 1234", with the name taken from the
// kernel so that it does not depend on what the test binary is called.
std::string ownLabel() {
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  return comm + ", process " + std::to_string(::getpid());
}

TEST(DeviceHolders, NamesTheProcessesWhoseDescriptorsPointAtTheFileExceptTheOneLeftOut) {
  char path[] = "/tmp/velorn-holder-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(deviceHolders(path), std::vector<std::string>{ownLabel()});
  // Our own fresh descriptor is no holder; a second one of ours is.
  const auto id = deviceIdOf(path);
  ASSERT_TRUE(id);
  // fd is the descriptor to leave out. While it is the only one open the list is empty; the second
  // descriptor below brings this process back.
  EXPECT_TRUE(deviceHolders(*id, "/proc", fd).empty());
  const int second = ::open(path, O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(deviceHolders(*id, "/proc", fd), std::vector<std::string>{ownLabel()});
  ::close(second);
  ::close(fd);
  EXPECT_TRUE(deviceHolders(path).empty());
  ::unlink(path);
}

TEST(DeviceHolders, FindsADeviceOpenedThroughAnotherName) {
  // /dev/null reached through a link of another name is still /dev/null.
  const std::string link = "/tmp/velorn-null-" + std::to_string(::getpid());
  // The process id in the name keeps parallel runs apart; symlink fails if the name is taken.
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  const auto id = deviceIdOf("/dev/null");
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->byRdev);
  const auto holders = deviceHolders(*id);
  // Searched for, not compared whole, because other processes commonly hold /dev/null open too.
  EXPECT_NE(std::find(holders.begin(), holders.end(), ownLabel()), holders.end());
  ::close(fd);
  ::unlink(link.c_str());
}

TEST(UucpLockName, IsTheDevicePathUnderDevWithSlashesReplaced) {
  EXPECT_EQ(uucpLockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(uucpLockName("/dev/pts/3"), "LCK..pts_3");
  // Outside /dev only the last component counts.
  EXPECT_EQ(uucpLockName("/tmp/x/ttyFAKE"), "LCK..ttyFAKE");
}

// The text "1234" is four bytes long, just like a binary id, and must still be read as digits.
// Zero and negative numbers are refused because kill takes them as process groups, not as one
// process.
TEST(UucpLockPid, ReadsAsciiAndBinaryPidsAndNothingElse) {
  std::int32_t binary = 4321;
  // The raw bytes of the integer in the machine's own order, as some programs write their locks.
  const std::string bin(reinterpret_cast<const char*>(&binary), sizeof binary);
  const struct {
    std::string content;
    std::optional<pid_t> pid;
  } cases[] = {
      {"      1234\n", 1234},
      {"1234", 1234},
      {"1234\n", 1234},
      {" 77 \n", 77},
      {bin, 4321},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"12a4\n", std::nullopt},
      {"0\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"99999999999\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(uucpLockPid(c.content), c.pid);
  }
}

class LockDir : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) {
    std::ofstream(m_dir + "/" + name) << content;
  }
  // A process id that is surely not running: a child that has been reaped.
  static pid_t deadPid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output inherited from the parent, which would
    // otherwise run or print twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // Returned only once waitpid has reaped the child; until then it would be a zombie, and its id
    // would still count as a process.
    return child;
  }
  velorn::testing::TempDir m_tmp{"velorn-locks"};
  const std::string m_dir = m_tmp.path().string();
};

TEST_F(LockDir, OnlyALockOfALiveOtherProcessHoldsTheDevice) {
  const std::vector<std::string> dirs{m_dir};
  EXPECT_FALSE(uucpLockHolder("/dev/ttyUSB0", dirs));
  write("LCK..ttyUSB0", std::to_string(deadPid()) + "\n");
  EXPECT_FALSE(uucpLockHolder("/dev/ttyUSB0", dirs)) << "a stale lock counts";
  write("LCK..ttyUSB0", std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(uucpLockHolder("/dev/ttyUSB0", dirs)) << "our own lock counts";
  // The parent is alive while the test runs and is not this process, so its lock must count.
  const pid_t live = ::getppid();
  write("LCK..ttyUSB0", "      " + std::to_string(live) + "\n");
  auto owner = uucpLockHolder("/dev/ttyUSB0", dirs);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, live);
  EXPECT_EQ(owner->file, m_dir + "/LCK..ttyUSB0");
  // Programs that name a pty's lock by its last component are honoured too.
  write("LCK..7", std::to_string(live));
  owner = uucpLockHolder("/dev/pts/7", dirs);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->file, m_dir + "/LCK..7");
}

TEST_F(LockDir, OurLockNamesUsReplacesAStaleOneAndGoesAway) {
  const std::vector<std::string> dirs{m_dir};
  const std::string path = m_dir + "/LCK..ttyUSB0";
  write("LCK..ttyUSB0", std::to_string(deadPid()) + "\n");
  {
    UucpLock lock("/dev/ttyUSB0", dirs);
    EXPECT_EQ(lock.path(), path);
    std::string content;
    std::getline(std::ifstream(path), content);
    char expected[16];
    // Ten characters, right-aligned: process 1234 is written as six spaces and 1234. getline has
    // dropped the newline.
    std::snprintf(expected, sizeof expected, "%10d", int(::getpid()));
    EXPECT_EQ(content, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // Nothing but the lock itself is left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

TEST_F(LockDir, ALiveLockIsNeitherTakenNorRemoved) {
  const std::string live = std::to_string(::getppid()) + "\n";
  write("LCK..ttyUSB0", live);
  {
    UucpLock lock("/dev/ttyUSB0", {m_dir});
    // An empty path is how the object says it holds no lock; the constructor does not throw.
    EXPECT_TRUE(lock.path().empty());
  }
  std::string content;
  std::getline(std::ifstream(m_dir + "/LCK..ttyUSB0"), content);
  // Read after the destructor has run, which must not remove a file it did not write.
  EXPECT_EQ(content + "\n", live);
}

TEST_F(LockDir, ADirectoryThatCannotBeWrittenMeansNoLockAndNoFailure) {
  UucpLock lock("/dev/ttyUSB0", {m_dir + "/missing"});
  EXPECT_TRUE(lock.path().empty());
}

}  // namespace
