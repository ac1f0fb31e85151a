// The scanner's pure parts: list parsing, terminal escaping, the sysfs walk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "cli/options.h"
#include "cli/report.h"
#include "cli/usbinfo.h"

using namespace velorn::cli;
namespace fs = std::filesystem;

namespace {

TEST(PortList, RangesAndListsBecomeAscendingUniqueNumbers) {
  struct Case {
    const char* text;
    std::vector<int> ports;
  };
  for (const Case& c : {Case{"33", {33}}, Case{"1-3,2,7", {1, 2, 3, 7}},
                        Case{" 5 , 1-2 ", {1, 2, 5}}, Case{"255", {255}}, Case{"4-4", {4}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePortList(c.text), c.ports);
  }
}

TEST(BaudList, KeepsTheOrderGiven) {
  EXPECT_EQ(parseBaudList("115200,9600,300"), (std::vector<int>{115200, 9600, 300}));
  EXPECT_THROW(parseBaudList("9600 19200"), UsageError);
  EXPECT_THROW(parseBaudList("+9600"), UsageError);
}

TEST(Query, TakesTheMnemonicInTheAnsiCodePage) {
  EXPECT_EQ(parseQuery("*IDN?"), "*IDN");
  EXPECT_EQ(parseQuery("MEAS:VOLT"), "MEAS:VOLT");
  EXPECT_EQ(parseQuery("\xC2\xB5V"), "\xB5V");           // micro sign is in Windows-1252
  EXPECT_THROW(parseQuery("\xE2\x88\x9A"), UsageError);  // square root is not
  EXPECT_THROW(parseQuery("A\rB"), UsageError);
}

TEST(Terminator, ReadableNotationPassesAndLiteralTextToo) {
  EXPECT_EQ(parseTerminator("#13#10"), "#13#10");
  EXPECT_EQ(parseTerminator("OK"), "OK");  // no '#': literal characters
  EXPECT_EQ(parseTerminator(""), "");
  EXPECT_EQ(parseTerminator("#"), "#");  // the component reads it as no terminator
  EXPECT_THROW(parseTerminator("#$"), UsageError);
  EXPECT_THROW(parseTerminator("a#b"), UsageError);
}

TEST(TerminalSafe, EscapesControlsButKeepsTabAndText) {
  struct Case {
    std::u16string text;
    std::string shown;
  };
  for (const Case& c : {
           Case{u"ACME,X1 \u00B5V \u20AC", "ACME,X1 \xC2\xB5V \xE2\x82\xAC"}, Case{u"a\tb", "a\tb"},
           Case{std::u16string(u"a\0b", 3), "a\\x00b"},
           Case{u"\x1b[31mred\r\n", "\\x1B[31mred\\x0D\\x0A"}, Case{u"del\x7f", "del\\x7F"},
           Case{u"c1\u009b2J", "c1\\x9B2J"},  // a one-character CSI some terminals obey
       }) {
    EXPECT_EQ(terminalSafe(c.text), c.shown);
  }
}

// A sysfs tree as Linux lays it out for a USB serial adapter and for an
// on-board port, with a by-id link.
class FakeSysfs : public ::testing::Test {
 protected:
  FakeSysfs() {
    char tmpl[] = "/tmp/velorn-sysfs-XXXXXX";
    m_root = ::mkdtemp(tmpl);
    m_paths.sysfs = m_root + "/sys";
    m_paths.byIdDir = m_root + "/dev/serial/by-id";
    fs::create_directories(m_paths.byIdDir);
    fs::create_directories(m_root + "/links");

    const fs::path usbDev = m_root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const fs::path tty = usbDev / "1-2:1.0/ttyUSB0/tty/ttyUSB0";
    fs::create_directories(tty);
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

    fs::create_directories(m_root + "/dev");
    write(m_root + "/dev/ttyUSB0", "");
    write(m_root + "/dev/ttyS0", "");
    write(m_root + "/dev/pts5", "");
    fs::create_symlink("../../ttyUSB0",
                       m_paths.byIdDir + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink(m_root + "/dev/ttyUSB0", m_root + "/links/com4");
  }
  ~FakeSysfs() override { fs::remove_all(m_root, m_ec); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  std::string m_root;
  SysPaths m_paths;
  std::error_code m_ec;
};

TEST_F(FakeSysfs, UsbAdapterIsFoundThroughTheLinkTheMapHolds) {
  const auto info = usbInfo(m_root + "/links/com4", m_paths);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vid, "0403");
  EXPECT_EQ(info->pid, "6001");
  EXPECT_EQ(info->manufacturer, "FTDI");
  EXPECT_EQ(info->product, "FT232R USB UART");
  EXPECT_EQ(info->serial, "A50285BI");
  EXPECT_EQ(info->byId, m_paths.byIdDir + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

TEST_F(FakeSysfs, OnBoardPortsPtysAndMissingPathsHaveNoUsbDetails) {
  EXPECT_FALSE(usbInfo(m_root + "/dev/ttyS0", m_paths));
  EXPECT_FALSE(usbInfo(m_root + "/dev/pts5", m_paths));
  EXPECT_FALSE(usbInfo(m_root + "/dev/gone", m_paths));
}

}  // namespace
