/*
 * Checks how serial device nodes become COM numbers, with a throwaway directory of ordinary files
 * standing in for /dev. The tests fill the tree, build a map either by numbering the tty families
 * or by reading comN names, and then look up single paths against it. Two tests point
 * VELORN_COM_DIR at their tree. That setting is process-wide, so they unset it at the end, before
 * the directory goes away. The last test only parses COM paths and touches no files.
 */
#include "platform/posix/devicemap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ports.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace velorn::posix;

namespace {

class FakeTree : public ::testing::Test {
 protected:
  // Makes a one-byte regular file, so the mapping is tested on names and existence, not on device
  // type.
  void touch(const std::string& name) { std::ofstream(m_root / name).put('x'); }
  velorn::testing::TempDir m_tmp{"velorn-devmap"};
  // Must stay below m_tmp: members are initialised in declaration order, and this copies the path
  // out of it.
  const fs::path m_root = m_tmp.path();
};

TEST_F(FakeTree, DefaultNumberingTakesEveryDeviceOfEachFamilyInNumericOrder) {
  struct Case {
    std::vector<std::string> nodes;
    std::vector<std::string> expected;  // COM1, COM2, ... in order
  } cases[] = {
      {{}, {}},
      {{"ttyS0", "ttyS1"}, {"ttyS0", "ttyS1"}},
      // A gap hides nothing: ttyUSB2 and ttyUSB3..7 after a missing one.
      {{"ttyUSB0", "ttyUSB1", "ttyUSB3", "ttyUSB4", "ttyUSB5", "ttyUSB6", "ttyUSB7", "ttyACM0"},
       {"ttyUSB0", "ttyUSB1", "ttyUSB3", "ttyUSB4", "ttyUSB5", "ttyUSB6", "ttyUSB7", "ttyACM0"}},
      {{"ttyS1", "ttyUSB1"}, {"ttyS1", "ttyUSB1"}},  // no device 0 at all
      // Numeric, not directory or text order; families in their order.
      {{"ttyACM0", "ttyUSB10", "ttyUSB9", "ttyS10", "ttyS2"},
       {"ttyS2", "ttyS10", "ttyUSB9", "ttyUSB10", "ttyACM0"}},
      // Names the kernel does not give a family member.
      {{"tty0", "ttyS", "ttyS01", "ttyUSBx", "ttyS-1", "ttyACM0.bak", "ttyS3"}, {"ttyS3"}},
  };
  for (const auto& c : cases) {
    // Each case needs an empty tree, or nodes left by the case before would be numbered too.
    fs::remove_all(m_root);
    fs::create_directory(m_root);
    for (const auto& n : c.nodes) touch(n);
    const auto map = defaultComMap(m_root.string());
    std::vector<std::string> got;
    for (std::size_t i = 0; i < map.size(); ++i) {
      // The COM number is the position in the list, not the digit in the node name: ttyS1 and
      // ttyUSB1 alone become COM1 and COM2.
      EXPECT_EQ(map[i].number, int(i) + 1);
      got.push_back(fs::path(map[i].path).filename().string());
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(FakeTree, NamedDevicesKeepTheirMapNumberOrComeAfterTheMap) {
  for (const char* n : {"ttyUSB0", "ttyUSB3", "other"}) touch(n);
  fs::create_directories(m_root / "serial/by-id");
  // A relative link target is resolved from the link's own directory, so two levels up from
  // serial/by-id is m_root.
  fs::create_symlink("../../ttyUSB3", m_root / "serial/by-id/usb-FTDI-if00");
  const auto map = defaultComMap(m_root.string());
  ASSERT_EQ(map.size(), 2u);

  const auto byLink = entryForPath((m_root / "serial/by-id/usb-FTDI-if00").string(), map);
  ASSERT_TRUE(byLink);
  EXPECT_EQ(byLink->number, 2);  // the same device as ttyUSB3
  const auto other = entryForPath((m_root / "other").string(), map);
  ASSERT_TRUE(other);
  // "other" belongs to no tty family and so is not in the map; it gets the number after the last
  // one, 3.
  EXPECT_EQ(other->number, 3);
  EXPECT_EQ(other->path, (m_root / "other").string());
  EXPECT_FALSE(entryForPath((m_root / "nothing").string(), map));
}

TEST_F(FakeTree, ANamedDeviceResolvesLikeAMappedOne) {
  touch("com2");
  touch("extra");
  ::setenv("VELORN_COM_DIR", m_root.c_str(), 1);
  EXPECT_EQ(nameDevice((m_root / "com2").string()), 2);
  // One past the highest number in the map, not one past its size: the map holds only com2, and
  // size plus one would give 2 again.
  EXPECT_EQ(nameDevice((m_root / "extra").string()), 3);
  EXPECT_EQ(nameDevice((m_root / "extra").string()), 3);  // once is enough
  EXPECT_EQ(resolveCom(3), (m_root / "extra").string());
  // com2 and extra: the repeated call above added no third entry.
  ASSERT_EQ(comMap().size(), 2u);
  EXPECT_EQ(comMap()[1].number, 3);
  EXPECT_FALSE(nameDevice((m_root / "missing").string()));
  ::unsetenv("VELORN_COM_DIR");
}

TEST_F(FakeTree, AComDirThatCannotServeSaysWhy) {
  touch("file");
  EXPECT_EQ(comDirProblem(m_root.string()), "");
  EXPECT_EQ(comDirProblem((m_root / "none").string()), "does not exist");
  EXPECT_EQ(comDirProblem((m_root / "file").string()), "is not a directory");
  if (::geteuid() == 0) GTEST_SKIP() << "root searches any directory";
  fs::create_directory(m_root / "locked");
  // Read without execute permission lets the names be listed but not reached, which is what a
  // lookup of comN needs.
  fs::permissions(m_root / "locked", fs::perms::owner_read);
  EXPECT_EQ(comDirProblem((m_root / "locked").string()), "cannot be searched: Permission denied");
  fs::permissions(m_root / "locked", fs::perms::owner_all);
}

TEST_F(FakeTree, ComDirOnlyCountsCom1ToCom100) {
  for (const char* n : {"com3", "com100", "com101", "COM4", "com0", "com07", "tty5"}) touch(n);
  fs::create_symlink(m_root / "nowhere", m_root / "com9");  // dangling still occupies COM9
  // Numeric order: as text, com100 would come before com3.
  const auto map = directoryComMap(m_root.string());
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].number, 3);
  EXPECT_EQ(map[1].number, 9);
  EXPECT_EQ(map[2].number, 100);

  ::setenv("VELORN_COM_DIR", m_root.c_str(), 1);
  EXPECT_EQ(resolveCom(3), (m_root / "com3").string());
  // Only the upper-case COM4 is there, and names must be lower case.
  EXPECT_FALSE(resolveCom(4));
  EXPECT_FALSE(resolveCom(101));
  EXPECT_FALSE(resolveCom(0));
  EXPECT_FALSE(resolveCom(-1));
  ::unsetenv("VELORN_COM_DIR");
}

// 0 means "not a COM path". Everything after COM must be digits, so COM1/../x is refused whole,
// and 99999999999, too big for an int, gives 0 instead of a wrapped number.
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
