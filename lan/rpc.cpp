/*
 * Encodes ONC RPC calls and decodes their replies as they travel over TCP, without doing any I/O
 * itself. An outgoing call has its arguments written in XDR form, gets a call header in front, and
 * is then wrapped as one marked record. Incoming bytes are fed to a RecordReader in chunks of any
 * size until it reports a complete message, which is taken out and parsed against the number of
 * the call it should answer.
 */
#include "lan/rpc.h"

namespace velorn::rpc {
namespace {

constexpr std::uint32_t kCall = 0, kReply = 1, kRpcVersion = 2;
constexpr std::uint32_t kAccepted = 0, kDenied = 1;
constexpr std::uint32_t kAuthNone = 0;
constexpr std::size_t kMaxAuthBody = 400;  // RFC 5531's bound on an opaque_auth body
// The top bit of a record mark; the 31 bits below it hold the fragment's length.
constexpr std::uint32_t kLastFragment = 0x80000000u;

// Rounds up to XDR's unit of four bytes: 5 becomes 8, while 0 and 8 stay.
std::size_t padded(std::size_t n) {
  return (n + 3) & ~std::size_t(3);
}

// Sets only the reason and leaves the status a fresh Reply has, so that initial value must read as
// Malformed.
Reply malformed(std::string why) {
  Reply r;
  r.why = std::move(why);
  return r;
}

}  // namespace

// Highest byte first, as XDR wants, whatever the machine's own order: 0x01020304 is written as 01
// 02 03 04.
Writer& Writer::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) m_bytes += char((v >> shift) & 0xFF);
  return *this;
}

// The length counts only the real bytes, not the padding: "abcde" takes 4 + 5 + 3 = 12 bytes.
Writer& Writer::opaque(std::string_view bytes) {
  u32(std::uint32_t(bytes.size()));
  m_bytes += bytes;
  m_bytes.append(padded(bytes.size()) - bytes.size(), '\0');
  return *this;
}

// A failure sticks: after one short read all later ones give nothing, so a caller may read several
// values and check only the last.
std::optional<std::uint32_t> Reader::u32() {
  if (m_failed || m_rest.size() < 4) {
    m_failed = true;
    return std::nullopt;
  }
  std::uint32_t v = 0;
  // The cast stops a byte such as 0xFF from being sign-extended where char is signed, which would
  // overwrite the higher bytes.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(m_rest[std::size_t(i)]);
  m_rest.remove_prefix(4);
  return v;
}

std::optional<std::int32_t> Reader::i32() {
  const auto v = u32();
  if (!v) return std::nullopt;
  return std::int32_t(*v);
}

// The length is the sender's claim, so it is held against the limit and the bytes present before
// anything is cut. The result is a view into the message and must not outlive it.
std::optional<std::string_view> Reader::opaque(std::size_t most) {
  const auto n = u32();
  if (!n) return std::nullopt;
  if (*n > most || padded(*n) > m_rest.size()) {
    m_failed = true;
    return std::nullopt;
  }
  const std::string_view bytes = m_rest.substr(0, *n);
  m_rest.remove_prefix(padded(*n));
  return bytes;
}

std::string callMessage(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                        std::uint32_t procedure, std::string_view args) {
  Writer w;
  w.u32(xid).u32(kCall).u32(kRpcVersion).u32(program).u32(version).u32(procedure);
  // Credential and verifier, both without authentication and with an empty body, bring the header
  // to ten words or 40 bytes. The arguments follow as they are, already encoded.
  w.u32(kAuthNone).opaque({}).u32(kAuthNone).opaque({});
  return w.bytes() + std::string(args);
}

Reply parseReply(std::string_view message, std::uint32_t xid) {
  Reader r(message);
  const auto gotXid = r.u32();
  const auto type = r.u32();
  const auto stat = r.u32();
  // Checking the last of the three is enough, since a failed read makes the later ones fail.
  if (!stat)
    return malformed("a reply shorter than its header (" + std::to_string(message.size()) +
                     " bytes)");
  if (*type != kReply)
    return malformed("a message of type " + std::to_string(*type) + ", not a reply");
  if (*gotXid != xid)
    return malformed("a reply to another call (xid " + std::to_string(*gotXid) + ")");
  Reply out;
  if (*stat == kDenied) {
    const auto reject = r.u32();
    // An empty optional equals no number, so a denial cut off here falls through to the unknown
    // kind.
    if (reject == 0u) {  // RPC_MISMATCH
      const auto low = r.u32(), high = r.u32();
      if (!high) return malformed("a version mismatch without its versions");
      out.status = ReplyStatus::RpcMismatch;
      out.low = *low;
      out.high = *high;
      return out;
    }
    if (reject == 1u) {  // AUTH_ERROR
      if (!r.u32()) return malformed("an authentication error without its cause");
      out.status = ReplyStatus::AuthError;
      return out;
    }
    return malformed("a denial of an unknown kind");
  }
  if (*stat != kAccepted) return malformed("a reply status of " + std::to_string(*stat));
  // The verifier: any flavour, its body within RFC 5531's bound.
  const auto flavour = r.u32();
  // Its content is not used, but it has to be read to get past it to the accept status.
  const auto body = r.opaque(kMaxAuthBody);
  const auto accept = r.u32();
  if (!flavour || !body || !accept) return malformed("an accepted reply cut short");
  switch (*accept) {
    case 0:
      out.status = ReplyStatus::Success;
      // Whatever is unread is the procedure's own results; with an empty verifier they start at
      // byte 24. This is cut from the caller's message.
      out.results = message.substr(message.size() - r.left());
      return out;
    case 1:
      out.status = ReplyStatus::ProgUnavail;
      return out;
    case 2: {
      const auto low = r.u32(), high = r.u32();
      if (!high) return malformed("a program mismatch without its versions");
      out.status = ReplyStatus::ProgMismatch;
      out.low = *low;
      out.high = *high;
      return out;
    }
    case 3:
      out.status = ReplyStatus::ProcUnavail;
      return out;
    case 4:
      out.status = ReplyStatus::GarbageArgs;
      return out;
    case 5:
      out.status = ReplyStatus::SystemError;
      return out;
    default:
      return malformed("an accept status of " + std::to_string(*accept));
  }
}

std::string statusText(const Reply& reply) {
  switch (reply.status) {
    case ReplyStatus::Success:
      return "success";
    case ReplyStatus::ProgUnavail:
      return "program unavailable";
    case ReplyStatus::ProgMismatch:
      return "program version mismatch (it has " + std::to_string(reply.low) + "-" +
             std::to_string(reply.high) + ")";
    case ReplyStatus::ProcUnavail:
      return "procedure unavailable";
    case ReplyStatus::GarbageArgs:
      return "arguments refused";
    case ReplyStatus::SystemError:
      return "system error on the server";
    case ReplyStatus::RpcMismatch:
      return "RPC version mismatch";
    case ReplyStatus::AuthError:
      return "authentication refused";
    case ReplyStatus::Malformed:
      break;
  }
  return "malformed reply: " + reply.why;
}

// Sends the message as a single, last fragment: 40 bytes get the mark 0x80000028.
std::string recordMarked(std::string_view message) {
  Writer w;
  w.u32(kLastFragment | std::uint32_t(message.size()));
  return w.bytes() + std::string(message);
}

RecordReader::State RecordReader::feed(std::string_view bytes) {
  m_in += bytes;
  return step();
}

RecordReader::State RecordReader::step() {
  // Stops at a complete message, so bytes of the next one stay in m_in until take.
  while (!m_complete && !m_tooLarge && m_in.size() >= 4) {
    Reader r(m_in);
    const std::uint32_t mark = *r.u32();
    const std::size_t length = mark & ~kLastFragment;
    // Judged from the announced length, before the fragment's bytes are waited for, and over all
    // fragments together. Nothing resets m_tooLarge, so the reader is of no use afterwards.
    if (m_message.size() + length > kMaxRecord) {
      m_tooLarge = true;
      break;
    }
    // The mark stays in the buffer and is read again when more bytes have come.
    if (m_in.size() < 4 + length) break;
    m_message.append(m_in, 4, length);
    m_in.erase(0, 4 + length);
    // A mark of 0x00000004 with 4 bytes, then 0x80000002 with 2, make one message of 6 bytes.
    m_complete = (mark & kLastFragment) != 0;
  }
  if (m_tooLarge) return State::TooLarge;
  return m_complete ? State::Complete : State::NeedMore;
}

std::string RecordReader::take() {
  if (!m_complete) return {};
  std::string message = std::move(m_message);
  m_message.clear();
  m_complete = false;
  // Works on what is already buffered; the flag must be cleared first or the loop would not run.
  step();
  return message;
}

std::string getPortArgs(std::uint32_t program, std::uint32_t version, std::uint32_t protocol) {
  Writer w;
  // The last word is the port field, which GETPORT ignores in a request.
  w.u32(program).u32(version).u32(protocol).u32(0);
  return w.bytes();
}

}  // namespace velorn::rpc
