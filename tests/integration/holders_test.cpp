// Ports other programs have: open without a lock, locked by a lock file, or a
// pty of the same number in another mount namespace, which is no holder at all.
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "holder_process.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/posix/portlock.h"
#include "platform/vcl/sysutils.h"
#include "pty_fixture.h"
#include "serial/vxcomport.h"

namespace velorn::testing {
namespace {

using HoldersTest = BenchTest;

std::string devicePath(const sim::Bench& bench, int com) {
  return std::filesystem::canonical(bench.linkPath(com));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HoldersTest, AProgramWithThePortOpenWithoutALockMakesItBusyAndIsLeftAlone) {
  auto& device = m_bench.add(answering(3, "ACME,X1", {9600}));
  const unsigned baudBefore = device.currentBaud();
  HolderProcess cat(devicePath(m_bench, 3));
  ASSERT_GT(cat.pid(), 0);

  TVXComPort com(nullptr);
  quiet(com, 3);
  com.SetBaud(baudBefore == 19200 ? 9600 : 19200);
  EXPECT_FALSE(com.Open());
  EXPECT_EQ(com.LastFailure().code, ERROR_BUSY);
  EXPECT_EQ(VxClassifyOpenError(com.LastFailure().code), VxOpenFailure::Busy);
  EXPECT_EQ(com.LastFailure().reason, "Port is open in another program (sleep, process " +
                                          std::to_string(cat.pid()) + "), which has not locked it");
  // Its session is as it was: no new rate, nothing sent.
  EXPECT_EQ(device.currentBaud(), baudBefore);
  EXPECT_EQ(com.Write("*IDN?\r\n"), false);
  EXPECT_EQ(device.received(), "");

  // Asked to, the port is probed all the same; its holder is then no lock's owner.
  VxOpenHeldUnlockedPorts(true);
  com.SetBaud(9600);
  EXPECT_TRUE(com.Open());
  VxOpenHeldUnlockedPorts(false);
  com.Close();
  cat.stop();
  EXPECT_TRUE(com.Open()) << "the holder is gone";
}

TEST_F(HoldersTest, AProgramThatOpensThePortAfterWeLetGoIsFoundAtOurNextOpen) {
  m_bench.add(answering(3, "ACME,X1", {9600}));
  TVXComPort com(nullptr);
  quiet(com, 3);
  ASSERT_TRUE(com.Open());
  com.SetBaud(19200);  // reopened at once: no new look needed
  ASSERT_TRUE(com.Opened());
  com.Close();
  // Only a reopen right after the close is spared the look; this one is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  HolderProcess cat(devicePath(m_bench, 3));
  EXPECT_FALSE(com.Open());
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
}

TEST_F(HoldersTest, AnOpenThatCannotLookForHoldersFailsForLackOfDescriptors) {
  if (ubsanChecksDynamicTypes())
    GTEST_SKIP() << "UBSan's vptr check needs descriptors this limit does not leave";
  auto& device = m_bench.add(answering(3, "ACME,X1", {9600}));
  HolderProcess cat(devicePath(m_bench, 3));
  TVXComPort com(nullptr);
  quiet(com, 3);
  // Room for the port's descriptor, none for the walk over the processes.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowestFree + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool opened = com.Open();
  const DWORD error = GetLastError();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(device.received(), "");
}

TEST_F(HoldersTest, ALockFileOfALiveProgramMakesThePortBusyAStaleOneDoesNot) {
  m_bench.add(answering(3, "ACME,X1", {9600}));
  const std::string lockFile =
      m_bench.lockDir() + "/" + posix::uucpLockName(devicePath(m_bench, 3));
  HolderProcess minicom;  // holds no descriptor: only its lock file says it has the port
  ASSERT_GT(minicom.pid(), 0);
  std::ofstream(lockFile) << "      " << minicom.pid() << "\n";

  TVXComPort com(nullptr);
  quiet(com, 3);
  EXPECT_FALSE(com.Open());
  EXPECT_EQ(VxClassifyOpenError(com.LastFailure().code), VxOpenFailure::Busy);
  EXPECT_EQ(com.LastFailure().reason, "Port is in use by another program (sleep, process " +
                                          std::to_string(minicom.pid()) + "; lock file " +
                                          lockFile + ")");
  // --force does not override a lock.
  VxOpenHeldUnlockedPorts(true);
  EXPECT_FALSE(com.Open());
  VxOpenHeldUnlockedPorts(false);

  minicom.stop();  // its lock is stale now: ours replaces it while we hold the port
  ASSERT_TRUE(com.Open());
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10d\n", int(::getpid()));
  EXPECT_EQ(fileText(lockFile), ours);
  com.SetBaud(19200);  // reopened: still ours
  EXPECT_EQ(fileText(lockFile), ours);
  com.Close();
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  EXPECT_TRUE(std::filesystem::is_empty(m_bench.lockDir())) << "nothing left behind";
}

TEST_F(HoldersTest, ALockDirectoryThatCannotBeWrittenFailsNoOpen) {
  m_bench.add(answering(3, "ACME,X1", {9600}));
  ::setenv("VELORN_LOCK_DIR", (m_bench.lockDir() + "/missing").c_str(), 1);
  TVXComPort com(nullptr);
  quiet(com, 3);
  EXPECT_TRUE(com.Open());
}

// A child in a private mount namespace with its own devpts: it makes ptys there
// until one has the number of ours, and holds that one's slave open. Its
// descriptor's link reads exactly as our port's path, yet it is another device.
class PtyInOtherNamespace {
 public:
  explicit PtyInOtherNamespace(int number) {
    int ready[2], done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only system calls from here: the parent has other threads.
      ::close(ready[0]);
      ::close(done[1]);
      char status = 'x';
      int made = 0, slave = -1;
      // Private propagation first: a devpts mount must never reach the machine's /dev/pts.
      if (::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") == 0) {
        while (made < 1024) {
          const int m = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
          if (m < 0) break;
          ++made;  // each stays open: its number stays taken
          unsigned n = 0, unlock = 0;
          if (::ioctl(m, TIOCGPTN, &n) != 0 || ::ioctl(m, TIOCSPTLCK, &unlock) != 0) break;
          if (int(n) == number) {
            char path[32];
            const char prefix[] = "/dev/pts/";
            int len = 0;
            for (const char* p = prefix; *p; ++p) path[len++] = *p;
            char digits[12];
            int d = 0;
            do digits[d++] = char('0' + n % 10);
            while ((n /= 10) > 0);
            while (d > 0) path[len++] = digits[--d];
            path[len] = 0;
            slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            break;
          }
        }
        status = slave >= 0 ? 'y' : 'n';
      }
      (void)!::write(ready[1], &status, 1);
      char c;
      (void)!::read(done[0], &c, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    m_done = done[1];
    char status = 0;
    if (m_pid > 0 && ::read(ready[0], &status, 1) == 1) m_status = status;
    ::close(ready[0]);
  }
  ~PtyInOtherNamespace() {
    if (m_done >= 0) ::close(m_done);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool holds() const { return m_status == 'y'; }
  bool namespaceRefused() const { return m_status == 'x'; }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_done = -1;
  char m_status = 0;
};

TEST_F(HoldersTest, APtyOfTheSameNumberInAnotherMountNamespaceIsNoHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private devpts instance needs root";
  m_bench.add(answering(3, "ACME,X1", {9600}));
  const std::string ours = devicePath(m_bench, 3);
  const int number = std::stoi(ours.substr(ours.rfind('/') + 1));
  if (number >= 1000) GTEST_SKIP() << "pty number " << number << " is beyond what the child makes";
  PtyInOtherNamespace other(number);
  if (other.namespaceRefused()) GTEST_SKIP() << "no private mount namespace with devpts here";
  ASSERT_TRUE(other.holds());
  // By path it looks like ours: the fault this guards against.
  bool samePath = false;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(other.pid()) + "/fd"))
    samePath = samePath || std::filesystem::read_symlink(fd.path()) == ours;
  ASSERT_TRUE(samePath);

  EXPECT_TRUE(posix::deviceHolders(ours).empty());
  TVXComPort com(nullptr);
  quiet(com, 3);
  EXPECT_TRUE(com.Open()) << com.LastFailure().reason;
}

}  // namespace
}  // namespace velorn::testing
