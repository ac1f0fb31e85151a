// What a host sends to an mDNS querier, any bytes: the DNS message parser and
// the browse that gathers candidates from what parses.
#include <string>

#include "fuzz/fuzz_input.h"
#include "lan/discover.h"
#include "lan/dns.h"

using namespace velorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  std::string why;
  const auto message = dns::parse(input, why);
  if (!message) {
    FUZZ_REQUIRE(!why.empty(), "a refusal without a reason");
    return 0;
  }
  FUZZ_REQUIRE(message->records.size() <= dns::kMaxRecords, "more records than the bound");
  for (const auto& r : message->records) {
    FUZZ_REQUIRE(r.name.size() <= 2 * 255, "a name longer than any coded name");
    FUZZ_REQUIRE(r.target.size() <= 2 * 255, "a target longer than any coded name");
    // A name read splits back into the labels it was read as.
    if (!r.name.empty()) FUZZ_REQUIRE(dns::splitName(r.name), "a name read does not split");
  }
  // What parses and encodes parses again to the same records.
  dns::Message copy = *message;
  copy.flags = 0x8400;
  copy.answerCount = std::min(copy.answerCount, copy.records.size());
  if (const auto bytes = dns::encodeResponse(copy)) {
    const auto again = dns::parse(*bytes, why);
    FUZZ_REQUIRE(again, "an encoded message does not parse");
    FUZZ_REQUIRE(again->records.size() == copy.records.size(), "records lost in a round trip");
    for (std::size_t i = 0; i < copy.records.size(); ++i) {
      const auto &x = copy.records[i], &y = again->records[i];
      FUZZ_REQUIRE(dns::sameName(x.name, y.name) && x.type == y.type && x.target == y.target &&
                       x.port == y.port && x.address == y.address,
                   "a record changed in a round trip");
    }
  }
  // The browse takes it, twice, and stays within what it was given.
  lan::MdnsBrowse browse;
  copy.flags = 0x8400;
  browse.take(copy, "10.77.0.9");
  FUZZ_REQUIRE(!browse.take(copy, "10.77.0.9"), "the same message was news twice");
  for (int i = 0; i < 4; ++i) browse.missing(3);
  FUZZ_REQUIRE(browse.settled(3), "not settled after every ask");
  for (const auto& c : browse.candidates())
    FUZZ_REQUIRE(c.port > 0 && c.port <= 65535 && !c.host.empty(), "a candidate without a place");
  return 0;
}
