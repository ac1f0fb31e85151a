// The LAN module's pure parts: ONC RPC replies read strictly, record marking,
// the hosts a --host value names, and an identification split in four.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/lan.h"
#include "lan/rpc.h"
#include "lan/vxi11.h"

using namespace velorn;

namespace {

// The transaction id that a reply must carry to count as an answer; the other_xid row sends one
// higher and expects Malformed.
constexpr std::uint32_t kXid = 0x1234;

struct ReplyCase {
  const char* name;
  std::string message;
  rpc::ReplyStatus status;
};

// Builds an accepted reply in wire order: the id, 1 for a reply, 0 for accepted, a verifier of
// flavour 0 with an empty body, then the accept status. The tail holds what follows that status,
// such as results or the version range of a mismatch.
std::string accepted(std::uint32_t acceptStatus, std::string tail = {}) {
  return rpc::Writer().u32(kXid).u32(1).u32(0).u32(0).opaque({}).u32(acceptStatus).bytes() + tail;
}

TEST(RpcReply, IsReadStrictlyWhateverTheServerSends) {
  const std::string results = rpc::Writer().u32(4242).bytes();
  // Statuses 0 to 4 have a meaning of their own, and 9 stands for an unknown one. A mismatch must
  // carry both its lowest and highest version, so mismatch_cut, with one of them, is malformed
  // rather than a mismatch.
  const std::vector<ReplyCase> cases = {
      {"success", accepted(0, results), rpc::ReplyStatus::Success},
      {"prog_unavail", accepted(1), rpc::ReplyStatus::ProgUnavail},
      {"prog_mismatch", accepted(2, rpc::Writer().u32(2).u32(2).bytes()),
       rpc::ReplyStatus::ProgMismatch},
      {"mismatch_cut", accepted(2, rpc::Writer().u32(2).bytes()), rpc::ReplyStatus::Malformed},
      {"proc_unavail", accepted(3), rpc::ReplyStatus::ProcUnavail},
      {"garbage_args", accepted(4), rpc::ReplyStatus::GarbageArgs},
      {"unknown_accept", accepted(9), rpc::ReplyStatus::Malformed},
      {"rpc_mismatch", rpc::Writer().u32(kXid).u32(1).u32(1).u32(0).u32(2).u32(2).bytes(),
       rpc::ReplyStatus::RpcMismatch},
      {"auth_error", rpc::Writer().u32(kXid).u32(1).u32(1).u32(1).u32(1).bytes(),
       rpc::ReplyStatus::AuthError},
      {"other_xid", rpc::Writer().u32(kXid + 1).u32(1).u32(0).u32(0).opaque({}).u32(0).bytes(),
       rpc::ReplyStatus::Malformed},
      {"a_call", rpc::callMessage(kXid, 1, 1, 1, {}), rpc::ReplyStatus::Malformed},
      {"short", std::string("\0\0\x12\x34\0\0", 6), rpc::ReplyStatus::Malformed},
      // A verifier body longer than the message (and than RFC 5531 allows).
      {"huge_verifier", rpc::Writer().u32(kXid).u32(1).u32(0).u32(0).u32(0x7FFFFFFF).bytes(),
       rpc::ReplyStatus::Malformed},
  };
  for (const auto& c : cases) {
    const rpc::Reply reply = rpc::parseReply(c.message, kXid);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << rpc::statusText(reply);
  }
  const std::string message = accepted(0, results);  // the results are a view into it
  const rpc::Reply ok = rpc::parseReply(message, kXid);
  EXPECT_EQ(rpc::Reader(ok.results).u32(), 4242u);
}

TEST(RecordMarking, JoinsFragmentsAndRefusesARecordBeyondTheBound) {
  rpc::RecordReader reader;
  // Each fragment starts with a four-byte header: the top bit marks the last fragment and the
  // other 31 bits give its length. So 3 means three bytes with more to come, and 0x80000002 means
  // two bytes that end the record. With headers the two take 7 and 6 bytes, and the reader must
  // report Complete at the 13th byte, neither sooner nor later.
  const std::string first = rpc::Writer().u32(3).bytes() + "abc";          // not last
  const std::string last = rpc::Writer().u32(0x80000002u).bytes() + "de";  // last
  const std::string next = rpc::recordMarked("xyz");
  const std::string all = first + last + next;
  // Byte by byte, as a slow peer sends.
  for (std::size_t i = 0; i + next.size() < all.size(); ++i)
    EXPECT_EQ(reader.feed(all.substr(i, 1)) == rpc::RecordReader::State::Complete,
              i + 1 == first.size() + last.size())
        << i;
  // Taking the record returns the joined data without headers and resets the reader, so the same
  // one can go on with the next record.
  EXPECT_EQ(reader.take(), "abcde");
  EXPECT_FALSE(reader.complete());
  EXPECT_EQ(reader.feed(next), rpc::RecordReader::State::Complete);
  EXPECT_EQ(reader.take(), "xyz");

  rpc::RecordReader huge;
  // The header alone is fed, with no body, so the length must be refused as soon as it is
  // announced, before any data is collected.
  EXPECT_EQ(huge.feed(rpc::Writer().u32(0x80000000u | (rpc::kMaxRecord + 1)).bytes()),
            rpc::RecordReader::State::TooLarge);
}

TEST(Vxi11Codec, ACallsArgumentsReadBackOnTheServersSide) {
  vxi11::WriteArgs w;
  w.link = 7;
  w.ioTimeout = 1000;
  w.flags = vxi11::kFlagEnd;
  w.data = "*IDN?\n";
  // The call's arguments are a view into the message: it stays.
  const std::string message =
      rpc::callMessage(9, vxi11::kDeviceCore, 1, vxi11::kDeviceWrite, vxi11::encode(w));
  const auto call = vxi11::parseCall(message);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->procedure, vxi11::kDeviceWrite);
  const auto back = vxi11::decodeWriteArgs(call->args);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, "*IDN?\n");  // padded to four bytes on the wire, not in the data
  EXPECT_EQ(back->flags, vxi11::kFlagEnd);

  vxi11::ReadResult r;
  r.reason = vxi11::kReasonEnd;
  r.data = "ACME,X";
  const auto read = vxi11::decodeReadResult(vxi11::encode(r));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data, "ACME,X");
  // Cut short anywhere, a result does not decode.
  const std::string whole = vxi11::encode(r);
  // Each proper prefix is tried, from the empty string to one byte short. The six data bytes are
  // padded to eight, so the last cuts fall within the padding and must fail as well.
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(vxi11::decodeReadResult(whole.substr(0, n))) << n;
}

TEST(LanHosts, ARangeGivesItsHostsAndAWideOneNeedsForce) {
  struct Case {
    const char* text;
    // The shortest prefix length accepted without complaint: a /21 is refused at 22 but gives its
    // hosts at 16.
    int widest;
    std::vector<std::string> first;  // the first hosts (all of them when few)
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"10.77.0.12", 22, {"10.77.0.12"}, 1},
      {"rack1.lab", 22, {"rack1.lab"}, 1},
      {"[::1]", 22, {"::1"}, 1},
      {"10.77.0.9/30", 22, {"10.77.0.9", "10.77.0.10"}, 2},  // network and broadcast left out
      {"10.77.0.8/31", 22, {"10.77.0.8", "10.77.0.9"}, 2},
      {"10.77.0.7/32", 22, {"10.77.0.7"}, 1},
      {"10.77.0.0/24", 22, {"10.77.0.1"}, 254},
      {"10.77.0.0/22", 22, {"10.77.0.1"}, 1022},
      {"10.77.0.0/21", 22, {}, 0},
      {"10.77.0.0/21", 16, {"10.77.0.1"}, 2046},
      {"10.0.0.0/15", 16, {}, 0},
      {"10.77.0/24", 22, {}, 0},
      {"10.77.0.256/24", 22, {}, 0},
      {"10.77.0.0/33", 22, {}, 0},
      {"tcp://10.77.0.1", 22, {}, 0},
      {"", 22, {}, 0},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto hosts = lan::parseHosts(c.text, c.widest, why);
    EXPECT_EQ(hosts.size(), c.count) << c.text << ": " << why;
    // Bounded by both sizes, so a list that comes back too short fails on the count above instead
    // of being read past its end.
    for (std::size_t i = 0; i < c.first.size() && i < hosts.size(); ++i)
      EXPECT_EQ(hosts[i].name, c.first[i]) << c.text;
    if (!hosts.empty()) {
      // A host remembers whether it came from a range or was named singly; here a slash in the
      // text tells the two apart.
      EXPECT_EQ(hosts[0].fromRange, std::string(c.text).find('/') != std::string::npos);
    }
    // An empty list is how a refusal shows, and it must come with a reason for the user.
    if (c.count == 0) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
  std::string why;
  // A range refused only for its width must name the option that lets it through.
  lan::parseHosts("10.77.0.0/21", 22, why);
  EXPECT_NE(why.find("--force"), std::string::npos) << why;
}

}  // namespace
