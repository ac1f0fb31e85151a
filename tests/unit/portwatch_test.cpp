// The watch over a VELORN_COM_DIR: which names count, and that a change is
// told once its burst is over.
#include "platform/portwatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/posix/portwatch_p.h"
#include "temp_dir.h"

namespace {

using velorn::posix::WatchedDir;
using velorn::posix::watchedNameMatters;

TEST(PortWatch, OnlyNamesThatCanChangeTheListCount) {
  struct Case {
    WatchedDir dir;
    const char* name;
    bool matters;
  } cases[] = {
      {WatchedDir::Dev, "ttyUSB0", true},
      {WatchedDir::Dev, "ttyACM12", true},
      {WatchedDir::Dev, "ttyS3", true},
      {WatchedDir::Dev, "sda1", false},    // disks come and go too
      {WatchedDir::Dev, "serial", false},  // its own watch, not a port
      {WatchedDir::Serial, "by-id", true},
      {WatchedDir::Serial, "by-path", true},
      {WatchedDir::Serial, "other", false},
      {WatchedDir::Links, "usb-ACME_X1_123-if00-port0", true},
      {WatchedDir::ComDir, "com7", true},
      {WatchedDir::ComDir, "com100", true},
      // A link published by rename is first made under another name.
      {WatchedDir::ComDir, "com7.new", false},
      {WatchedDir::ComDir, "com", false},
      {WatchedDir::ComDir, "LCK..pts_3", false},
      {WatchedDir::ComDir, "notes.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(watchedNameMatters(c.dir, c.name), c.matters);
  }
}

class ComDirWatch : public ::testing::Test {
 protected:
  ComDirWatch() { ::setenv("VELORN_COM_DIR", m_dir.path().c_str(), 1); }
  ~ComDirWatch() override { ::unsetenv("VELORN_COM_DIR"); }
  std::string path(const char* name) const { return (m_dir.path() / name).string(); }
  velorn::testing::TempDir m_dir{"velorn-watch"};
  std::atomic<bool> m_stop{false};
};

TEST_F(ComDirWatch, ALinkMadeRenamedOrRemovedIsAChangeAndOtherFilesAreNot) {
  VxPortWatcher watcher;
  EXPECT_NE(watcher.description().find(m_dir.path().string()), std::string::npos);
  // Nothing happened: the timeout passes without a change.
  EXPECT_FALSE(watcher.waitForChange(50, m_stop));

  ASSERT_EQ(::symlink("/dev/null", path("notes").c_str()), 0);
  EXPECT_FALSE(watcher.waitForChange(50, m_stop));

  ASSERT_EQ(::symlink("/dev/null", path("com3").c_str()), 0);
  EXPECT_TRUE(watcher.waitForChange(60000, m_stop));

  ASSERT_EQ(::symlink("/dev/null", path("com4.new").c_str()), 0);
  ASSERT_EQ(::rename(path("com4.new").c_str(), path("com4").c_str()), 0);
  EXPECT_TRUE(watcher.waitForChange(60000, m_stop));

  ASSERT_EQ(::unlink(path("com3").c_str()), 0);
  EXPECT_TRUE(watcher.waitForChange(60000, m_stop));
  // Each change was told once: nothing is left over.
  EXPECT_FALSE(watcher.waitForChange(50, m_stop));
}

TEST_F(ComDirWatch, ATimeoutOfZeroStillTellsWhatIsPending) {
  // The window asks on a timer without waiting.
  VxPortWatcher watcher;
  EXPECT_FALSE(watcher.waitForChange(0, m_stop));
  ASSERT_EQ(::symlink("/dev/null", path("com5").c_str()), 0);
  EXPECT_TRUE(watcher.waitForChange(0, m_stop));
  EXPECT_FALSE(watcher.waitForChange(0, m_stop));
}

TEST_F(ComDirWatch, AStopEndsTheWait) {
  VxPortWatcher watcher;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_stop = true;
  });
  EXPECT_FALSE(watcher.waitForChange(600000, m_stop));  // it would wait ten minutes
  stopper.join();
}

TEST(PortWatchBlind, AComDirThatGoesIsListedOnEveryTimeoutFromThen) {
  velorn::testing::TempDir parent{"velorn-watch"};
  const std::string dir = (parent.path() / "map").string();
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ::setenv("VELORN_COM_DIR", dir.c_str(), 1);
  std::atomic<bool> stop{false};
  VxPortWatcher watcher;
  EXPECT_FALSE(watcher.waitForChange(20, stop));
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  EXPECT_TRUE(watcher.waitForChange(60000, stop));
  // Made again, it holds links no watch would tell of.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_TRUE(watcher.waitForChange(20, stop));
  ::unsetenv("VELORN_COM_DIR");
}

TEST(PortWatchBlind, ADirectoryThatCannotBeWatchedIsListedOnEveryTimeout) {
  ::setenv("VELORN_COM_DIR", "/nonexistent/velorn-watch", 1);
  std::atomic<bool> stop{false};
  VxPortWatcher watcher;
  EXPECT_TRUE(watcher.waitForChange(20, stop));
  EXPECT_NE(watcher.description().find("every second"), std::string::npos);
  ::unsetenv("VELORN_COM_DIR");
}

}  // namespace
