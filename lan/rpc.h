// The little of ONC RPC (RFC 5531) and XDR (RFC 4506) that the VXI-11 core
// channel and the portmapper's GETPORT need: calls with AUTH_NONE, replies read
// strictly, and record marking over TCP. Our own codec rather than libtirpc's:
// it builds for Windows as well, and every byte goes through the socket seam,
// so connects and reads keep their deadlines and Ctrl-C ends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velorn::rpc {

inline constexpr std::uint32_t kPortmapProgram = 100000;  // portmapper / rpcbind
inline constexpr std::uint32_t kPortmapVersion = 2;
inline constexpr std::uint32_t kPortmapGetPort = 3;
inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;
inline constexpr int kPortmapPort = 111;

/// A record (one message) is refused above this size: VXI-11 replies of an
/// identification are tiny, and a peer's length field must not size our memory.
inline constexpr std::size_t kMaxRecord = 64 * 1024;

/// Writes XDR items, each padded to four bytes.
class Writer {
 public:
  Writer& u32(std::uint32_t v);
  Writer& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
  Writer& boolean(bool v) { return u32(v ? 1 : 0); }
  /// Variable-length opaque data or a string: length, bytes, padding.
  Writer& opaque(std::string_view bytes);
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

/// Reads XDR items; once an item runs past the end, every later read fails too.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_rest(bytes) {}
  std::optional<std::uint32_t> u32();
  std::optional<std::int32_t> i32();
  /// Opaque data or a string of at most @p most bytes (its padding skipped).
  std::optional<std::string_view> opaque(std::size_t most);
  std::size_t left() const { return m_rest.size(); }
  bool failed() const { return m_failed; }

 private:
  std::string_view m_rest;
  bool m_failed = false;
};

/// A CALL message: header with AUTH_NONE credentials and verifier, then @p args.
std::string callMessage(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                        std::uint32_t procedure, std::string_view args);

/// How a reply came back.
enum class ReplyStatus : std::uint8_t {
  Success,       // accepted, and the procedure ran: results follow
  ProgUnavail,   // the server has no such program
  ProgMismatch,  // not this version (low and high say which it has)
  ProcUnavail,   // no such procedure
  GarbageArgs,   // it could not decode the arguments
  SystemError,   // it failed on its side
  RpcMismatch,   // it speaks another RPC version
  AuthError,     // it refused the credentials
  Malformed,     // not a reply to our call (short, another xid, a call, unknown values)
};

struct Reply {
  ReplyStatus status = ReplyStatus::Malformed;
  std::uint32_t low = 0, high = 0;  // for the mismatches
  std::string_view results;         // for Success: the procedure's results, undecoded
  std::string why;                  // for Malformed: what was wrong
};

/// Reads one whole reply message, @p xid being the call's.
Reply parseReply(std::string_view message, std::uint32_t xid);

/// A reply's status in words ("program unavailable").
std::string statusText(const Reply& reply);

/// A record-marked message: one last fragment holding @p message.
std::string recordMarked(std::string_view message);

/// Takes record-marking fragments as bytes arrive and gives whole messages.
class RecordReader {
 public:
  enum class State : std::uint8_t { NeedMore, Complete, TooLarge };
  /// Adds @p bytes; Complete once a last fragment is in (take() then gives it).
  /// Bytes after the message stay for the next one.
  State feed(std::string_view bytes);
  /// A whole message is in.
  bool complete() const { return m_complete; }
  /// A fragment's length took the record beyond kMaxRecord (found by feed or take).
  bool tooLarge() const { return m_tooLarge; }
  /// The whole message (empty while there is none), then on to the next.
  std::string take();

 private:
  State step();
  std::string m_in;       // bytes not yet placed in a fragment
  std::string m_message;  // the fragments so far
  bool m_complete = false;
  bool m_tooLarge = false;
};

/// A GETPORT call's arguments: which program's port over which protocol.
std::string getPortArgs(std::uint32_t program, std::uint32_t version, std::uint32_t protocol);

}  // namespace velorn::rpc
