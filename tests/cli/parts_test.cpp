// The scanner's pure parts: list parsing, terminal escaping.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/found.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/text.h"
#include "serial/vxcomport.h"
#include "velorn_cli_version.h"

using namespace velorn::cli;
namespace fs = std::filesystem;

namespace {

// In "1-3,2,7" the 2 comes both from the range and on its own and is kept once. Spaces around an
// item are ignored, "4-4" is a range of one, and the result is sorted whatever the order given.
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

// Unlike port numbers, rates are not sorted, because the order given is the order in which they
// are tried. Commas are the only separator, and a sign is refused even before a valid number.
TEST(BaudList, KeepsTheOrderGiven) {
  EXPECT_EQ(parseBaudList("115200,9600,300"), (std::vector<int>{115200, 9600, 300}));
  EXPECT_THROW(parseBaudList("9600 19200"), UsageError);
  EXPECT_THROW(parseBaudList("+9600"), UsageError);
}

// A closing question mark is dropped, so "*IDN" and "*IDN?" name the same query. Arguments arrive
// as UTF-8 and are turned into single Windows-1252 bytes: C2 B5 becomes B5. A character without
// such a byte, or a line end inside the query, is a usage error.
TEST(Query, TakesTheMnemonicInTheAnsiCodePage) {
  EXPECT_EQ(parseQuery("*IDN?"), "*IDN");
  EXPECT_EQ(parseQuery("MEAS:VOLT"), "MEAS:VOLT");
  EXPECT_EQ(parseQuery("\xC2\xB5V"), "\xB5V");           // micro sign is in Windows-1252
  EXPECT_THROW(parseQuery("\xE2\x88\x9A"), UsageError);  // square root is not
  EXPECT_THROW(parseQuery("A\rB"), UsageError);
}

TEST(Terminator, EverySpellingGivesItsBytes) {
  struct Case {
    const char* spelling;
    std::string bytes;
  };
  // Three notations are accepted: backslash escapes, the names CR, LF and CRLF in either case, and
  // '#' codes in decimal or, after '$', in hex. A '#' code counts characters, not bytes: 8364 is
  // U+20AC, which the code page stores as 80. Since '#' starts a code, a literal one is written
  // "\x23".
  for (const Case& c :
       {Case{"\\r", "\r"}, Case{"\\n", "\n"}, Case{"\\r\\n", "\r\n"}, Case{"CR", "\r"},
        Case{"LF", "\n"}, Case{"CRLF", "\r\n"}, Case{"crlf", "\r\n"}, Case{"#13", "\r"},
        Case{"#13#10", "\r\n"}, Case{"#$0A", "\n"}, Case{"OK#13", "OK\r"},
        Case{"#8364", "\x80"},  // the euro sign's byte
        Case{">", ">"}, Case{"\\x03", "\x03"}, Case{"\\x23\\r", "#\r"}}) {
    SCOPED_TRACE(c.spelling);
    EXPECT_EQ(parseTerminatorBytes(c.spelling), c.bytes);
    // The scan is handed these bytes as they are.
    std::string name = "velorn-scan", option = "--terminator", spelling = c.spelling;
    // parseCommandLine takes writable char pointers, hence the named strings above. The closing
    // null is not counted in the 3.
    char* argv[] = {name.data(), option.data(), spelling.data(), nullptr};
    std::ostringstream out, err;
    const ParseOutcome parsed = parseCommandLine(3, argv, out, err);
    // Stops here if parsing failed, because the next line dereferences the options.
    ASSERT_TRUE(parsed.options) << err.str();
    EXPECT_EQ(parsed.options->scan.terminator, c.bytes);
  }
}

TEST(Terminator, AnythingElseIsAUsageErrorThatSaysWhy) {
  struct Case {
    const char* spelling;
    const char* because;
  };
  // Everything from one '#' to the next must be a number, so "#13OK" fails although "OK#13" is
  // fine, and "##13" fails at its first '#', which has nothing behind it. 256 is a valid number
  // but lies in a gap between the code page's characters, so it gets a different message from -1.
  for (const Case& c :
       {Case{"", "empty"}, Case{"#", "'#' without a code"}, Case{"#13#", "'#' without a code"},
        Case{"##13", "'#' without a code"}, Case{"#256", "no Windows-1252 character"},
        Case{"#-1", "out of range"}, Case{"#$FFFFFFFF", "'#$FFFFFFFF'"}, Case{"#$", "not a number"},
        Case{"a#b", "not a number"}, Case{"#13OK", "not a number"}, Case{"\\q", "unknown escape"},
        Case{"\\x", "without hex digits"}}) {
    SCOPED_TRACE(c.spelling);
    // Caught by hand rather than with EXPECT_THROW because the message is checked too. Reaching
    // ADD_FAILURE means the spelling was accepted.
    try {
      parseTerminatorBytes(c.spelling);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      const std::string what = e.what();
      // rfind with start position 0 can match only at the beginning, so this checks that the
      // message opens with the option's name.
      EXPECT_EQ(what.rfind("--terminator: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.because), std::string::npos) << what;
    }
  }
}

// What each way of giving a frame hands the scan, and its one spelling.
TEST(Frame, EverySpellingGivesItsBitsAndOneName) {
  struct Case {
    std::vector<std::string> args;
    Frame frame;
    const char* name;
  };
  // --frame takes its letter in either case, while the separate options each replace one part of
  // the default: --stop-bits 2 alone turns 8N1 into 8N2. Both routes must end in the same three
  // values and the same name.
  const Case cases[] = {
      {{}, {8, parNone, sbOne}, "8N1"},
      {{"--frame", "7E1"}, {7, parEven, sbOne}, "7E1"},
      {{"--frame", "7o2"}, {7, parOdd, sbTwo}, "7O2"},
      {{"--frame", "8M1"}, {8, parMark, sbOne}, "8M1"},
      {{"--frame", "6S1"}, {6, parSpace, sbOne}, "6S1"},
      {{"--frame", "5N1.5"}, {5, parNone, sbOneAndHalf}, "5N1.5"},
      {{"--frame", "5E1"}, {5, parEven, sbOne}, "5E1"},
      {{"--data-bits", "7", "--parity", "even"}, {7, parEven, sbOne}, "7E1"},
      {{"--stop-bits", "2"}, {8, parNone, sbTwo}, "8N2"},
      {{"--data-bits", "5", "--stop-bits", "1.5", "--parity", "space"},
       {5, parSpace, sbOneAndHalf},
       "5S1.5"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"velorn-scan"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& w : words) shown += w + " ";
    SCOPED_TRACE(shown);
    std::vector<char*> argv;
    // These pointers lead into the strings owned by words, so words must not grow or change from
    // here until parsing is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    const ParseOutcome parsed = parseCommandLine(int(words.size()), argv.data(), out, err);
    ASSERT_TRUE(parsed.options) << err.str();
    const velorn::ScanOptions& s = parsed.options->scan;
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ((Frame{s.dataBits, s.parity, s.stopBits}), c.frame);
    EXPECT_EQ(parsed.options->frameName, c.name);
    // The name is checked twice: as stored by the parser above, and here as built directly from
    // the three values.
    EXPECT_EQ(frameName(c.frame), c.name);
  }
}

TEST(Frame, AFrameNoLineCarriesIsAUsageErrorThatSaysWhy) {
  struct Case {
    const char* text;
    const char* because;
  };
  // There are two kinds of refusal. Text without the shape digit, parity letter, stop bits is "no
  // frame"; that covers "78E1" with its two digits and "8N1.0", since only 1, 1.5 and 2 are stop
  // bits. Text of the right shape with an impossible value gets a message naming it: 4 or 9 data
  // bits, 1.5 stop bits without 5 data bits, or 2 stop bits with them.
  for (const Case& c :
       {Case{"", "no frame"}, Case{"8N", "no frame"}, Case{"8X1", "no frame"},
        Case{"8N3", "no frame"}, Case{"8N1.0", "no frame"}, Case{"N81", "no frame"},
        Case{"78E1", "no frame"}, Case{"4N1", "5, 6, 7 or 8, got 4"},
        Case{"9N1", "5, 6, 7 or 8, got 9"}, Case{"8N1.5", "5 data bits only, not 8"},
        Case{"7E1.5", "5 data bits only, not 7"}, Case{"5N2", "2 stop bits do not go with 5"}}) {
    SCOPED_TRACE(c.text);
    try {
      parseFrame(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.because), std::string::npos) << e.what();
    }
  }
}

TEST(Send, CEscapesGiveAnyBytes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // The expected strings with a zero byte are built with an explicit length, since a plain literal
  // would end at the zero. One hex digit is enough, so "\x7" is 07, and octal works too: "\101" is
  // 65, the letter A. Text outside the escapes goes through the same code page as a query.
  for (const Case& c : {Case{"*IDN?\\r\\n", "*IDN?\r\n"}, Case{"ID?\\n", "ID?\n"},
                        Case{"\\x00\\xff\\x7", std::string("\0\xff\x07", 3)},
                        Case{"\\0\\101\\\\\\\"", std::string("\0A\\\"", 4)},
                        Case{"\xC2\xB5V\\t", "\xB5V\t"}, Case{"\\e[0m", "\x1b[0m"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSend(c.text), c.bytes);
  }
  for (const char* bad : {"", "abc\\", "\\xg", "\\400", "\\u20AC", "\xE2\x88\x9A"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseSend(bad), UsageError);
  }
}

TEST(FitToWidth, CutsLongLinesToTheScreenWithAMarker) {
  // Width 0 means no limit.
  EXPECT_EQ(fitToWidth("abcdef", 0), "abcdef");
  EXPECT_EQ(fitToWidth("abcdef", 6), "abcdef");
  // The marker takes one of the columns: seven characters at width 6 leave five and the marker,
  // while the six above fit exactly and stay whole.
  EXPECT_EQ(fitToWidth("abcdefg", 6), "abcde\xE2\x80\xA6");
  // Width counts characters, not bytes. Each micro sign is two bytes, and at width 3 two whole
  // signs are kept before the marker.
  EXPECT_EQ(fitToWidth("\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5", 3), "\xC2\xB5\xC2\xB5\xE2\x80\xA6");
}

// A cell that starts with '=', '+', '-' or '@' gets an apostrophe in front, unless a sign is
// followed by a plain number to the very end. So "-5" stays a number, "-2+3..." does not, and "-."
// has no digit and is quoted. "=5" and "@5" are quoted although digits follow. The same characters
// further inside, as in "a=b", change nothing.
TEST(SpreadsheetSafe, FormulasBecomeTextAndNumbersStayNumbers) {
  struct Case {
    const char* cell;
    const char* written;
  } cases[] = {
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
      {"+1+2", "'+1+2"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-", "'-"},
      {"=5", "'=5"},
      {"@5", "'@5"},
      {"-.", "'-."},
      {"-5", "-5"},
      {"+3.25", "+3.25"},
      {"-0.5", "-0.5"},
      {"ACME,X1", "ACME,X1"},
      {"", ""},
      {"a=b", "a=b"},
      {"'quoted", "'quoted"},
  };
  for (const auto& c : cases) EXPECT_EQ(spreadsheetSafe(c.cell), c.written) << c.cell;
}

// What --list writes for @p entries, in @p format.
std::string written(const std::vector<ListEntry>& entries, Format format) {
  // A temporary file, not open_memstream: this test is built for Windows too.
  std::FILE* f = std::tmpfile();
  // The returned text matches no expected output, so the calling test fails and shows the reason.
  if (!f) return "tmpfile failed";
  Output out(f);
  const auto sink = makeListSink(format, out);
  for (const auto& e : entries) sink->entry(e);
  // Called for an empty list as well, which is how the JSON still gets its closing brackets when
  // there are no entries.
  sink->finish();
  // Standard C requires a flush or a repositioning between writing and reading the same stream.
  // This does both, and reading then starts at the first byte.
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(List, AUsbAdapterShowsWhereItIsPluggedAndItsByPathLink) {
  ListEntry e;
  e.port.number = 3;
  e.port.device = "/dev/ttyUSB2";
  e.port.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0";
  // The strings are vendor id, product id, manufacturer, product, serial, by-id link and location.
  // Here manufacturer, serial and link are empty, and the text line leaves them out without a gap.
  e.port.usb = VxUsbInfo{"1a86", "7523", "", "USB Serial", "", "", "1-1.4.2:1.0"};
  EXPECT_EQ(written({e}, Format::Text),
            "COM3  /dev/ttyUSB2  present\n"
            "      USB 1a86:7523  USB Serial  at 1-1.4.2:1.0\n"
            "      /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0\n");
  const std::string json = written({e}, Format::Json);
  EXPECT_NE(json.find("\"location\": \"1-1.4.2:1.0\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"byPath\": \"" + e.port.byPath + "\""), std::string::npos) << json;
}

// A list of every kind of entry, a --check list and an empty one, in each format.
TEST(List, EachFormatWritesEveryFactOfEveryEntry) {
  // Three states of a port that was listed but not opened: noHardware gives "no hardware", exists
  // set to false gives "missing", and an entry with neither set is "present".
  ListEntry dummy, adapter, gone;
  dummy.port.number = 1;
  dummy.port.device = "/dev/ttyS0";
  dummy.port.noHardware = true;
  adapter.port.number = 3;
  adapter.port.device = "/dev/ttyUSB2";
  adapter.port.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0";
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  adapter.port.usb =
      VxUsbInfo{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", byId, "1-1.4.2:1.0"};
  gone.port.number = 9;
  gone.port.device = "/dev/ttyACM0";
  gone.port.exists = false;
  gone.port.friendlyName = "Modem, \"Line\" 2";
  gone.port.named = "/dev/serial/by-id/usb-x";
  // Setting opens marks an entry as checked. Only then does the JSON contain "opens" and the error
  // fields, which are null for a port that did open.
  ListEntry opens, held;
  opens.port.number = 2;
  opens.port.device = "/dev/ttyUSB0";
  opens.opens = true;
  held.port.number = 4;
  held.port.device = "/dev/ttyUSB1";
  held.port.usb = VxUsbInfo{"1a86", "7523", "", "USB Serial", "", "", "1-2:1.0"};
  held.opens = false;
  held.failure.code = ERROR_SHARING_VIOLATION;
  held.failure.reason = "held by x\x1b[2Jy (pid 42)";
  // Device servers: one speaking RFC 2217, one raw behind an rfc2217:// URL, one refusing.
  ListEntry rfc, raw, refusing;
  rfc.network = velorn::NetAddress{velorn::NetProtocol::Rfc2217, "127.0.0.1", 7001};
  rfc.probe = velorn::NetProbe{true, {}, true, true, "ser2net 4.3"};
  raw.network = velorn::NetAddress{velorn::NetProtocol::Rfc2217, "127.0.0.1", 7002};
  raw.probe = velorn::NetProbe{true, {}, false, false, ""};
  refusing.network = velorn::NetAddress{velorn::NetProtocol::Raw, "127.0.0.1", 9};
  // A default probe has not connected, so what the server speaks stays unknown and is null in the
  // JSON rather than false.
  refusing.probe = velorn::NetProbe{};
  refusing.probe->failure = {ERROR_CONNECTION_REFUSED, 111, "Connection refused",
                             "connection refused by 127.0.0.1:9"};
  // Loops over pointers so that the entries themselves are changed. It has to run before the
  // vectors below are filled, because they hold copies.
  for (ListEntry* e : {&rfc, &raw, &refusing}) {
    e->opens = e->probe->connects;
    e->failure = e->probe->failure;
  }
  const std::vector<ListEntry> listed{dummy, adapter, gone}, checked{opens, held}, none,
      servers{rfc, raw, refusing};
  // Ends right after the opening bracket, so the expected text can go on either with a line break
  // and entries or, for an empty list, with "]" at once.
  const std::string head = "{\n  \"program\": \"velorn-scan\",\n  \"version\": \"" +
                           std::string(VELORN_CLI_VERSION) + "\",\n  \"ports\": [";
  // Every row has these 21 columns whatever the entry is, with unused ones left empty. The error
  // number appears twice, under error and win32_error; the first literal breaks off inside the
  // latter name and the next one completes it.
  const std::string csvHead =
      "com,device,status,error,reason,usb_vid,usb_pid,usb_manufacturer,usb_product,usb_serial,"
      "usb_by_id,usb_location,by_path,named,friendly_name,url,protocol,speaks,signature,win32_"
      "error,"
      "win32_error_name\n";
  struct Case {
    // A reference, so the four vectors above have to outlive the table.
    const std::vector<ListEntry>& entries;
    Format format;
    std::string text;
  };
  // The raw literals are compared byte for byte, leading spaces included. In the JSON ones the
  // line break straight after the opening delimiter belongs to the text and follows the bracket
  // that ends head. CSV encloses a cell in quotes when it holds a comma or a quote and doubles the
  // inner quotes, as in the friendly name of COM9.
  const Case cases[] = {
      {listed, Format::Text, R"--(COM1  /dev/ttyS0  no hardware
COM3  /dev/ttyUSB2  present
      USB 0403:6001  FTDI  FT232R USB UART  serial A50285BI  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  at 1-1.4.2:1.0
      /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0
COM9  /dev/ttyACM0  missing  Modem, "Line" 2
      named /dev/serial/by-id/usb-x
)--"},
      {listed, Format::Json, head + R"--(
    {
      "com": 1,
      "device": "/dev/ttyS0",
      "status": "no hardware"
    },
    {
      "com": 3,
      "device": "/dev/ttyUSB2",
      "usb": {
        "vid": "0403",
        "pid": "6001",
        "manufacturer": "FTDI",
        "product": "FT232R USB UART",
        "serial": "A50285BI",
        "byId": "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "location": "1-1.4.2:1.0"
      },
      "byPath": "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0",
      "status": "present"
    },
    {
      "com": 9,
      "device": "/dev/ttyACM0",
      "friendlyName": "Modem, \"Line\" 2",
      "named": "/dev/serial/by-id/usb-x",
      "status": "missing"
    }
  ]
}
)--"},
      {listed, Format::Csv, csvHead + R"--(1,/dev/ttyS0,no hardware,,,,,,,,,,,,,,,,,,
3,/dev/ttyUSB2,present,,,0403,6001,FTDI,FT232R USB UART,A50285BI,/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0,1-1.4.2:1.0,/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0,,,,,,,,
9,/dev/ttyACM0,missing,,,,,,,,,,,/dev/serial/by-id/usb-x,"Modem, ""Line"" 2",,,,,,
)--"},
      {checked, Format::Text, R"--(COM2  /dev/ttyUSB0  opens
COM4  /dev/ttyUSB1  busy (held by x\x1B[2Jy (pid 42))
      USB 1a86:7523  USB Serial  at 1-2:1.0
)--"},
      {checked, Format::Json, head + R"--(
    {
      "com": 2,
      "device": "/dev/ttyUSB0",
      "opens": true,
      "status": "opens",
      "error": null,
      "win32Error": null,
      "win32ErrorName": null,
      "reason": null
    },
    {
      "com": 4,
      "device": "/dev/ttyUSB1",
      "usb": {
        "vid": "1a86",
        "pid": "7523",
        "manufacturer": "",
        "product": "USB Serial",
        "serial": "",
        "byId": "",
        "location": "1-2:1.0"
      },
      "opens": false,
      "status": "busy",
      "error": 32,
      "win32Error": 32,
      "win32ErrorName": "ERROR_SHARING_VIOLATION",
      "reason": "held by x\u001b[2Jy (pid 42)"
    }
  ]
}
)--"},
      {checked, Format::Csv, csvHead + R"--(2,/dev/ttyUSB0,opens,,,,,,,,,,,,,,,,,,
4,/dev/ttyUSB1,busy,32,held by x\x1B[2Jy (pid 42),1a86,7523,,USB Serial,,,1-2:1.0,,,,,,,,32,ERROR_SHARING_VIOLATION
)--"},
      {servers, Format::Text, R"--(rfc2217://127.0.0.1:7001  connects  rfc2217  ser2net 4.3
rfc2217://127.0.0.1:7002  connects  raw
      the server speaks raw: scan it as tcp://127.0.0.1:7002
tcp://127.0.0.1:9  refused (connection refused by 127.0.0.1:9)
)--"},
      {servers, Format::Json, head + R"--(
    {
      "com": null,
      "device": null,
      "network": {
        "protocol": "rfc2217",
        "host": "127.0.0.1",
        "port": 7001,
        "url": "rfc2217://127.0.0.1:7001",
        "speaks": "rfc2217",
        "comPortOption": true,
        "signature": "ser2net 4.3"
      },
      "opens": true,
      "status": "connects",
      "error": null,
      "win32Error": null,
      "win32ErrorName": null,
      "reason": null
    },
    {
      "com": null,
      "device": null,
      "network": {
        "protocol": "rfc2217",
        "host": "127.0.0.1",
        "port": 7002,
        "url": "rfc2217://127.0.0.1:7002",
        "speaks": "raw",
        "comPortOption": false,
        "signature": null
      },
      "opens": true,
      "status": "connects",
      "error": null,
      "win32Error": null,
      "win32ErrorName": null,
      "reason": null
    },
    {
      "com": null,
      "device": null,
      "network": {
        "protocol": "raw",
        "host": "127.0.0.1",
        "port": 9,
        "url": "tcp://127.0.0.1:9",
        "speaks": null,
        "comPortOption": null,
        "signature": null
      },
      "opens": false,
      "status": "refused",
      "error": 1225,
      "win32Error": 1225,
      "win32ErrorName": "ERROR_CONNECTION_REFUSED",
      "reason": "connection refused by 127.0.0.1:9"
    }
  ]
}
)--"},
      {servers, Format::Csv,
       csvHead + R"--(,,connects,,,,,,,,,,,,,rfc2217://127.0.0.1:7001,rfc2217,rfc2217,ser2net 4.3,,
,,connects,,,,,,,,,,,,,rfc2217://127.0.0.1:7002,rfc2217,raw,,,
,,refused,1225,connection refused by 127.0.0.1:9,,,,,,,,,,,tcp://127.0.0.1:9,raw,,,1225,ERROR_CONNECTION_REFUSED
)--"},
      {none, Format::Text, ""},
      {none, Format::Json, head + "]\n}\n"},
      {none, Format::Csv, csvHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << " of " << c.entries.size());
    EXPECT_EQ(written(c.entries, c.format), c.text);
  }
}

TEST(TerminalSafe, EscapesEveryControlAndKeepsText) {
  struct Case {
    std::u16string text;
    std::string shown;
  };
  // Each control character becomes \x and two upper-case hex digits, including tab and line ends,
  // so a reply stays on one line and cannot steer the terminal. Printable text is turned from
  // UTF-16 into UTF-8: U+00B5 becomes C2 B5. The string with a zero inside needs its length of 3
  // given, or it would end after the "a".
  for (const Case& c : {
           Case{u"ACME,X1 \u00B5V \u20AC", "ACME,X1 \xC2\xB5V \xE2\x82\xAC"},
           Case{u"a\tb", "a\\x09b"}, Case{std::u16string(u"a\0b", 3), "a\\x00b"},
           Case{u"\x1b[31mred\r\n", "\\x1B[31mred\\x0D\\x0A"}, Case{u"del\x7f", "del\\x7F"},
           Case{u"c1\u009b2J", "c1\\x9B2J"},  // a one-character CSI some terminals obey
       }) {
    EXPECT_EQ(terminalSafe(c.text), c.shown);
  }
}

}  // namespace

namespace {

// Runs the real command-line parser on a list of words and hands back what it wrote to the error
// stream, replacing the earlier content of errors. The words live only as long as this call, so
// the outcome must not keep pointers into them.
ParseOutcome parseArgs(std::vector<std::string> args, std::string& errors) {
  // Has to come before the pointers are collected, because inserting moves the strings.
  args.insert(args.begin(), "velorn-scan");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  ParseOutcome parsed = parseCommandLine(int(args.size()), argv.data(), out, err);
  errors = err.str();
  return parsed;
}

TEST(NetworkTargets, PortsAndTargetFilesNameDeviceServerPorts) {
  const fs::path file = fs::path(::testing::TempDir()) / "velorn-rack.txt";
  // Written in binary so that the doubled carriage return reaches the parser unchanged on every
  // platform. The file mixes a comment line, a blank line, a comment after a target, leading
  // spaces and both line endings, and none of these may end up in a target.
  std::ofstream(file, std::ios::binary) << "# rack 1\n\nrfc2217://rack1:7001-7003  # three ports\n"
                                           "  tcp://[::1]:4001\r\r\nsocket://box:4002\n";
  std::string errors;
  const ParseOutcome parsed = parseArgs({"--port", "rfc2217://127.0.0.1:2217", "--targets",
                                         file.string(), "--connect-timeout", "250"},
                                        errors);
  // Removed before the first assertion, so that a failure does not leave the file behind.
  fs::remove(file);
  ASSERT_TRUE(parsed.options) << errors;
  CliOptions o = *parsed.options;
  std::vector<std::string> urls;
  for (const auto& a : o.network) urls.push_back(a.url());
  EXPECT_EQ(urls, (std::vector<std::string>{"rfc2217://127.0.0.1:2217", "rfc2217://rack1:7001",
                                            "rfc2217://rack1:7002", "rfc2217://rack1:7003",
                                            "tcp://[::1]:4001", "tcp://box:4002"}));
  EXPECT_EQ(o.scan.connectTimeout, 250u);
  // Named alone, only they are scanned; with --ports too, after the COM ports.
  EXPECT_TRUE(o.scan.ports.empty());
  const ParseOutcome both = parseArgs({"--ports", "3", "--port", "tcp://h:1"}, errors);
  ASSERT_TRUE(both.options) << errors;
  o = *both.options;
  // Gives each network target a port number of its own, counted from kFirstNetworkPort, and
  // appends it to the ports. The scan can then treat COM ports and device servers as one list, and
  // networkTarget() leads from such a number back to the address.
  o.scan.addNetwork(o.network);
  EXPECT_EQ(o.scan.ports, (std::vector<int>{3, velorn::ScanOptions::kFirstNetworkPort}));
  ASSERT_NE(o.scan.networkTarget(o.scan.ports[1]), nullptr);
  EXPECT_EQ(o.scan.networkTarget(o.scan.ports[1])->url(), "tcp://h:1");
  // An ordinary COM number has no address, and null is how a caller tells the two kinds apart.
  EXPECT_EQ(o.scan.networkTarget(3), nullptr);
}

TEST(NetworkTargets, ABadTargetIsAUsageErrorThatSaysWhereAndWhy) {
  const fs::path file = fs::path(::testing::TempDir()) / "velorn-bad-rack.txt";
  // The bad range is on the third line. The message must say 3, so comment lines count as well.
  std::ofstream(file) << "rfc2217://rack1:7001\n# fine so far\nrfc2217://rack1:7010-7001\n";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // An error in an argument names the option and quotes the target; one in a file gives the line
  // number too. The last row has a valid target, so the refusal can only be due to the timeout of
  // 0.
  const Case cases[] = {
      {{"--port", "rack1:7001"}, "--port: 'rack1:7001' is no network port"},
      {{"--port", "tcp://h:99999"}, "--port: 'tcp://h:99999': a TCP port is a number"},
      {{"--targets", file.string()}, ":3: 'rfc2217://rack1:7010-7001': the range runs backwards"},
      {{"--targets", "/nonexistent/rack.txt"}, "--targets: cannot read"},
      {{"--port", "tcp://h:1", "--connect-timeout", "0"}, "--connect-timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string errors;
    const ParseOutcome parsed = parseArgs(c.args, errors);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitCode, kExitUsage);
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
  }
  // Removed only after the loop, because the third case reads it.
  fs::remove(file);
}

}  // namespace

namespace {

// What a script is handed back must name the same bytes, whatever they are.
TEST(ScriptText, PythonLiteralsAndShellQuotesKeepEveryByte) {
  struct Case {
    std::string in, python, shell;
  };
  const std::vector<Case> cases = {
      {"ASRL/dev/ttyUSB0::INSTR", "\"ASRL/dev/ttyUSB0::INSTR\"", "'ASRL/dev/ttyUSB0::INSTR'"},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "'a\"b\\c'"},
      {"it's", "\"it's\"", "'it'\\''s'"},
      {"\r\n\t\x1b\x7f", "\"\\r\\n\\t\\x1b\\x7f\"", "'\r\n\t\x1b\x7f'"},
      {"Grü\xc3\x9f", "\"Grü\xc3\x9f\"", "'Grü\xc3\x9f'"},
      // A byte that is no UTF-8 is the surrogate Python's file names use for it.
      {"/dev/x\xff", "\"/dev/x\\udcff\"", "'/dev/x\xff'"},
      {"$(rm -rf /)`x`", "\"$(rm -rf /)`x`\"", "'$(rm -rf /)`x`'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velorn::cli::pythonString(c.in), c.python) << c.in;
    EXPECT_EQ(velorn::cli::shellQuoted(c.in), c.shell) << c.in;
  }
}

}  // namespace
