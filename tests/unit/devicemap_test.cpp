#include "platform/posix/devicemap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/vxports.h"

namespace fs = std::filesystem;
using namespace velorn::posix;

namespace {

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velorn-devmap-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
  }
  void TearDown() override { fs::remove_all(m_root); }
  void touch(const std::string& name) { std::ofstream(m_root / name).put('x'); }
  fs::path m_root;
};

TEST_F(FakeTree, DefaultNumberingTakesEachFamilyUpToItsFirstGap) {
  struct Case {
    std::vector<std::string> nodes;
    std::vector<std::string> expected;  // COM1, COM2, ... in order
  } cases[] = {
      {{}, {}},
      {{"ttyS0", "ttyS1"}, {"ttyS0", "ttyS1"}},
      {{"ttyS0", "ttyS1", "ttyS3", "ttyUSB0", "ttyACM0", "ttyACM1"},
       {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "ttyACM1"}},
      {{"ttyS1", "ttyUSB0", "ttyUSB1"}, {"ttyUSB0", "ttyUSB1"}},  // no ttyS0: no serial family
      {{"ttyACM0", "ttyUSB2", "tty0", "ttyS10"}, {"ttyACM0"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(m_root);
    fs::create_directory(m_root);
    for (const auto& n : c.nodes) touch(n);
    const auto map = defaultComMap(m_root.string());
    ASSERT_EQ(map.size(), c.expected.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      EXPECT_EQ(map[i].number, int(i) + 1);
      EXPECT_EQ(map[i].path, (m_root / c.expected[i]).string());
    }
  }
}

TEST_F(FakeTree, ComDirOnlyCountsCom1ToCom100) {
  for (const char* n : {"com3", "com100", "com101", "COM4", "com0", "com07", "tty5"}) touch(n);
  fs::create_symlink(m_root / "nowhere", m_root / "com9");  // dangling still occupies COM9
  const auto map = directoryComMap(m_root.string());
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].number, 3);
  EXPECT_EQ(map[1].number, 9);
  EXPECT_EQ(map[2].number, 100);

  ::setenv("VELORN_COM_DIR", m_root.c_str(), 1);
  EXPECT_EQ(resolveCom(3), (m_root / "com3").string());
  EXPECT_FALSE(resolveCom(4));
  EXPECT_FALSE(resolveCom(101));
  EXPECT_FALSE(resolveCom(0));
  EXPECT_FALSE(resolveCom(-1));
  ::unsetenv("VELORN_COM_DIR");
}

TEST(ComPath, DevicePathsParse) {
  struct Case {
    const wchar_t* path;
    int number;
  } cases[] = {{L"\\\\.\\COM1", 1},
               {L"\\\\.\\COM100", 100},
               {L"COM7", 7},
               {L"com12", 12},
               {L"\\\\.\\COM", 0},
               {L"\\\\.\\COMX", 0},
               {L"/dev/ttyS0", 0},
               {L"\\\\.\\COM1/../x", 0},
               {L"\\\\.\\COM99999999999", 0},
               {L"", 0}};
  for (const auto& c : cases) EXPECT_EQ(VxComNumber(c.path), c.number);
}

}  // namespace
