// The little of DNS (RFC 1035) that multicast DNS service discovery (RFC 6762,
// RFC 6763) needs: queries and responses with PTR, SRV, TXT and A records.
// Our own codec so that a lab PC with no mDNS daemon still browses; the parser
// takes any bytes a network sends and stays within them and within its bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorn::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;

/// An mDNS packet is at most this large (RFC 6762 17: 9000 bytes on jumbo frames).
inline constexpr std::size_t kMaxMessage = 9000;
/// Records kept of one message: more would be no instrument's announcement.
inline constexpr std::size_t kMaxRecords = 256;

/// A domain name as text: labels joined by '.', a '.' or '\' inside a label
/// written "\." and "\\" (instance names may hold dots and blanks).
std::string joinLabels(const std::vector<std::string>& labels);
/// The labels of @p name as joinLabels writes it; nothing for a malformed one
/// (an empty label, a label over 63 bytes, a name over 255 bytes coded).
std::optional<std::vector<std::string>> splitName(std::string_view name);
/// Names compared as DNS does: ASCII letters without case.
bool sameName(std::string_view a, std::string_view b);

struct Question {
  std::string name;
  std::uint16_t type = kTypePtr;
  bool unicastResponse = false;  // the top bit of the class (QU)
};

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;  // without the cache-flush bit
  std::uint32_t ttl = 0;
  std::string target;                                // PTR: the instance; SRV: the host
  std::uint16_t priority = 0, weight = 0, port = 0;  // SRV
  std::vector<std::string> txt;                      // TXT: its strings
  std::string address;                               // A: dotted quad; AAAA: text form
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;  // 0x8000: a response
  std::vector<Question> questions;
  std::vector<Record> records;  // answers, authority and additional records, in order
  std::size_t answerCount = 0;  // how many of records are answers
  bool response() const { return flags & 0x8000; }
};

/// A query for @p questions (no compression).
std::string encodeQuery(std::uint16_t id, const std::vector<Question>& questions);
/// A response: flags 0x8400 (authoritative), @p message's questions, its first
/// answerCount records as answers and the rest as additional records.
/// Nothing for a name that splitName refuses or a record it cannot code.
std::optional<std::string> encodeResponse(const Message& message);

/// Reads one message. @return nothing, with @p why, for one that is short,
/// runs past its end, loops or points forward in its compressed names, or
/// claims more than the bounds above.
std::optional<Message> parse(std::string_view bytes, std::string& why);

}  // namespace velorn::dns
