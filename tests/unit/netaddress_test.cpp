#include <gtest/gtest.h>

#include "net/address.h"

namespace velorn {
namespace {

TEST(NetAddressTest, TargetsAsUsersWriteThem) {
  struct Case {
    const char* text;
    NetProtocol protocol;
    const char* host;
    int first, count;
    const char* url;
  };
  const Case cases[] = {
      {"rfc2217://rack1:7001", NetProtocol::Rfc2217, "rack1", 7001, 1, "rfc2217://rack1:7001"},
      {"RFC2217://10.0.0.5:7001-7032", NetProtocol::Rfc2217, "10.0.0.5", 7001, 32,
       "rfc2217://10.0.0.5:7001"},
      {"tcp://127.0.0.1:4001/", NetProtocol::Raw, "127.0.0.1", 4001, 1, "tcp://127.0.0.1:4001"},
      {"socket://box.lab:4001", NetProtocol::Raw, "box.lab", 4001, 1, "tcp://box.lab:4001"},
      {"rfc2217://[::1]:2217", NetProtocol::Rfc2217, "::1", 2217, 1, "rfc2217://[::1]:2217"},
      {"tcp://h:65535", NetProtocol::Raw, "h", 65535, 1, "tcp://h:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto got = parseNetTargets(c.text, why);
    ASSERT_EQ(got.size(), std::size_t(c.count)) << why;
    EXPECT_EQ(got.front().protocol, c.protocol);
    EXPECT_EQ(got.front().host, c.host);
    EXPECT_EQ(got.front().port, c.first);
    // Both ends of a range count: 7001-7032 is 32 ports, and 7001 + 32 - 1 = 7032.
    EXPECT_EQ(got.back().port, c.first + c.count - 1);
    EXPECT_EQ(got.front().url(), c.url);
    EXPECT_TRUE(looksLikeNetAddress(c.text));
  }
}

TEST(NetAddressTest, MalformedTargetsSayWhatIsWrong) {
  // Some of these fail by a narrow margin: 65536 is one above the highest port, 7032-7001 runs
  // backwards, and 1-60000 has valid ends but spans too many ports.
  const char* bad[] = {"rfc2217://rack1",       "rfc2217://:7001",     "tcp://h:0",
                       "tcp://h:65536",         "tcp://h:70a",         "tcp://h:7032-7001",
                       "rfc2217://[::1:7001",   "rfc2217://[::1]7001", "http://h:80",
                       "tcp://h;rm -rf /:7001", "tcp://h:1-60000",     "tcp://h:-5",
                       "rfc2217://[host]:7001", "tcp://h: 7001"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_TRUE(parseNetTargets(text, why).empty());
    EXPECT_FALSE(why.empty());
  }
  EXPECT_FALSE(looksLikeNetAddress("COM3"));
  EXPECT_FALSE(looksLikeNetAddress("/dev/ttyUSB0"));
}

TEST(NetAddressTest, ResourceNamesAScriptCanOpen) {
  EXPECT_EQ((NetAddress{NetProtocol::Raw, "10.1.2.3", 5025}.resourceName()),
            "TCPIP0::10.1.2.3::5025::SOCKET");
  EXPECT_EQ((NetAddress{NetProtocol::Rfc2217, "rack1", 7001}.resourceName()),
            "rfc2217://rack1:7001");
  EXPECT_EQ((NetAddress{NetProtocol::Raw, "h", 1}.protocolName()), "raw");
}

}  // namespace
}  // namespace velorn
