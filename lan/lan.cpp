/*
 * Asks network instruments who they are with *IDN?, over a raw TCP socket or over VXI-11's RPC
 * calls, and runs many such probes at once over a list of hosts. A probe connects, sends its
 * query, gathers the reply through one shared read loop, and puts the outcome into the Result it
 * returns, failures included. The VXI-11 path must ask the portmapper for a port, open a link,
 * write, read and destroy the link in that order, each step being one RPC exchange. The sweep
 * spreads host and service pairs over worker threads, which share an atomic task counter, flags
 * for absent hosts, and one result slot per task.
 */
#include "lan/lan.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lan/rpc.h"
#include "lan/vxi11.h"
#include "platform/comm.h"
#include "platform/deadline.h"
#include "platform/socket.h"

namespace velorn::lan {
namespace {

using Clock = Deadline::Clock;

// Keeps the fraction: 1500 microseconds come out as 1.5.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A colon marks an IPv6 literal, whose own colons would run into the port's: "::1" with port 5025
// becomes "[::1]:5025". Names and IPv4 addresses pass unchanged.
std::string bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// How a failed connect is told: the socket seam's failure says which case it is.
Status connectStatus(const VxFailure& f) {
  // The choice matters beyond wording: sweep takes TimedOut and Unreachable as the sign that a
  // range's address holds no host and skips its remaining services, while Refused leaves them to
  // be tried.
  switch (f.code) {
    case ERROR_CONNECTION_REFUSED:
      return Status::Refused;
    case ERROR_SEM_TIMEOUT:
      return Status::TimedOut;
    case ERROR_HOST_UNREACHABLE:
    case ERROR_NETWORK_UNREACHABLE:
      return Status::Unreachable;
    case ERROR_BAD_NET_NAME:
      return Status::UnknownHost;
    case ERROR_OPERATION_ABORTED:
      return Status::Interrupted;
    default:
      return Status::Error;
  }
}

// How readUntil came to its end. Paused needs a pause length and at least one byte received;
// TimedOut with a pause length means that nothing came at all.
enum class Read : std::uint8_t { Ended, Paused, TimedOut, Full, Closed, Reset, Failed, Cancelled };

// Reads into @p got until @p ended says it holds a whole reply, @p deadline
// passes, or (with @p pauseMs) bytes came and then nothing for that long.
template <class Ended>
Read readUntil(Socket& s, std::string& got, Ended ended, const Deadline& deadline,
               std::uint32_t pauseMs, std::size_t most, VxFailure& why) {
  for (;;) {
    // The short pause clock starts only once bytes are in hand, so a slow instrument has the whole
    // deadline for its first byte. It is set anew on each pass but never reaches beyond the
    // overall deadline.
    const Deadline wait =
        got.empty() || !pauseMs ? deadline : deadline.earliest(Deadline::afterMs(pauseMs));
    switch (s.waitReadable(wait)) {
      case Socket::Wait::Cancelled:
        return Read::Cancelled;
      case Socket::Wait::TimedOut:
        // With a pause length, bytes in hand make this Paused even when it was the overall
        // deadline that ran out.
        return got.empty() ? Read::TimedOut : pauseMs ? Read::Paused : Read::TimedOut;
      case Socket::Wait::Readable:
        break;
    }
    char buffer[1024];
    // Never zero: a full buffer has already returned below, so room for at least one byte is left
    // on each pass.
    const std::size_t room = std::min(sizeof buffer, most - got.size());
    const auto r = s.receive(buffer, room, why);
    switch (r.kind) {
      case Socket::Received::Data:
        got.append(buffer, r.size);
        // Asked before the size limit, so a reply whose last allowed byte ends it counts as Ended
        // and not as Full.
        if (ended(got)) return Read::Ended;
        if (got.size() >= most) return Read::Full;
        break;
      // Readable but with nothing to take: wait again. The overall deadline is a fixed point in
      // time, so such rounds do not extend it.
      case Socket::Received::Nothing:
        break;
      case Socket::Received::Closed:
        return Read::Closed;
      case Socket::Received::Failed:
        // A reset is told from other failures by the word in the reason text, so the socket
        // layer's wording decides between Reset and Failed here.
        return why.reason.find("reset") != std::string::npos ? Read::Reset : Read::Failed;
    }
  }
}

// Ends @p result for a connection that failed or broke.
void endedBy(Result& result, Read read, const VxFailure& why, const std::string& during) {
  switch (read) {
    case Read::Closed:
      result.status = Status::Closed;
      result.detail = "the host closed the connection " + during;
      break;
    case Read::Reset:
      result.status = Status::Reset;
      result.detail = "the host reset the connection " + during;
      break;
    case Read::Cancelled:
      result.status = Status::Interrupted;
      result.detail = "interrupted " + during;
      // Returns before the failure is copied: an interruption is the user's doing, not a fault of
      // the connection.
      return;
    // In practice this is Failed; both callers deal with a good end and with time-outs before they
    // come here.
    default:
      result.status = Status::Error;
      result.detail = why.reason + " " + during;
      break;
  }
  result.failure = why;
}

// The prefix says which connection it was, as one probe may open several.
void connectFailed(Result& result, const VxFailure& why, const std::string& what) {
  result.status = connectStatus(why);
  result.failure = why;
  result.detail = what + why.reason;
}

// One way of ending the query, and the byte that is taken to end the reply to it.
struct Terminator {
  const char* name;
  std::string_view bytes;
  char ends;  // the byte that ends a reply spoken this way
};
// The order is the order of the tries. LF and CR LF share '\n' as the ending byte, so a reply of
// "X\r\n" ends at its last byte in either try. terminatorBytes looks the names up here too.
constexpr Terminator kTerminators[] = {
    {"LF", "\n", '\n'}, {"CR LF", "\r\n", '\n'}, {"CR", "\r", '\r'}};

// Strips any mix and number of trailing CR and LF: "X,1\r\n" gives "X,1", and a reply of line ends
// alone gives an empty string.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Atomic because probes on all the sweep's threads draw call numbers from it. It starts from the
// clock, so that runs tend to begin at different numbers, and wraps harmlessly as an unsigned
// value.
std::atomic<std::uint32_t> g_xid{
    std::uint32_t(Clock::now().time_since_epoch().count() & 0x7FFFFFFF)};

// One RPC call on a connection: @return its results, or nothing with @p result
// ended and @p what saying which call it was.
std::optional<std::string> call(Socket& s, std::uint32_t program, std::uint32_t version,
                                std::uint32_t procedure, const std::string& args,
                                const Deadline& deadline, Result& result, const std::string& what) {
  const std::uint32_t xid = g_xid.fetch_add(1);
  VxFailure why;
  const std::string message =
      rpc::recordMarked(rpc::callMessage(xid, program, version, procedure, args));
  // A partial send is a failure as well: the server could not make a whole record of it.
  if (s.send(message, deadline, why) != message.size()) {
    result.status = why.code == ERROR_OPERATION_ABORTED ? Status::Interrupted : Status::Error;
    result.failure = why;
    result.detail = why.reason + " (sending " + what + ")";
    return std::nullopt;
  }
  rpc::RecordReader records;
  std::string got;
  auto state = rpc::RecordReader::State::NeedMore;
  const Read read = readUntil(
      s, got,
      [&](std::string& bytes) {
        state = records.feed(bytes);
        // The reader keeps its own copy, so the buffer is emptied after each chunk. It thus never
        // reaches readUntil's limit, and RecordReader is what bounds the size of the record.
        bytes.clear();
        return state != rpc::RecordReader::State::NeedMore;
      },
      deadline, 0, rpc::kMaxRecord + 8, why);
  // A record that came only in part by the deadline also lands here, as its bytes have been moved
  // out of the buffer.
  if (read == Read::TimedOut) {
    result.status = Status::Silent;
    result.detail = "no reply to " + what;
    return std::nullopt;
  }
  if (read != Read::Ended) {
    endedBy(result, read, why, "waiting for the reply to " + what);
    return std::nullopt;
  }
  // TooLarge ends the read loop just as Complete does, so it must be sorted out before take(),
  // which gives an empty string for an unfinished message.
  if (state == rpc::RecordReader::State::TooLarge) {
    result.status = Status::Flood;
    result.detail =
        "the reply to " + what + " is larger than " + std::to_string(rpc::kMaxRecord) + " bytes";
    return std::nullopt;
  }
  const std::string body = records.take();
  const rpc::Reply reply = rpc::parseReply(body, xid);
  // A well-formed "no" from the server is a Refusal; only a reply that cannot be understood is
  // Malformed.
  if (reply.status != rpc::ReplyStatus::Success) {
    result.status =
        reply.status == rpc::ReplyStatus::Malformed ? Status::Malformed : Status::Refusal;
    result.detail = what + ": " + rpc::statusText(reply);
    return std::nullopt;
  }
  // Copied into a string of its own, because the results are a part of body, which ends with this
  // function.
  return std::string(reply.results);
}

// For a call that succeeded as RPC but whose payload is too short or out of range for its
// procedure.
void malformedResults(Result& result, const std::string& what) {
  result.status = Status::Malformed;
  result.detail = "the results of " + what + " do not decode";
}

// Returns true when it has ended the result; zero means no error and leaves the result untouched.
// Error 15 is VXI-11's I/O timeout: the link works but the instrument said nothing, hence Silent
// rather than Refusal.
bool deviceError(Result& result, std::int32_t error, const std::string& what) {
  if (!error) return false;
  result.status = error == 15 ? Status::Silent : Status::Refusal;
  result.detail = what + ": " + vxi11::deviceErrorText(error);
  return true;
}

// The whole text must be the number: "24x" stops short of the end and gives nothing. Ten
// characters at most keep the value far inside long long.
std::optional<long long> decimal(std::string_view s) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || s.size() > 10 || ec != std::errc{} || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

std::optional<std::uint32_t> ipv4(std::string_view s) {
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    const auto dot = s.find('.');
    // The first three parts need a dot after them and the fourth must have none: "1.2.3" fails at
    // the third part, "1.2.3.4.5" at the fourth.
    if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const auto part = s.substr(0, dot);
    // The digits are checked by hand because from_chars would accept a leading minus sign. Leading
    // zeros are read as decimal, so "010" is 10.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const auto n = decimal(part);
    if (!n || *n > 255) return std::nullopt;
    address = (address << 8) | std::uint32_t(*n);
    s.remove_prefix(dot == std::string_view::npos ? s.size() : dot + 1);
  }
  return address;
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

}  // namespace

std::string serviceName(Service service) {
  switch (service) {
    case Service::Vxi11:
      return "vxi-11";
    case Service::Hislip:
      return "hislip";
    case Service::ScpiRaw:
      break;
  }
  return "scpi-raw";
}

// With no default label a compiler can warn when a Status is added without a name here.
std::string statusName(Status status) {
  switch (status) {
    case Status::Answered:
      return "answered";
    case Status::Silent:
      return "silent";
    case Status::Flood:
      return "flood";
    case Status::Reset:
      return "reset";
    case Status::Closed:
      return "closed";
    case Status::Refused:
      return "refused";
    case Status::NotServed:
      return "no vxi-11";
    case Status::TimedOut:
      return "timed out";
    case Status::Unreachable:
      return "unreachable";
    case Status::UnknownHost:
      return "unknown host";
    case Status::Refusal:
      return "refusal";
    case Status::Malformed:
      return "malformed";
    case Status::Error:
      return "error";
    case Status::Announced:
      return "announced";
    case Status::Interrupted:
      break;
  }
  return "interrupted";
}

std::string Result::visa() const {
  if (service == Service::Vxi11) return "TCPIP0::" + bracketed(host) + "::inst0::INSTR";
  if (service == Service::Hislip) return "TCPIP0::" + bracketed(host) + "::hislip0::INSTR";
  return "TCPIP0::" + bracketed(host) + "::" + std::to_string(port) + "::SOCKET";
}

// The core channel's port is left out for VXI-11: the portmapper hands it out, so the portmapper's
// port is the one a user has to know.
std::string Result::address() const {
  if (service != Service::Vxi11) return bracketed(host) + ":" + std::to_string(port);
  if (portmapperPort != rpc::kPortmapPort)
    return bracketed(host) + " (portmapper port " + std::to_string(portmapperPort) + ")";
  return bracketed(host);
}

// Goes on to the next terminator only after silence or a pause; any other outcome ends the probe.
// With the default timings a mute host costs three waits of 1000 ms, plus the connects.
Result identifyRawSocket(const std::string& host, int port, const Timings& timings) {
  const auto start = Clock::now();
  Result result;
  result.host = host;
  result.port = port;
  result.service = Service::ScpiRaw;
  std::optional<std::size_t> paused;  // the first attempt whose reply ended in a pause
  bool settled = false;               // an attempt decided the outcome
  for (const Terminator& t : kTerminators) {
    // Assumed at the start of each pass and taken back only for silence or a pause. Every break
    // therefore leaves it true, and running out of terminators leaves it false.
    settled = true;
    if (VxWaitsCancelled()) {
      result.status = Status::Interrupted;
      result.detail = "interrupted";
      break;
    }
    // A connection of its own for each terminator: what an instrument made of
    // the last try must not run into this one.
    Socket s;
    VxFailure why;
    // A connect that fails on a later try decides the outcome too. Its detail then begins with
    // "again, for CR LF: " or the like, which tells it from a host that never accepted a
    // connection.
    if (!s.connect(host, port, Deadline::afterMs(timings.connectMs), why)) {
      connectFailed(result, why,
                    result.attempts.empty() ? "" : "again, for " + std::string(t.name) + ": ");
      break;
    }
    const auto sent = Clock::now();
    const std::string query = "*IDN?" + std::string(t.bytes);
    // One deadline covers both the sending and the reply.
    const Deadline deadline = Deadline::afterMs(timings.responseMs);
    if (s.send(query, deadline, why) != query.size()) {
      result.status = why.code == ERROR_OPERATION_ABORTED ? Status::Interrupted : Status::Error;
      result.failure = why;
      result.detail = why.reason + " (sending *IDN?)";
      break;
    }
    Attempt attempt;
    attempt.terminator = t.name;
    // Only the last byte received so far is looked at: "A\nB" arriving in one piece reads on until
    // a later chunk ends in the terminator or a pause comes. The test runs right after bytes are
    // appended, so there is a last byte.
    const Read read = readUntil(
        s, attempt.raw, [&](const std::string& got) { return got.back() == t.ends; }, deadline,
        timings.pauseMs, kReplyKeepBytes, why);
    attempt.elapsedMs = msSince(sent);
    attempt.terminated = read == Read::Ended;
    attempt.paused = read == Read::Paused;
    // Stored before the outcome is judged, so that bytes received ahead of a close, reset or flood
    // stay on record.
    result.attempts.push_back(attempt);
    if (read == Read::Ended) {
      result.status = Status::Answered;
      result.reply = withoutLineEnd(attempt.raw);
      result.terminator = t.name;
      break;
    }
    if (read == Read::Full) {
      result.status = Status::Flood;
      result.detail = "sent more than " + std::to_string(kReplyKeepBytes) +
                      " bytes with no end of line after *IDN? (" + t.name +
                      "): it floods, and is no instrument answering";
      break;
    }
    if (read == Read::TimedOut || read == Read::Paused) {
      // An index, not a pointer, because later tries grow the vector and may move its elements.
      // The first pause is kept, so a reply to LF is preferred to one to CR.
      if (read == Read::Paused && !paused) paused = result.attempts.size() - 1;
      settled = false;
      continue;
    }
    endedBy(result, read, why, "after *IDN? ended by " + std::string(t.name));
    break;
  }
  if (!settled && paused) {
    // Every terminator was tried and none ended a reply: the first reply that
    // ended in a pause is the answer, as a last resort.
    result.status = Status::Answered;
    // A lone CR can still be at the end here, since the LF tries do not take it for a line end.
    result.reply = withoutLineEnd(result.attempts[*paused].raw);
    result.terminator = "pause";
    result.detail =
        "its reply has no line end: it ended by a " + std::to_string(timings.pauseMs) + " ms pause";
  } else if (!settled) {
    result.status = Status::Silent;
    result.detail = "accepts connections but never answered *IDN? within " +
                    std::to_string(timings.responseMs) + " ms, ended by LF, CR LF or CR";
  }
  result.elapsedMs = msSince(start);
  return result;
}

Result identifyVxi11(const std::string& host, int portmapperPort, const Timings& timings) {
  const auto start = Clock::now();
  Result result;
  result.host = host;
  result.service = Service::Vxi11;
  result.portmapperPort = portmapperPort;
  result.terminator = "END";
  // Every way out goes through here, so the elapsed time is set on failures as well and includes
  // destroy_link where that was called.
  auto done = [&] {
    result.elapsedMs = msSince(start);
    return result;
  };
  // A call waits for the server, and device_read for the instrument as well.
  const auto callDeadline = [&] { return Deadline::afterMs(2ull * timings.responseMs); };
  VxFailure why;
  std::uint32_t corePort = 0;
  {
    Socket pm;
    if (!pm.connect(host, portmapperPort, Deadline::afterMs(timings.connectMs), why)) {
      connectFailed(result, why, "no portmapper: ");
      return done();
    }
    const auto results =
        call(pm, rpc::kPortmapProgram, rpc::kPortmapVersion, rpc::kPortmapGetPort,
             rpc::getPortArgs(vxi11::kDeviceCore, vxi11::kDeviceCoreVersion, rpc::kProtocolTcp),
             callDeadline(), result, "the portmapper's GETPORT");
    if (!results) return done();
    const auto port = rpc::Reader(*results).u32();
    // No value means that the results were shorter than one number; above 65535 it cannot be a TCP
    // port.
    if (!port || *port > 65535) {
      malformedResults(result, "GETPORT");
      return done();
    }
    // Zero is a valid answer, the portmapper's way of saying that the program is not registered,
    // so it is not Malformed.
    if (*port == 0) {
      result.status = Status::NotServed;
      result.detail = "the portmapper knows no VXI-11 core channel on TCP";
      return done();
    }
    corePort = *port;
  }
  // Set before the connect, so that a failure there still shows which port was named.
  result.port = int(corePort);
  Socket core;
  if (!core.connect(host, int(corePort), Deadline::afterMs(timings.connectMs), why)) {
    connectFailed(result, why, "the core channel the portmapper named: ");
    return done();
  }
  auto coreCall = [&](std::uint32_t procedure, const std::string& args, const char* what) {
    return call(core, vxi11::kDeviceCore, vxi11::kDeviceCoreVersion, procedure, args,
                callDeadline(), result, what);
  };
  vxi11::CreateLinkArgs linkArgs;
  // The low 15 bits of the current call number, so the id is never negative. Reading it does not
  // use up a number.
  linkArgs.clientId = std::int32_t(g_xid.load() & 0x7FFF);
  const auto linkResults = coreCall(vxi11::kCreateLink, vxi11::encode(linkArgs), "create_link");
  if (!linkResults) return done();
  const auto link = vxi11::decodeCreateLinkResult(*linkResults);
  if (!link) {
    malformedResults(result, "create_link");
    return done();
  }
  if (deviceError(result, link->error, "create_link inst0")) return done();
  // From here the link is ours: destroy_link ends it whatever comes before.
  auto destroy = [&] {
    // A Result of its own, so that a failing destroy_link cannot overwrite the outcome already
    // found.
    Result ignored;
    call(core, vxi11::kDeviceCore, vxi11::kDeviceCoreVersion, vxi11::kDestroyLink,
         vxi11::encodeLink(link->link), callDeadline(), ignored, "destroy_link");
  };
  vxi11::WriteArgs write;
  write.link = link->link;
  // The server gets half the time that the call itself is given: with 1000 ms here and 2000 ms for
  // the RPC reply, its own timeout error can arrive before the call is given up.
  write.ioTimeout = timings.responseMs;
  write.flags = vxi11::kFlagEnd;
  write.data = "*IDN?\n";
  const auto wrote = coreCall(vxi11::kDeviceWrite, vxi11::encode(write), "device_write");
  if (!wrote) return done();
  const auto writeResult = vxi11::decodeWriteResult(*wrote);
  if (!writeResult) {
    malformedResults(result, "device_write");
    return done();
  }
  if (deviceError(result, writeResult->error, "device_write *IDN?")) {
    destroy();
    return done();
  }
  std::string reply;
  for (;;) {
    vxi11::ReadArgs readArgs;
    readArgs.link = link->link;
    readArgs.requestSize = std::uint32_t(kReplyKeepBytes);
    readArgs.ioTimeout = timings.responseMs;
    const auto got = coreCall(vxi11::kDeviceRead, vxi11::encode(readArgs), "device_read");
    if (!got) return done();
    const auto read = vxi11::decodeReadResult(*got);
    if (!read) {
      malformedResults(result, "device_read");
      return done();
    }
    if (deviceError(result, read->error, "device_read")) {
      // Replaces the general device error text for a timeout; other errors keep theirs.
      if (result.status == Status::Silent)
        result.detail = "the link opened, but the instrument never answered *IDN? within " +
                        std::to_string(timings.responseMs) + " ms";
      destroy();
      return done();
    }
    reply += read->data;
    // One bit of several: the reason may carry others beside it, so it is tested with a mask.
    // Without END the reply goes on in the next device_read.
    if (read->reason & vxi11::kReasonEnd) break;
    // An empty read with no reason would only be repeated without progress, and data with no END
    // would grow without bound. END is tested first, so a reply that reaches the limit together
    // with END is still an answer.
    if (reply.size() >= kReplyKeepBytes || (read->data.empty() && !read->reason)) {
      result.status = reply.empty() ? Status::Malformed : Status::Flood;
      result.detail = reply.empty() ? "device_read gave nothing and no reason to stop"
                                    : "more than " + std::to_string(kReplyKeepBytes) +
                                          " bytes with no END after *IDN?";
      destroy();
      return done();
    }
  }
  destroy();
  result.status = Status::Answered;
  result.reply = withoutLineEnd(reply);
  return done();
}

std::vector<Host> parseHosts(std::string_view text, int widestPrefix, std::string& why) {
  // "[::1]" is kept as "::1"; bracketed puts the brackets back for display.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const auto slash = text.find('/');
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos ||
      text.find("://") != std::string_view::npos) {
    why = "'" + std::string(text) + "' is no host name, address or range (ADDR, NAME, A.B.C.D/N)";
    return {};
  }
  // Nothing is resolved here: an unknown name shows up only when its probe connects.
  if (slash == std::string_view::npos) return {Host{std::string(text), false}};
  const auto base = ipv4(text.substr(0, slash));
  const auto prefix = decimal(text.substr(slash + 1));
  if (!base || !prefix || *prefix > 32) {
    why = "'" + std::string(text) + "' is no IPv4 range (A.B.C.D/N, N 0-32)";
    return {};
  }
  constexpr int kWidestForced = 16;
  // Counted in 64 bits, since a /0 holds 2^32 addresses, one more than 32 bits can express. A /8
  // gives 1 << 24, which is 16777216.
  if (*prefix < widestPrefix) {
    const unsigned long long count = 1ull << (32 - *prefix);
    why = std::string(text) + " holds " + std::to_string(count) +
          " addresses: a sweep wider than a /" + std::to_string(widestPrefix) +
          (widestPrefix > kWidestForced ? " needs --force, as it takes long and looks "
                                          "like a port scan to the network's owner"
                                        : " is more than one run probes, even with --force");
    return {};
  }
  // Shifting a 32-bit value by 32 is undefined, so /0 has a case of its own.
  const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - *prefix);
  const std::uint32_t first = *base & mask, last = first | ~mask;
  std::vector<Host> hosts;
  // Below a /31 the network's own address and its broadcast address are no hosts.
  const bool ends = *prefix < 31;
  for (std::uint64_t a = first + (ends ? 1 : 0); a + (ends ? 1 : 0) <= last; ++a)
    hosts.push_back(Host{dotted(std::uint32_t(a)), true});
  return hosts;
}

bool reportable(const Result& result, bool fromRange) {
  if (!fromRange) return true;
  switch (result.status) {
    case Status::Refused:
    case Status::NotServed:
    case Status::TimedOut:
    case Status::Unreachable:
    case Status::UnknownHost:
    case Status::Interrupted:
      return false;
    // Silent, Reset, Refusal and the like are reported even from a range. A Status added later is
    // reported too unless it is listed above.
    default:
      return true;
  }
}

std::vector<Result> sweep(const Request& request, const std::atomic<bool>& stop,
                          const std::function<void(const Result&)>& onResult) {
  // One probe to make. The host is an index into the request's hosts and also into the absent
  // flags; port 0 is taken by VXI-11 and so cannot stand for a raw port.
  struct Task {
    std::size_t host;
    int port;  // 0: VXI-11
  };
  // Every host on the first port, then every host on the next: by the time a
  // host's later services come up, its first connect has told whether it is
  // there at all.
  std::vector<Task> tasks;
  // Hosts A and B with ports 5025 and 5555 and VXI-11 give A:5025, B:5025, A:5555, B:5555, A:0,
  // B:0.
  for (const int port : request.tcpPorts)
    for (std::size_t h = 0; h < request.hosts.size(); ++h) tasks.push_back({h, port});
  if (request.vxi11)
    for (std::size_t h = 0; h < request.hosts.size(); ++h) tasks.push_back({h, 0});
  // A range's address whose connect timed out or found no route holds no host:
  // its other services are not waited for again (most of a range is empty,
  // and each empty address would cost a connect deadline per service).
  std::unique_ptr<std::atomic<bool>[]> absent(new std::atomic<bool>[request.hosts.size()]());
  // One slot per task, sized once: each worker writes only to the slot of the task it took, so the
  // order of finishing does not matter. A slot stays empty when its task was skipped, dropped or
  // not reportable.
  std::vector<std::optional<Result>> slots(tasks.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  auto work = [&] {
    for (;;) {
      // Taking and advancing are one atomic step, so no two workers get the same task. Running
      // past the end is harmless.
      const std::size_t i = next.fetch_add(1);
      if (i >= tasks.size() || stop.load()) return;
      const Host& host = request.hosts[tasks[i].host];
      if (host.fromRange && absent[tasks[i].host].load()) continue;
      Result r = tasks[i].port ? identifyRawSocket(host.name, tasks[i].port, request.timings)
                               : identifyVxi11(host.name, request.portmapperPort, request.timings);
      // Set for a named host as well, but read only for a range's addresses: a host the user named
      // gets every probe.
      if (r.status == Status::TimedOut || r.status == Status::Unreachable)
        absent[tasks[i].host].store(true);
      if (!reportable(r, host.fromRange) || (stop.load() && r.status == Status::Interrupted))
        continue;
      // The lock makes onResult run one call at a time, so a slow callback holds up every worker
      // with a result to tell. The callback must come before the move, which empties r.
      const std::lock_guard lock(mutex);
      if (onResult) onResult(r);
      slots[i] = std::move(r);
    }
  };
  // At least one worker, even for a concurrency of zero or less, and no more than there are tasks:
  // 64 with 10 tasks gives 10.
  const std::size_t workers =
      std::min<std::size_t>(std::size_t(std::max(request.concurrency, 1)), tasks.size());
  {
    // A jthread joins when it is destroyed, so leaving this block waits for every worker and the
    // slots can then be read without the lock.
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer at once: the ones there take every task
      }
    }
    // With no thread to be had, the calling thread does all the tasks itself; with no tasks this
    // returns at once.
    if (threads.empty()) work();
  }
  // Told host by host, each host's services in the order asked.
  std::vector<std::size_t> order(tasks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability keeps each host's tasks in the order they were made: the example of A and B becomes
  // A:5025, A:5555, A:0, B:5025, B:5555, B:0.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tasks[a].host < tasks[b].host; });
  std::vector<Result> results;
  for (const std::size_t i : order)
    if (slots[i]) results.push_back(std::move(*slots[i]));
  return results;
}

// The view points at a string literal and so stays valid for the whole run.
std::string_view terminatorBytes(std::string_view name) {
  for (const Terminator& t : kTerminators)
    if (name == t.name) return t.bytes;
  return {};
}

}  // namespace velorn::lan
