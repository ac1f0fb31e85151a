/*
 * Turns the arguments and results of the VXI-11 core calls into XDR bytes and back, and wraps or
 * reads the RPC messages a server handles. Each encode lists its fields in the order its decoder
 * reads them, and nothing in the bytes names a field, so the two must change together. Decoders
 * read straight through with zeros standing in for missing items, then ask the Reader once whether
 * a read failed. That works because a failed Reader stays failed.
 */
#include "lan/vxi11.h"

namespace velorn::vxi11 {
namespace {

using rpc::Reader;
using rpc::Writer;

// An identification needs little; a peer's length field must not size our memory.
constexpr std::size_t kMostData = rpc::kMaxRecord;
constexpr std::size_t kMostDeviceName = 256;

// Tells only that no read ran past the end. Bytes left over after the last field are not refused.
bool complete(const Reader& r) {
  return !r.failed();
}

}  // namespace

// A code without a case keeps its number: 7 gives "device error 7".
std::string deviceErrorText(std::int32_t error) {
  switch (error) {
    case 0:
      return "no error";
    case 1:
      return "syntax error";
    case 3:
      return "device not accessible";
    case 4:
      return "invalid link identifier";
    case 5:
      return "parameter error";
    case 6:
      return "channel not established";
    case 8:
      return "operation not supported";
    case 9:
      return "out of resources";
    case 11:
      return "device locked by another link";
    case 12:
      return "no lock held by this link";
    case 15:
      return "I/O timeout";
    case 17:
      return "I/O error";
    case 21:
      return "invalid address";
    case 23:
      return "abort";
    case 29:
      return "channel already established";
    default:
      return "device error " + std::to_string(error);
  }
}

// The return copies the string before the temporary Writer dies, so bytes() must not be held by
// reference here. With "inst0" the result is 24 bytes: three words, the length, five characters
// and three of padding.
std::string encode(const CreateLinkArgs& a) {
  return Writer().i32(a.clientId).boolean(a.lockDevice).u32(a.lockTimeout).opaque(a.device).bytes();
}
std::string encode(const WriteArgs& a) {
  return Writer()
      .i32(a.link)
      .u32(a.ioTimeout)
      .u32(a.lockTimeout)
      .u32(a.flags)
      .opaque(a.data)
      .bytes();
}
// termChar goes through unsigned char so that a byte such as 0xFF is sent as 255 and not
// sign-extended to 0xFFFFFFFF where char is signed.
std::string encode(const ReadArgs& a) {
  return Writer()
      .i32(a.link)
      .u32(a.requestSize)
      .u32(a.ioTimeout)
      .u32(a.lockTimeout)
      .u32(a.flags)
      .u32(static_cast<unsigned char>(a.termChar))
      .bytes();
}
std::string encodeLink(std::int32_t link) {
  return Writer().i32(link).bytes();
}

std::optional<CreateLinkArgs> decodeCreateLinkArgs(std::string_view bytes) {
  Reader r(bytes);
  CreateLinkArgs a;
  a.clientId = r.i32().value_or(0);
  // Any non-zero word counts as true, not just 1.
  a.lockDevice = r.u32().value_or(0) != 0;
  a.lockTimeout = r.u32().value_or(0);
  const auto device = r.opaque(kMostDeviceName);
  // The zeros put in above never reach a caller: a short message ends here.
  if (!complete(r) || !device) return std::nullopt;
  a.device = std::string(*device);
  return a;
}
std::optional<WriteArgs> decodeWriteArgs(std::string_view bytes) {
  Reader r(bytes);
  WriteArgs a;
  a.link = r.i32().value_or(0);
  a.ioTimeout = r.u32().value_or(0);
  a.lockTimeout = r.u32().value_or(0);
  a.flags = r.u32().value_or(0);
  const auto data = r.opaque(kMostData);
  if (!complete(r) || !data) return std::nullopt;
  a.data = std::string(*data);
  return a;
}
std::optional<ReadArgs> decodeReadArgs(std::string_view bytes) {
  Reader r(bytes);
  ReadArgs a;
  a.link = r.i32().value_or(0);
  a.requestSize = r.u32().value_or(0);
  a.ioTimeout = r.u32().value_or(0);
  a.lockTimeout = r.u32().value_or(0);
  a.flags = r.u32().value_or(0);
  // Only the low byte is kept: 0x10A becomes 0x0A.
  a.termChar = char(r.u32().value_or(0));
  if (!complete(r)) return std::nullopt;
  return a;
}
// With a single item, the Reader's own optional is already the whole answer.
std::optional<std::int32_t> decodeLink(std::string_view bytes) {
  return Reader(bytes).i32();
}

std::string encode(const CreateLinkResult& r) {
  return Writer().i32(r.error).i32(r.link).u32(r.abortPort).u32(r.maxReceiveSize).bytes();
}
std::string encode(const WriteResult& r) {
  return Writer().i32(r.error).u32(r.size).bytes();
}
std::string encode(const ReadResult& r) {
  return Writer().i32(r.error).u32(r.reason).opaque(r.data).bytes();
}
std::string encodeError(std::int32_t error) {
  return Writer().i32(error).bytes();
}

// All four fields must be there even when error is non-zero; a body holding the error alone gives
// nullopt.
std::optional<CreateLinkResult> decodeCreateLinkResult(std::string_view bytes) {
  Reader r(bytes);
  CreateLinkResult out;
  out.error = r.i32().value_or(0);
  out.link = r.i32().value_or(0);
  out.abortPort = r.u32().value_or(0);
  out.maxReceiveSize = r.u32().value_or(0);
  if (!complete(r)) return std::nullopt;
  return out;
}
std::optional<WriteResult> decodeWriteResult(std::string_view bytes) {
  Reader r(bytes);
  WriteResult out;
  out.error = r.i32().value_or(0);
  out.size = r.u32().value_or(0);
  if (!complete(r)) return std::nullopt;
  return out;
}
// A device error still decodes as a result, so callers must look at error before using data.
std::optional<ReadResult> decodeReadResult(std::string_view bytes) {
  Reader r(bytes);
  ReadResult out;
  out.error = r.i32().value_or(0);
  out.reason = r.u32().value_or(0);
  const auto data = r.opaque(kMostData);
  if (!complete(r) || !data) return std::nullopt;
  out.data = std::string(*data);
  return out;
}
std::optional<std::int32_t> decodeError(std::string_view bytes) {
  return Reader(bytes).i32();
}

// The header is six words, 24 bytes, with an empty verifier. The results are already XDR and are
// appended as they are; opaque() would put a length before them.
std::string successReply(std::uint32_t xid, std::string_view results) {
  return Writer().u32(xid).u32(1).u32(0).u32(0).opaque({}).u32(0).bytes() + std::string(results);
}

std::string errorReply(std::uint32_t xid, std::uint32_t status, std::uint32_t low,
                       std::uint32_t high) {
  Writer w;
  w.u32(xid).u32(1).u32(0).u32(0).opaque({}).u32(status);
  // Only a version mismatch has a body after the status; for other values low and high are
  // ignored.
  if (status == 2) w.u32(low).u32(high);
  return w.bytes();
}

std::optional<Call> parseCall(std::string_view message) {
  Reader r(message);
  Call c;
  c.xid = r.u32().value_or(0);
  const auto type = r.u32();
  const auto rpcVersion = r.u32();
  c.program = r.u32().value_or(0);
  c.version = r.u32().value_or(0);
  c.procedure = r.u32().value_or(0);
  // Credentials and verifier of any flavour, bodies within RFC 5531's bound.
  r.u32();
  r.opaque(400);
  r.u32();
  r.opaque(400);
  // An empty optional differs from any value, so a missing type or version is refused by the same
  // comparisons. Program, version and procedure are left for the caller to judge.
  if (r.failed() || type != 0u || rpcVersion != 2u) return std::nullopt;
  // Whatever follows the verifier is the arguments: with both auth bodies empty the header takes
  // 40 bytes, so a 44-byte message leaves 4. The view points into message and lives no longer than
  // its bytes.
  c.args = message.substr(message.size() - r.left());
  return c;
}

}  // namespace velorn::vxi11
