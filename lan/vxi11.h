// The VXI-11 core channel (DEVICE_CORE, program 0x0607AF version 1): the four
// calls an identification needs, coded for both sides (the scanner's client
// and velorn-sim's server), on the RPC codec of rpc.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lan/rpc.h"

namespace velorn::vxi11 {

inline constexpr std::uint32_t kDeviceCore = 0x0607AF;
inline constexpr std::uint32_t kDeviceCoreVersion = 1;
inline constexpr std::uint32_t kCreateLink = 10;
inline constexpr std::uint32_t kDeviceWrite = 11;
inline constexpr std::uint32_t kDeviceRead = 12;
inline constexpr std::uint32_t kDestroyLink = 23;

// Flags of device_write and device_read; reasons of device_read.
inline constexpr std::uint32_t kFlagEnd = 8;         // the data ends the message
inline constexpr std::uint32_t kFlagTermChar = 128;  // end a read at termChar
inline constexpr std::uint32_t kReasonRequestCount = 1;
inline constexpr std::uint32_t kReasonTermChar = 2;
inline constexpr std::uint32_t kReasonEnd = 4;

/// The device errors a user may meet (VXI-11 B.5.2).
std::string deviceErrorText(std::int32_t error);

struct CreateLinkArgs {
  std::int32_t clientId = 0;
  bool lockDevice = false;
  std::uint32_t lockTimeout = 0;
  std::string device = "inst0";
};
struct CreateLinkResult {
  std::int32_t error = 0;
  std::int32_t link = 0;
  std::uint32_t abortPort = 0;
  std::uint32_t maxReceiveSize = 0;
};
struct WriteArgs {
  std::int32_t link = 0;
  std::uint32_t ioTimeout = 0, lockTimeout = 0, flags = 0;
  std::string data;
};
struct WriteResult {
  std::int32_t error = 0;
  std::uint32_t size = 0;
};
struct ReadArgs {
  std::int32_t link = 0;
  std::uint32_t requestSize = 0, ioTimeout = 0, lockTimeout = 0, flags = 0;
  char termChar = '\n';
};
struct ReadResult {
  std::int32_t error = 0;
  std::uint32_t reason = 0;
  std::string data;
};

// Arguments as the client writes them, and as the server reads them.
std::string encode(const CreateLinkArgs& a);
std::string encode(const WriteArgs& a);
std::string encode(const ReadArgs& a);
std::string encodeLink(std::int32_t link);  // destroy_link's argument
std::optional<CreateLinkArgs> decodeCreateLinkArgs(std::string_view bytes);
std::optional<WriteArgs> decodeWriteArgs(std::string_view bytes);
std::optional<ReadArgs> decodeReadArgs(std::string_view bytes);
std::optional<std::int32_t> decodeLink(std::string_view bytes);

// Results as the server writes them, and as the client reads them.
std::string encode(const CreateLinkResult& r);
std::string encode(const WriteResult& r);
std::string encode(const ReadResult& r);
std::string encodeError(std::int32_t error);  // destroy_link's result
std::optional<CreateLinkResult> decodeCreateLinkResult(std::string_view bytes);
std::optional<WriteResult> decodeWriteResult(std::string_view bytes);
std::optional<ReadResult> decodeReadResult(std::string_view bytes);
std::optional<std::int32_t> decodeError(std::string_view bytes);

/// A successful reply message (ACCEPTED, SUCCESS, AUTH_NONE verifier) carrying @p results.
std::string successReply(std::uint32_t xid, std::string_view results);
/// An accepted reply with accept status @p status (1 PROG_UNAVAIL, 3 PROC_UNAVAIL, ...);
/// for PROG_MISMATCH (2) @p low and @p high are the versions served.
std::string errorReply(std::uint32_t xid, std::uint32_t status, std::uint32_t low = 0,
                       std::uint32_t high = 0);

/// What a server reads of a call: its header, then its arguments.
struct Call {
  std::uint32_t xid = 0, program = 0, version = 0, procedure = 0;
  std::string_view args;
};
std::optional<Call> parseCall(std::string_view message);

}  // namespace velorn::vxi11
