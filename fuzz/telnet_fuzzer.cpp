// A serial device server's stream, cut anywhere, through the telnet reader.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "net/telnet.h"

using namespace velorn;

namespace {

struct Read {
  std::string data;
  std::vector<telnet::Event> events;
};

// Feeds @p bytes in pieces whose lengths come from @p seed (0: whole).
Read readInPieces(std::string_view bytes, unsigned seed) {
  telnet::Decoder decoder;
  Read out;
  while (!bytes.empty()) {
    const std::size_t n = seed ? 1 + seed % 7 : bytes.size();
    decoder.feed(bytes.substr(0, n), out.data, out.events);
    bytes.remove_prefix(std::min(n, bytes.size()));
    seed = seed * 1103515245u + 12345u;
  }
  return out;
}

bool sameEvents(const std::vector<telnet::Event>& a, const std::vector<telnet::Event>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].verb != b[i].verb || a[i].option != b[i].option ||
        a[i].command != b[i].command || a[i].value != b[i].value)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  const Read whole = readInPieces(input, 0);
  FUZZ_REQUIRE(whole.data.size() <= input.size(), "more data out than bytes in");
  for (const auto& e : whole.events)
    FUZZ_REQUIRE(e.value.size() < telnet::Decoder::kMaxSubnegotiation,
                 "a subnegotiation beyond the bound was kept");

  // However the stream is cut, the same data and the same events.
  const Read cut = readInPieces(input, size ? data[0] | 1u : 1u);
  FUZZ_REQUIRE(cut.data == whole.data, "data depends on where the stream is cut");
  FUZZ_REQUIRE(sameEvents(cut.events, whole.events), "events depend on where the stream is cut");

  // Data sent as a client sends it reads back as itself, with nothing else.
  const Read again = readInPieces(telnet::escape(whole.data), 0);
  FUZZ_REQUIRE(again.data == whole.data, "escaped data does not read back");
  FUZZ_REQUIRE(again.events.empty(), "escaped data read as commands");
  return 0;
}
