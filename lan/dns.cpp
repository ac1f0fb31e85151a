/*
 * Turns DNS messages into wire bytes and back, holding names as escaped text in between. The
 * encoders pass each name through splitName, which enforces the size limits, and write it
 * uncompressed. parse goes the other way: one bounded reader walks the header, the questions and
 * then the records, and joinLabels turns the labels it finds into text that splitName can take
 * apart again. A malformed message is refused as a whole, with the reason in why, so a caller
 * never sees half of one. Nothing is kept between calls.
 */
#include "lan/dns.h"

#include <cstdio>

namespace velorn::dns {
namespace {

// 63 is the most a length byte can say, because its top two bits mark a compression pointer. The
// 255 counts every length byte and the closing zero as well as the text.
constexpr std::size_t kMaxLabel = 63, kMaxName = 255;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// High byte first, as DNS sends numbers: 0x1234 goes out as 12 34.
void u16(std::string& out, std::uint16_t v) {
  out += char(v >> 8);
  out += char(v & 0xFF);
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, std::uint16_t(v >> 16));
  u16(out, std::uint16_t(v & 0xFFFF));
}

// The name is split before anything is written, so a refused name leaves out untouched;
// encodeQuery relies on this when it skips one. An empty name has no labels and becomes the single
// zero byte of the root.
bool putName(std::string& out, std::string_view name) {
  const auto labels = splitName(name);
  if (!labels) return false;
  for (const auto& l : *labels) {
    out += char(l.size());
    out += l;
  }
  out += '\0';
  return true;
}

// Reads a message with every read bounded by its end.
class In {
 public:
  explicit In(std::string_view bytes) : m_bytes(bytes) {}
  std::size_t at() const { return m_at; }
  bool u16(std::uint16_t& v) {
    // m_at never passes the end of the bytes, so this subtraction cannot wrap; every method that
    // moves m_at has to keep it so.
    if (m_bytes.size() - m_at < 2) return false;
    v = std::uint16_t(std::uint8_t(m_bytes[m_at]) << 8 | std::uint8_t(m_bytes[m_at + 1]));
    m_at += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t hi = 0, lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    v = std::uint32_t(hi) << 16 | lo;
    return true;
  }
  bool skip(std::size_t n) {
    if (m_bytes.size() - m_at < n) return false;
    m_at += n;
    return true;
  }
  // A name at the reader's place, its compression pointers followed only
  // backwards (so that none loops) and the whole at most 255 bytes coded.
  bool name(std::string& out, std::string& why) {
    std::vector<std::string> labels;
    // coded starts at 1 for the closing zero byte.
    std::size_t at = m_at, coded = 1;
    std::size_t lowest = m_at;  // a pointer must go below every place read so far
    bool jumped = false;
    for (;;) {
      if (at >= m_bytes.size()) return fail(why, "a name runs past the end");
      const auto len = std::uint8_t(m_bytes[at]);
      if (len == 0) {
        // The reader moves on only past what stands at its own place. After a jump, m_at has
        // already been set just behind the first pointer, and the rest of the name lies elsewhere.
        if (!jumped) m_at = at + 1;
        break;
      }
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= m_bytes.size()) return fail(why, "a name's pointer runs past the end");
        // The low six bits and the next byte form an offset from the start of the message, so C0
        // 0C leads to byte 12. This is why the reader must hold the whole message and not just a
        // record's data.
        const std::size_t to = std::size_t(len & 0x3F) << 8 | std::uint8_t(m_bytes[at + 1]);
        if (to >= lowest) return fail(why, "a name's pointer does not point back");
        if (!jumped) m_at = at + 2;
        jumped = true;
        // Each jump lowers the bar for the next one: after a jump to 40, a pointer to 40 or beyond
        // is refused, so the jumps must run out.
        lowest = to;
        at = to;
        continue;
      }
      if (len & 0xC0) return fail(why, "a label of an unknown kind");
      if (m_bytes.size() - at - 1 < len) return fail(why, "a label runs past the end");
      coded += len + 1u;
      if (coded > kMaxName) return fail(why, "a name longer than 255 bytes");
      labels.emplace_back(m_bytes.substr(at + 1, len));
      at += 1u + len;
    }
    out = joinLabels(labels);
    return true;
  }

 private:
  static bool fail(std::string& why, const char* what) {
    why = what;
    return false;
  }
  std::string_view m_bytes;
  std::size_t m_at = 0;
};

std::string dottedQuad(std::string_view b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(std::uint8_t(b[0])),
                unsigned(std::uint8_t(b[1])), unsigned(std::uint8_t(b[2])),
                unsigned(std::uint8_t(b[3])));
  return text;
}

// Needs 16 bytes. Runs of zeros are not shortened, so the loopback address reads 0:0:0:0:0:0:0:1.
std::string ipv6Text(std::string_view b) {
  std::string text;
  char group[8];
  for (int i = 0; i < 16; i += 2) {
    std::snprintf(group, sizeof group, "%s%x", i ? ":" : "",
                  unsigned(std::uint8_t(b[i]) << 8 | std::uint8_t(b[i + 1])));
    text += group;
  }
  return text;
}

std::optional<std::string> quadBytes(std::string_view dotted) {
  std::string out;
  unsigned part = 0;
  int digits = 0;
  // Runs one step past the last character, so that the final part is closed by the same branch as
  // those before a dot.
  for (std::size_t i = 0; i <= dotted.size(); ++i) {
    if (i == dotted.size() || dotted[i] == '.') {
      if (!digits || part > 255) return std::nullopt;
      out += char(part);
      part = 0;
      digits = 0;
    } else if (dotted[i] >= '0' && dotted[i] <= '9' && digits < 3) {
      part = part * 10 + unsigned(dotted[i] - '0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // Catches too few or too many parts: "1.2.3" gives three bytes and is refused.
  if (out.size() != 4) return std::nullopt;
  return out;
}

}  // namespace

std::string joinLabels(const std::vector<std::string>& labels) {
  std::string name;
  for (const auto& l : labels) {
    if (!name.empty()) name += '.';
    for (char c : l) {
      // Without the escape, a dot inside an instance name would split it into two labels when the
      // name is encoded again.
      if (c == '.' || c == '\\') name += '\\';
      name += c;
    }
  }
  return name;
}

std::optional<std::vector<std::string>> splitName(std::string_view name) {
  std::vector<std::string> labels;
  std::string label;
  std::size_t coded = 1;
  // Closes the label being gathered. An empty one is refused, so "a..b" and a name with a trailing
  // dot both fail.
  auto end = [&] {
    if (label.empty() || label.size() > kMaxLabel) return false;
    coded += label.size() + 1;
    labels.push_back(std::move(label));
    label.clear();
    return coded <= kMaxName;
  };
  if (name.empty()) return labels;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The escaped character is taken as it is: "a\.b.c" gives the labels "a.b" and "c". A lone
    // backslash at the very end stands for itself.
    if (name[i] == '\\' && i + 1 < name.size()) {
      label += name[++i];
    } else if (name[i] == '.') {
      if (!end()) return std::nullopt;
    } else {
      label += name[i];
    }
  }
  if (!end()) return std::nullopt;
  return labels;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string encodeQuery(std::uint16_t id, const std::vector<Question>& questions) {
  // A name that cannot be coded is left out, and so is not counted.
  std::string body;
  // The header needs the count of questions actually written, so the body is built first and put
  // behind it.
  std::uint16_t count = 0;
  for (const auto& q : questions) {
    if (!putName(body, q.name)) continue;
    u16(body, q.type);
    u16(body, std::uint16_t(kClassIn | (q.unicastResponse ? 0x8000 : 0)));
    ++count;
  }
  std::string out;
  u16(out, id);
  u16(out, 0);
  u16(out, count);
  u16(out, 0);
  u16(out, 0);
  u16(out, 0);
  return out + body;
}

std::optional<std::string> encodeResponse(const Message& message) {
  std::string out;
  u16(out, message.id);
  u16(out, 0x8400);
  // Capped at the records present, so that the subtraction for the additional count cannot wrap.
  // Three records with an answerCount of 1 give one answer and two additional.
  const std::size_t answers = std::min(message.answerCount, message.records.size());
  u16(out, std::uint16_t(message.questions.size()));
  u16(out, std::uint16_t(answers));
  u16(out, 0);
  u16(out, std::uint16_t(message.records.size() - answers));
  for (const auto& q : message.questions) {
    if (!putName(out, q.name)) return std::nullopt;
    u16(out, q.type);
    u16(out, kClassIn);
  }
  for (const auto& r : message.records) {
    if (!putName(out, r.name)) return std::nullopt;
    u16(out, r.type);
    u16(out, r.rclass);
    u32(out, r.ttl);
    // Gathered apart because its length goes out ahead of it.
    std::string data;
    switch (r.type) {
      case kTypePtr:
        if (!putName(data, r.target)) return std::nullopt;
        break;
      case kTypeSrv:
        u16(data, r.priority);
        u16(data, r.weight);
        u16(data, r.port);
        if (!putName(data, r.target)) return std::nullopt;
        break;
      case kTypeTxt:
        for (const auto& s : r.txt) {
          if (s.size() > 255) return std::nullopt;
          data += char(s.size());
          data += s;
        }
        if (r.txt.empty()) data += '\0';  // a TXT record holds at least one string
        break;
      case kTypeA: {
        const auto bytes = quadBytes(r.address);
        if (!bytes) return std::nullopt;
        data = *bytes;
        break;
      }
      default:
        return std::nullopt;
    }
    u16(out, std::uint16_t(data.size()));
    out += data;
  }
  // A count or length too big for its 16 bits would also push the message past this limit, so none
  // goes out cut short.
  if (out.size() > kMaxMessage) return std::nullopt;
  return out;
}

std::optional<Message> parse(std::string_view bytes, std::string& why) {
  if (bytes.size() > kMaxMessage) {
    why = "longer than " + std::to_string(kMaxMessage) + " bytes";
    return std::nullopt;
  }
  In in(bytes);
  Message m;
  std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  if (!in.u16(m.id) || !in.u16(m.flags) || !in.u16(qd) || !in.u16(an) || !in.u16(ns) ||
      !in.u16(ar)) {
    why = "shorter than a header";
    return std::nullopt;
  }
  // A question takes at least 5 bytes and a record 11: counts beyond what the
  // bytes can hold are refused before anything is sized by them.
  const std::size_t rest = bytes.size() - in.at();
  if (std::size_t(qd) * 5 + (std::size_t(an) + ns + ar) * 11 > rest) {
    why = "its counts claim more than its bytes hold";
    return std::nullopt;
  }
  // The byte check alone would let a full 9000-byte message claim some 800 records.
  if (std::size_t(an) + ns + ar > kMaxRecords || qd > kMaxRecords) {
    why = "more than " + std::to_string(kMaxRecords) + " records";
    return std::nullopt;
  }
  for (std::uint16_t i = 0; i < qd; ++i) {
    Question q;
    std::uint16_t qclass = 0;
    if (!in.name(q.name, why)) return std::nullopt;
    if (!in.u16(q.type) || !in.u16(qclass)) {
      why = "a question runs past the end";
      return std::nullopt;
    }
    q.unicastResponse = qclass & 0x8000;
    m.questions.push_back(std::move(q));
  }
  m.answerCount = an;
  const std::size_t records = std::size_t(an) + ns + ar;
  for (std::size_t i = 0; i < records; ++i) {
    Record r;
    std::uint16_t length = 0;
    if (!in.name(r.name, why)) return std::nullopt;
    if (!in.u16(r.type) || !in.u16(r.rclass) || !in.u32(r.ttl) || !in.u16(length) ||
        bytes.size() - in.at() < length) {
      why = "a record runs past the end";
      return std::nullopt;
    }
    r.rclass &= 0x7FFF;  // the cache-flush bit
    const std::size_t start = in.at(), end = start + length;
    // The record's data, read with the whole message for its compressed names.
    const std::string_view data = bytes.substr(start, length);
    bool ok = true;
    switch (r.type) {
      case kTypePtr:
        // The name may be read from earlier bytes through a pointer, but the part standing here
        // must end within this record and not run into the next.
        ok = in.name(r.target, why) && in.at() <= end;
        break;
      case kTypeSrv:
        ok = in.u16(r.priority) && in.u16(r.weight) && in.u16(r.port) && in.at() <= end &&
             in.name(r.target, why) && in.at() <= end;
        break;
      case kTypeTxt:
        for (std::size_t at = 0; at < data.size();) {
          const std::size_t n = std::uint8_t(data[at]);
          if (data.size() - at - 1 < n) {
            ok = false;
            break;
          }
          // Empty strings are dropped, so the single zero byte encodeResponse writes for an empty
          // TXT reads back as no strings.
          if (n) r.txt.emplace_back(data.substr(at + 1, n));
          at += 1 + n;
        }
        break;
      case kTypeA:
        ok = length == 4;
        if (ok) r.address = dottedQuad(data);
        break;
      case kTypeAaaa:
        ok = length == 16;
        if (ok) r.address = ipv6Text(data);
        break;
      default:
        break;  // kept with its name and type only
    }
    if (!ok) {
      // A name that failed has left its own reason in why, which is kept; the TXT and address
      // checks set none themselves.
      if (why.empty() || r.type == kTypeTxt || r.type == kTypeA || r.type == kTypeAaaa)
        why = "a record's data does not fit its length";
      return std::nullopt;
    }
    // Whatever the data held, the next record starts where its length says.
    in = In(bytes);
    // end counts from the start of the message, hence the fresh reader. The skip cannot fail, as
    // the length was checked against the remaining bytes above.
    in.skip(end);
    m.records.push_back(std::move(r));
  }
  return m;
}

}  // namespace velorn::dns
