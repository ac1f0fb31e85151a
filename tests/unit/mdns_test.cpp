// The DNS codec mDNS discovery reads responders' packets with, and the browse
// that gathers instances, SRV targets and addresses from them into candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lan/datagram.h"
#include "lan/discover.h"
#include "lan/dns.h"

using namespace velorn;

namespace {

dns::Record record(std::string name, std::uint16_t type, std::uint32_t ttl = 120) {
  dns::Record r;
  r.name = std::move(name);
  r.type = type;
  r.ttl = ttl;
  return r;
}
dns::Record ptr(std::string type, std::string instance, std::uint32_t ttl = 120) {
  auto r = record(std::move(type), dns::kTypePtr, ttl);
  r.target = std::move(instance);
  return r;
}
dns::Record srv(std::string instance, std::string host, std::uint16_t port) {
  auto r = record(std::move(instance), dns::kTypeSrv);
  r.target = std::move(host);
  r.port = port;
  return r;
}
dns::Record a(std::string host, std::string address) {
  auto r = record(std::move(host), dns::kTypeA);
  r.address = std::move(address);
  return r;
}
// Flags 0x8400 are QR (0x8000), which marks a response, and AA (0x0400), an authoritative one. All
// records count as answers unless the test lowers answerCount. The count is taken before the move,
// after which the size is no longer known.
dns::Message response(std::vector<dns::Record> records) {
  dns::Message m;
  m.flags = 0x8400;
  m.answerCount = records.size();
  m.records = std::move(records);
  return m;
}
// A message that cannot be encoded fails the test here and goes on as empty bytes, so an empty
// optional is not dereferenced.
std::string bytesOf(const dns::Message& m) {
  const auto b = dns::encodeResponse(m);
  EXPECT_TRUE(b);
  return b.value_or("");
}

TEST(DnsCodec, AResponseReadsBackAsItWasWritten) {
  // An instance name may hold blanks and dots: they survive as one label.
  const std::string instance = "Bench DMM v2\\.1._vxi-11._tcp.local";
  auto t = record(instance, dns::kTypeTxt);
  t.txt = {"txtvers=1", "Manufacturer=ACME"};
  dns::Message m = response({ptr("_vxi-11._tcp.local", instance), srv(instance, "dmm-7.local", 111),
                             t, a("dmm-7.local", "10.77.0.10")});
  // Only the PTR is an answer now; the other three fall into a later section. The parse must still
  // return all four and keep the count at 1.
  m.answerCount = 1;
  std::string why;
  const auto back = dns::parse(bytesOf(m), why);
  ASSERT_TRUE(back) << why;
  EXPECT_TRUE(back->response());
  ASSERT_EQ(back->records.size(), 4u);
  EXPECT_EQ(back->answerCount, 1u);
  EXPECT_EQ(back->records[0].target, instance);
  EXPECT_EQ(back->records[1].target, "dmm-7.local");
  EXPECT_EQ(back->records[1].port, 111);
  EXPECT_EQ(back->records[2].txt, t.txt);
  EXPECT_EQ(back->records[3].address, "10.77.0.10");
  // The escaped dot belongs to the label. Splitting drops its backslash and does not cut the name
  // there.
  EXPECT_EQ(dns::splitName(instance)->front(), "Bench DMM v2.1");
}

TEST(DnsCodec, CompressedNamesAreFollowed) {
  // As responders write them: the answer's name points at the question's, the
  // PTR's data at a label of its own followed by a pointer to the type.
  const std::string query = dns::encodeQuery(7, {{"_scpi-raw._tcp.local", dns::kTypePtr, false}});
  // The query's header takes 12 bytes, so its question's name starts at offset 12, where both
  // pointers below lead. The bytes patched next lie in that header: 2 is the high half of the
  // flags, 7 the low half of the answer count.
  std::string m = query;
  m[2] = char(0x84);                                        // a response
  m[7] = 1;                                                 // one answer
  m += "\xC0\x0C";                                          // name: the question's, at offset 12
  m += std::string("\x00\x0C\x00\x01\x00\x00\x00\x78", 8);  // PTR IN ttl 120
  // Six bytes: the length 3, the letters psu and a two-byte pointer. The top bits of 0xC0 mark the
  // pointer, the rest is the offset, 0x0C = 12.
  const std::string data = std::string("\x03psu") + "\xC0\x0C";
  m += std::string(1, '\0') + char(data.size()) + data;
  std::string why;
  const auto back = dns::parse(m, why);
  ASSERT_TRUE(back) << why;
  ASSERT_EQ(back->records.size(), 1u);
  EXPECT_EQ(back->id, 7);
  EXPECT_EQ(back->records[0].name, "_scpi-raw._tcp.local");
  EXPECT_EQ(back->records[0].target, "psu._scpi-raw._tcp.local");
}

std::string header(int qd, int an) {
  return std::string("\x00\x00\x84\x00", 4) + char(0) + char(qd) + char(0) + char(an) +
         std::string(4, '\0');
}
// One answer record named ".", of @p type, with @p data.
std::string withRecord(std::uint16_t type, const std::string& data) {
  // Counted from the packet's start, the header takes bytes 0 to 11, the root name 12, type 13 and
  // 14, class 15 and 16, TTL 17 to 20, and the data's length 21 and 22. The data begins at 23. The
  // cases below cut and patch at these offsets.
  return header(0, 1) + std::string(1, '\0') + char(type >> 8) + char(type & 0xFF) +
         std::string("\x00\x01\x00\x00\x00\x0A", 6) + char(data.size() >> 8) +
         char(data.size() & 0xFF) + data;
}

TEST(DnsCodec, RefusesWhatRunsPastItsBoundsOrLoops) {
  const std::string label63(63, 'x');
  std::string longName;  // 5 labels of 63: 320 bytes coded
  for (int i = 0; i < 5; ++i) longName += char(63) + label63;
  // An SRV record whose length ends inside its target's name.
  std::string srvCut = withRecord(dns::kTypeSrv, std::string("\0\0\0\0\x13\xC4\x05"
                                                             "abcde",
                                                             12) +
                                                     '\0');
  // The data is 13 bytes: priority, weight and port take 6, then come the length 5, abcde and a
  // closing zero. With the length set to 10 the record ends after abc, but the rest still lies in
  // the packet, so only the record's own length shows the overrun.
  srvCut[22] = 10;
  // The forward pointer leads to offset 32 of a 44-byte packet, so it is refused for its direction
  // and not for leaving the packet. 0x40 has the top bits 01, neither a plain label (00) nor a
  // pointer (11). The label of 0x3F claims 63 bytes where 7 follow.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short header", std::string("\x00\x00\x84", 3)},
      {"counts beyond the bytes", header(0, 40) + std::string(20, '\0')},
      {"pointer to itself", header(1, 0) + "\xC0\x0C" + std::string(4, '\0')},
      {"pointer forward", header(1, 0) + "\xC0\x20" + std::string(30, '\0')},
      {"label past the end", header(1, 0) +
                                 "\x3F"
                                 "abc" +
                                 std::string(4, '\0')},
      {"unknown label kind", header(1, 0) + "\x40" + std::string(5, '\0')},
      {"name over 255 bytes", header(1, 0) + longName + std::string(5, '\0')},
      {"record data past the end", withRecord(dns::kTypeA, "\x0A\x4D").substr(0, 23)},
      {"A of 3 bytes", withRecord(dns::kTypeA, "\x0A\x4D\x00")},
      {"TXT string past its data", withRecord(dns::kTypeTxt, "\x09short")},
      {"SRV target past its data", srvCut},
      {"too long", std::string(dns::kMaxMessage + 1, '\0')},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(dns::parse(c.bytes, why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(DnsCodec, NamesSplitAndJoinWithTheirEscapes) {
  // To the parser the text is a\.b.c\\d.local: a backslash makes the dot or backslash after it
  // part of the label, and only a bare dot separates. Joining puts the same escapes back.
  EXPECT_EQ(dns::splitName("a\\.b.c\\\\d.local"),
            (std::vector<std::string>{"a.b", "c\\d", "local"}));
  EXPECT_EQ(dns::joinLabels({"a.b", "c\\d", "local"}), "a\\.b.c\\\\d.local");
  EXPECT_FALSE(dns::splitName("a..local"));
  EXPECT_FALSE(dns::splitName(std::string(64, 'x') + ".local"));
  EXPECT_TRUE(dns::sameName("_LXI._tcp.LOCAL", "_lxi._tcp.local"));
  EXPECT_FALSE(dns::sameName("_lxi._tcp.local", "_lxj._tcp.local"));
  // A query leaves out, and does not count, a question whose name cannot be coded.
  std::string why;
  const auto q = dns::parse(dns::encodeQuery(1, {{std::string(64, 'x') + ".local", dns::kTypeA},
                                                 {"_lxi._tcp.local", dns::kTypePtr}}),
                            why);
  ASSERT_TRUE(q) << why;
  ASSERT_EQ(q->questions.size(), 1u);
  EXPECT_EQ(q->questions[0].name, "_lxi._tcp.local");
}

// The browse ---------------------------------------------------------------

TEST(MdnsBrowse, AsksForWhatIsMissingUntilAnInstanceHasAnAddress) {
  // The browse keeps what earlier packets told it, so each step builds on the one before. The 3
  // given to missing() and settled() is how often a question may be asked before it is given up.
  lan::MdnsBrowse browse;
  const std::string instance = "Scope._vxi-11._tcp.local";
  EXPECT_TRUE(browse.take(response({ptr("_vxi-11._tcp.local", instance)}), "10.77.0.99"));
  auto asked = browse.missing(3);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].name, instance);
  EXPECT_EQ(asked[0].type, dns::kTypeSrv);
  EXPECT_EQ(asked[1].type, dns::kTypeTxt);
  EXPECT_FALSE(browse.settled(3));

  EXPECT_TRUE(browse.take(response({srv(instance, "Scope-1.local", 111)}), "10.77.0.12"));
  asked = browse.missing(3);
  // No TXT has arrived, yet only the address is asked for: once the SRV is known, the TXT is not
  // pursued.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "Scope-1.local");
  EXPECT_EQ(asked[0].type, dns::kTypeA);

  // Names are matched without case; the same news again is no news.
  EXPECT_TRUE(browse.take(response({a("SCOPE-1.local", "10.77.0.12")}), "10.77.0.12"));
  EXPECT_FALSE(browse.take(response({a("scope-1.local", "10.77.0.12")}), "10.77.0.12"));
  EXPECT_TRUE(browse.missing(3).empty());
  EXPECT_TRUE(browse.settled(3));
  const auto found = browse.candidates();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].host, "10.77.0.12");
  EXPECT_EQ(found[0].service, lan::Service::Vxi11);
  EXPECT_EQ(found[0].port, 111);
  EXPECT_EQ(found[0].foundBy, std::vector<std::string>{"mDNS Scope"});
}

TEST(MdnsBrowse, EachServiceTypeLeadsToItsService) {
  // The first three rows keep the port of their SRV; the last goes in with 80 and must come out
  // with 111.
  const struct {
    const char* type;
    std::uint16_t srvPort;
    lan::Service service;
    int port;
  } cases[] = {
      {"_scpi-raw._tcp.local", 9221, lan::Service::ScpiRaw, 9221},
      {"_hislip._tcp.local", 4880, lan::Service::Hislip, 4880},
      {"_vxi-11._tcp.local", 111, lan::Service::Vxi11, 111},
      {"_lxi._tcp.local", 80, lan::Service::Vxi11, 111},  // its web page's port: VXI-11 at 111
  };
  for (const auto& c : cases) {
    lan::MdnsBrowse browse;
    const std::string instance = std::string("X.") + c.type;
    // Everything in one packet, the A before the PTR that leads to it.
    browse.take(response({a("x.local", "10.77.0.20"), srv(instance, "x.local", c.srvPort),
                          ptr(c.type, instance)}),
                "10.77.0.20");
    const auto found = browse.candidates();
    ASSERT_EQ(found.size(), 1u) << c.type;
    EXPECT_EQ(found[0].service, c.service) << c.type;
    EXPECT_EQ(found[0].port, c.port) << c.type;
  }
}

TEST(MdnsBrowse, IgnoresWhatIsNoAnnouncementOfABrowsedType) {
  lan::MdnsBrowse browse;
  dns::Message query = response({ptr("_lxi._tcp.local", "Q._lxi._tcp.local")});
  query.flags = 0;  // another host's query with known answers
  const struct {
    const char* name;
    dns::Message message;
  } cases[] = {
      {"a query", query},
      {"a type not browsed", response({ptr("_http._tcp.local", "W._http._tcp.local")})},
      {"an instance of another type", response({ptr("_lxi._tcp.local", "W._http._tcp.local")})},
      {"a goodbye (TTL 0)", response({ptr("_lxi._tcp.local", "G._lxi._tcp.local", 0)})},
  };
  // The rows share one browse, so the two checks after the loop show that none of them left
  // anything behind in it.
  for (const auto& c : cases) EXPECT_FALSE(browse.take(c.message, "10.77.0.30")) << c.name;
  EXPECT_TRUE(browse.candidates().empty());
  EXPECT_TRUE(browse.missing(3).empty());
}

TEST(MdnsBrowse, ATargetThatNeverGivesItsAddressIsReachedWhereItsSrvCameFrom) {
  lan::MdnsBrowse browse;
  const std::string instance = "Mute._scpi-raw._tcp.local";
  browse.take(response({ptr("_scpi-raw._tcp.local", instance), srv(instance, "mute.local", 5025)}),
              "10.77.0.40");
  // Each call counts as one asking. PTR and SRV are known, so the address is the single open
  // question, and the fourth call finds its three askings used up.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(browse.missing(3).size(), 1u);
  EXPECT_TRUE(browse.missing(3).empty()) << "asked more than three times";
  EXPECT_TRUE(browse.settled(3));
  const auto found = browse.candidates();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].host, "10.77.0.40");
}

TEST(MdnsBrowse, AnInstanceWithoutSrvIsNoCandidateButIsTold) {
  lan::MdnsBrowse browse;
  browse.take(response({ptr("_lxi._tcp.local", "Half._lxi._tcp.local")}), "10.77.0.50");
  // Called for the effect alone: this uses up the askings for the SRV, after which the browse is
  // settled although the instance has neither host nor port.
  for (int i = 0; i < 3; ++i) browse.missing(3);
  EXPECT_TRUE(browse.settled(3));
  EXPECT_TRUE(browse.candidates().empty());
  EXPECT_EQ(browse.unresolved(), std::vector<std::string>{"Half._lxi._tcp.local"});
}

TEST(LanMerge, OneServiceFoundTwiceIsListedOnceWithBoth) {
  using lan::Service;
  std::vector<lan::Candidate> all{{"10.77.0.10", Service::Vxi11, 111, {"mDNS Scope"}}};
  // Host, service and port together decide what is the same. The first and last entries match the
  // one already held and add broadcast to it once; the second differs in service and the third in
  // host, so three remain.
  lan::mergeCandidates(all, {{"10.77.0.10", Service::Vxi11, 111, {"broadcast"}},
                             {"10.77.0.10", Service::ScpiRaw, 5025, {"mDNS Scope"}},
                             {"10.77.0.11", Service::Vxi11, 111, {"broadcast"}},
                             {"10.77.0.10", Service::Vxi11, 111, {"broadcast"}}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].foundBy, (std::vector<std::string>{"mDNS Scope", "broadcast"}));

  // The first two results agree in host, service and portmapperPort and differ in port. They fold
  // into the first, their sources joined by a plus sign. The third has another service and moves
  // up to index 1.
  std::vector<lan::Result> results(3);
  results[0].host = results[1].host = results[2].host = "10.77.0.10";
  results[0].service = results[1].service = Service::Vxi11;
  results[0].portmapperPort = results[1].portmapperPort = 111;
  results[0].port = 40000;  // the core channel's, which differs between calls
  results[1].port = 40001;
  results[0].foundBy = "mDNS Scope + broadcast";
  results[1].foundBy = "sweep";
  results[2].service = Service::ScpiRaw;
  results[2].port = 5025;
  lan::mergeResults(results);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].foundBy, "mDNS Scope + broadcast + sweep");
  EXPECT_EQ(results[1].service, Service::ScpiRaw);
}

// Nothing is sent: the interfaces the discovery would send on, as the system lists them.
TEST(LanInterfaces, TheLoopbackIsListedAndHasNoBroadcastAddress) {
  const auto all = lan::ipv4Interfaces();
  // The address is a number with its first part in the highest byte: 0x7F000001 is 127.0.0.1.
  const auto lo = std::find_if(all.begin(), all.end(),
                               [](const lan::Interface& i) { return i.address == 0x7F000001; });
  ASSERT_NE(lo, all.end()) << all.size() << " interfaces, none with 127.0.0.1";
  EXPECT_TRUE(lo->loopback);
  EXPECT_FALSE(lo->broadcast);
  EXPECT_EQ(lan::dottedQuad(lo->address), "127.0.0.1");
}

}  // namespace
