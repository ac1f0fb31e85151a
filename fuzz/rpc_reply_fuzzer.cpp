// What a host sends back on an RPC connection, cut anywhere: record marking,
// then the reply, then the VXI-11 and portmapper results inside it.
#include <string>

#include "fuzz/fuzz_input.h"
#include "lan/rpc.h"
#include "lan/vxi11.h"

using namespace velorn;

namespace {

// Every message the stream holds, fed in pieces whose lengths come from @p seed (0: whole).
std::string messagesOf(std::string_view bytes, unsigned seed, bool& tooLarge) {
  rpc::RecordReader reader;
  std::string all;
  while (!bytes.empty() && !tooLarge) {
    const std::size_t n = seed ? 1 + seed % 11 : bytes.size();
    if (reader.feed(bytes.substr(0, n)) == rpc::RecordReader::State::TooLarge) tooLarge = true;
    while (reader.complete()) {
      const std::string m = reader.take();
      FUZZ_REQUIRE(m.size() <= rpc::kMaxRecord, "a record beyond the bound was kept");
      all += std::to_string(m.size()) + ":" + m;
    }
    bytes.remove_prefix(std::min(n, bytes.size()));
    seed = seed * 1103515245u + 12345u;
  }
  tooLarge = tooLarge || reader.tooLarge();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  if (size < 4) return 0;
  // The first four bytes are the xid the reply is matched against.
  const std::uint32_t xid = rpc::Reader(input).u32().value_or(0);
  const std::string_view message = std::string_view(input).substr(4);
  const rpc::Reply reply = rpc::parseReply(message, xid);
  FUZZ_REQUIRE(!rpc::statusText(reply).empty(), "a status without words");
  if (reply.status == rpc::ReplyStatus::Success) {
    FUZZ_REQUIRE(reply.results.data() >= message.data() &&
                     reply.results.data() + reply.results.size() == message.data() + message.size(),
                 "results outside the message");
    // Whatever the results are, decoding them stays within them.
    if (const auto r = vxi11::decodeReadResult(reply.results))
      FUZZ_REQUIRE(r->data.size() <= reply.results.size(), "read data longer than the results");
    vxi11::decodeCreateLinkResult(reply.results);
    vxi11::decodeWriteResult(reply.results);
    rpc::Reader(reply.results).u32();
    // What decodes encodes back to the same bytes it was read from.
    if (const auto w = vxi11::decodeWriteResult(reply.results))
      FUZZ_REQUIRE(vxi11::encode(*w) == reply.results.substr(0, 8),
                   "write result re-encodes differently");
  } else {
    FUZZ_REQUIRE(reply.results.empty(), "results with a failed reply");
  }
  // A server reads calls with the same reader.
  if (const auto call = vxi11::parseCall(message)) {
    vxi11::decodeCreateLinkArgs(call->args);
    vxi11::decodeWriteArgs(call->args);
    vxi11::decodeReadArgs(call->args);
  }

  // However the stream is cut, the same messages.
  bool largeWhole = false, largeCut = false;
  const std::string whole = messagesOf(input, 0, largeWhole);
  const std::string cut = messagesOf(input, data[0] | 1u, largeCut);
  FUZZ_REQUIRE(largeWhole == largeCut, "a record's size depends on where the stream is cut");
  FUZZ_REQUIRE(whole == cut, "messages depend on where the stream is cut");
  return 0;
}
