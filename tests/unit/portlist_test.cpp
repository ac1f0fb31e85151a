// What the listing knows of a port without opening it: the sysfs walk to a USB
// device, by-id links, reserved UARTs, dangling links.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/posix/ports_p.h"
#include "temp_dir.h"

using namespace velorn::posix;
namespace fs = std::filesystem;

namespace {

// A sysfs tree as Linux lays it out for a USB serial adapter and for an
// on-board port, with a by-id link.
class FakeSysfs : public ::testing::Test {
 protected:
  FakeSysfs() {
    m_paths.sysfs = m_root + "/sys";
    m_paths.byIdDir = m_root + "/dev/serial/by-id";
    m_paths.byPathDir = m_root + "/dev/serial/by-path";
    fs::create_directories(m_paths.byIdDir);
    fs::create_directories(m_paths.byPathDir);
    fs::create_directories(m_root + "/links");

    // The ids lie in the USB device's directory, 1-2, while the class link leads to ttyUSB0 two
    // levels below it, inside the interface 1-2:1.0. usbInfo has to get past the interface to
    // reach them.
    const fs::path usbDev = m_root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const fs::path tty = usbDev / "1-2:1.0/ttyUSB0/tty/ttyUSB0";
    fs::create_directories(tty);
    // The values end in a newline, as in sysfs; the tests expect them without it.
    write(usbDev / "idVendor", "0403\n");
    write(usbDev / "idProduct", "6001\n");
    write(usbDev / "manufacturer", "FTDI\n");
    write(usbDev / "product", "FT232R USB UART\n");
    write(usbDev / "serial", "A50285BI\n");
    // The interface has ids of its own kind only (bInterfaceClass): not the device.
    write(usbDev / "1-2:1.0/bInterfaceClass", "ff\n");
    fs::create_directories(m_paths.sysfs + "/class/tty/ttyUSB0");
    fs::create_symlink(usbDev / "1-2:1.0/ttyUSB0", m_paths.sysfs + "/class/tty/ttyUSB0/device");

    const fs::path platformDev = m_root + "/sys/devices/platform/serial8250/tty/ttyS0";
    fs::create_directories(platformDev);
    fs::create_directories(m_paths.sysfs + "/class/tty/ttyS0");
    fs::create_symlink(platformDev, m_paths.sysfs + "/class/tty/ttyS0/device");
    write(m_paths.sysfs + "/class/tty/ttyS0/type", "4\n");  // a 16550A
    // A number the kernel reserved with no UART found behind it.
    fs::create_directories(m_paths.sysfs + "/class/tty/ttyS1");
    write(m_paths.sysfs + "/class/tty/ttyS1/type", "0\n");

    fs::create_directories(m_root + "/dev");
    // Empty ordinary files are enough to stand for the device nodes, since the ports are described
    // without being opened.
    write(m_root + "/dev/ttyUSB0", "");
    write(m_root + "/dev/ttyS0", "");
    write(m_root + "/dev/ttyS1", "");
    write(m_root + "/dev/pts5", "");
    // A relative link counts from the directory that holds it: two steps up from dev/serial/by-id
    // is dev. The com4 link below is absolute, and com6 leads to a name that is never made, as
    // after unplugging.
    fs::create_symlink("../../ttyUSB0",
                       m_paths.byIdDir + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink(m_root + "/dev/ttyUSB0", m_root + "/links/com4");
    fs::create_symlink(m_root + "/dev/unplugged", m_root + "/links/com6");
  }
  // One of a row of identical adapters without serial numbers behind a hub:
  // only the ports they hang on tell them apart.
  std::string addHubAdapter(int tty, const std::string& hubPort) {
    const std::string name = "ttyUSB" + std::to_string(tty);
    // With hubPort 2 the device is 1-1.4.2 and its interface 1-1.4.2:1.0. No serial, manufacturer
    // or product is written below, so two such adapters differ only in the names of directories
    // and links.
    const std::string location = "1-1.4." + hubPort + ":1.0";
    const fs::path usbDev =
        m_root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4." + hubPort;
    fs::create_directories(usbDev / location / name / "tty" / name);
    write(usbDev / "idVendor", "1a86\n");
    write(usbDev / "idProduct", "7523\n");
    fs::create_directories(m_paths.sysfs + "/class/tty/" + name);
    fs::create_symlink(usbDev / location / name, m_paths.sysfs + "/class/tty/" + name + "/device");
    write(m_root + "/dev/" + name, "");
    fs::create_symlink("../../" + name,
                       m_paths.byPathDir + "/pci-0000:00:14.0-usb-0:1.4." + hubPort + ":1.0-port0");
    return location;
  }

  // The stream creates no directories and a failed write goes unreported, so the parent directory
  // has to exist before the call.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  velorn::testing::TempDir m_tmp{"velorn-sysfs"};
  // Members are initialised in the order they are declared, so m_tmp has to stay above m_root,
  // which reads its path.
  const std::string m_root = m_tmp.path().string();
  SysPaths m_paths;
};

TEST_F(FakeSysfs, UsbAdapterIsFoundThroughTheLinkTheMapHolds) {
  // The name com4 has no entry in this sysfs: the link has to be resolved to dev/ttyUSB0 before
  // ttyUSB0 can be looked up under class/tty.
  const auto info = usbInfo(m_root + "/links/com4", m_paths);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vid, "0403");
  EXPECT_EQ(info->pid, "6001");
  EXPECT_EQ(info->manufacturer, "FTDI");
  EXPECT_EQ(info->product, "FT232R USB UART");
  EXPECT_EQ(info->serial, "A50285BI");
  EXPECT_EQ(info->byId, m_paths.byIdDir + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(info->location, "1-2:1.0");
}

TEST_F(FakeSysfs, IdenticalAdaptersAreToldApartByWhereTheyArePlugged) {
  const std::string first = addHubAdapter(1, "2"), second = addHubAdapter(2, "3");
  const auto ports =
      describeComMap({{1, m_root + "/dev/ttyUSB1"}, {2, m_root + "/dev/ttyUSB2"}}, m_paths);
  ASSERT_EQ(ports.size(), 2u);
  ASSERT_TRUE(ports[0].usb && ports[1].usb);
  // Equal serials leave location and byPath to tell the two apart; the hub port is the last number
  // in 1-1.4.2 and 1-1.4.3.
  EXPECT_EQ(ports[0].usb->serial, ports[1].usb->serial);
  EXPECT_EQ(ports[0].usb->location, "1-1.4.2:1.0");
  EXPECT_EQ(ports[1].usb->location, "1-1.4.3:1.0");
  EXPECT_EQ(ports[0].byPath, m_paths.byPathDir + "/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0");
  EXPECT_EQ(ports[1].byPath, m_paths.byPathDir + "/pci-0000:00:14.0-usb-0:1.4.3:1.0-port0");
}

TEST_F(FakeSysfs, OnBoardPortsPtysAndMissingPathsHaveNoUsbDetails) {
  // Each lacks something else: ttyS0 has a device link but no directory above it with USB ids,
  // pts5 has no sysfs entry, and gone does not exist.
  EXPECT_FALSE(usbInfo(m_root + "/dev/ttyS0", m_paths));
  EXPECT_FALSE(usbInfo(m_root + "/dev/pts5", m_paths));
  EXPECT_FALSE(usbInfo(m_root + "/dev/gone", m_paths));
}

TEST_F(FakeSysfs, EachMapEntryIsDescribedWithoutBeingOpened) {
  const std::vector<ComEntry> map{{1, m_root + "/dev/ttyS0"},
                                  {2, m_root + "/dev/ttyS1"},
                                  {4, m_root + "/links/com4"},
                                  {6, m_root + "/links/com6"}};
  const auto ports = describeComMap(map, m_paths);
  ASSERT_EQ(ports.size(), 4u);
  struct Expect {
    int number;
    bool exists, noHardware, usb;
  };
  // ttyS1 has its device file, so it exists, but its UART type 0 marks it as without hardware.
  // com6 leads nowhere: it is still listed, as not existing, and is not called without hardware.
  const Expect expected[] = {{1, true, false, false},
                             {2, true, true, false},
                             {4, true, false, true},
                             {6, false, false, false}};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i].number);
    EXPECT_EQ(ports[i].number, expected[i].number);
    EXPECT_EQ(ports[i].device, map[i].path);
    EXPECT_EQ(ports[i].openName, L"\\\\.\\COM" + std::to_wstring(expected[i].number));
    EXPECT_EQ(ports[i].exists, expected[i].exists);
    EXPECT_EQ(ports[i].noHardware, expected[i].noHardware);
    EXPECT_EQ(ports[i].usb.has_value(), expected[i].usb);
    EXPECT_TRUE(ports[i].friendlyName.empty());
  }
}

}  // namespace

TEST(SysPathsFromEnv, ASimulatedSysfsCountsOnlyBesideASimulatedComDir) {
  struct Case {
    const char* comDir;
    const char* sysRoot;
    const char* sysfs;
  };
  // The machine's own ports are described by the machine's own sysfs, whatever is set.
  const Case cases[] = {
      {"/tmp/b", "/tmp/b/usb", "/tmp/b/usb/sys"},
      {nullptr, "/tmp/b/usb", "/sys"},
      {"", "/tmp/b/usb", "/sys"},
      {"/tmp/b", "", "/sys"},
      {"/tmp/b", nullptr, "/sys"},
  };
  // Whatever this process had set stays as it was.
  auto saved = [](const char* name) -> std::optional<std::string> {
    // Copied into a string, since the pointer from getenv may not stay valid once setenv or
    // unsetenv is called.
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto comDir = saved("VELORN_COM_DIR"), sysRoot = saved("VELORN_SYS_ROOT");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.comDir ? c.comDir : "(unset)") + " " +
                 (c.sysRoot ? c.sysRoot : "(unset)"));
    // A null row removes the variable and an empty one sets it to nothing; both have to count as
    // not given. sysPathsFromEnv reads the environment, so this comes before the call.
    c.comDir ? ::setenv("VELORN_COM_DIR", c.comDir, 1) : ::unsetenv("VELORN_COM_DIR");
    c.sysRoot ? ::setenv("VELORN_SYS_ROOT", c.sysRoot, 1) : ::unsetenv("VELORN_SYS_ROOT");
    const SysPaths paths = sysPathsFromEnv();
    EXPECT_EQ(paths.sysfs, c.sysfs);
    EXPECT_EQ(paths.byIdDir,
              std::string(c.sysfs) == "/sys" ? "/dev/serial/by-id" : "/tmp/b/usb/dev/serial/by-id");
  }
  // The checks in the loop are EXPECTs, which do not leave the test, so this is reached even after
  // a failed row. A variable that was unset is removed again and not left empty.
  comDir ? ::setenv("VELORN_COM_DIR", comDir->c_str(), 1) : ::unsetenv("VELORN_COM_DIR");
  sysRoot ? ::setenv("VELORN_SYS_ROOT", sysRoot->c_str(), 1) : ::unsetenv("VELORN_SYS_ROOT");
}
