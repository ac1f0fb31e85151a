// The line to a serial device server. Everything is read through one place
// (pump), which answers the server's telnet commands whenever they come and
// keeps the data bytes in order; every wait is bounded and cancellable.
#include "net/netline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/telnet.h"
#include "platform/comm.h"
#include "platform/socket.h"
#include "platform/trace.h"
#include "serial/linetrace.h"

namespace velorn {
namespace {

// A flood is taken in pieces: the component reads what queued() says, so one
// call decodes at most this much.
constexpr std::size_t kChunk = 64 * 1024;
// Data kept unread at most: what comes beyond it while a wait must go on
// reading (for a rate's answer behind a flood) is dropped, as the scan purges
// after a rate change anyway.
constexpr std::size_t kMostKept = kChunk;
// An open stops listening for a hang-up once this much has come: a device
// talking, not a server refusing.
constexpr std::size_t kTalking = 256;
// How long an open listens on for a server that hangs up at once.
constexpr DWORD kGraceMs = 200;
// What a purge discards from the socket at most.
constexpr std::size_t kMostPurged = 16 * kChunk;

std::uint32_t bigEndian(std::string_view v) {
  std::uint32_t n = 0;
  for (const char c : v) n = (n << 8) | static_cast<std::uint8_t>(c);
  return n;
}

class NetLine final : public Line {
 public:
  NetLine(const NetAddress& address, const NetTimings& timings)
      : m_address(address), m_timings(timings) {}
  ~NetLine() override { close(); }

  bool open() override;
  void close() override;
  bool isOpen() const override { return m_socket.isOpen(); }
  void apply(const LineSettings& settings) override;
  RateOutcome rateOutcome() const override { return m_outcome; }
  bool appliesInPlace() const override { return true; }
  void purge() override;
  std::optional<std::size_t> queued() override;
  std::size_t read(char* into, std::size_t most) override;
  bool readByte(char& byte, const Deadline& deadline) override;
  std::size_t write(std::string_view bytes, DWORD withinMs) override;
  const VxFailure& failure() const override { return m_failure; }

  /// What --list learns: see probeNetTarget.
  NetProbe probe();

 private:
  bool telnet() const { return m_address.protocol == NetProtocol::Rfc2217; }
  std::size_t kept() const { return m_rx.size() - m_rxAt; }
  std::string rawUrl() const {
    NetAddress raw = m_address;
    raw.protocol = NetProtocol::Raw;
    return raw.url();
  }
  std::string where() const { return m_address.host + " port " + std::to_string(m_address.port); }

  bool connect();
  /// readByte without its trace.
  bool waitForByte(char& byte, const Deadline& deadline);
  /// Agrees BINARY and COM-PORT-OPTION with the server. @return false, with
  /// the failure saying why, for a server that is no RFC 2217 server.
  bool negotiate();
  /// Receives what the socket holds now, at most @p most bytes, through the
  /// decoder; data is kept up to @p keepUpTo bytes queued.
  void pump(std::size_t most, std::size_t keepUpTo);
  void take(const telnet::Event& event);
  void sendCommand(const std::string& bytes);
  /// Waits, pumping, until @p done holds, the server goes, or @p deadline
  /// passes. @return false only when waits were cancelled.
  template <class Done>
  bool pumpUntil(const Deadline& deadline, Done done);
  void fail(DWORD code, std::string reason);
  /// The server hung up as soon as it was reached: the reason says so, with
  /// what it said first (ser2net: "Port already in use").
  void tellHangUp();

  NetAddress m_address;
  NetTimings m_timings;
  Socket m_socket;
  telnet::Decoder m_decoder;
  telnet::Negotiator m_negotiator;
  std::string m_rx;  // data bytes received, from m_rxAt on not yet read
  std::size_t m_rxAt = 0;
  std::string m_decoded;  // scratch for the decoder
  std::vector<telnet::Event> m_events;
  bool m_gone = false;        // the server closed or reset the connection
  bool m_telnetSeen = false;  // it sent a telnet command
  bool m_malformed = false;   // it sent something no telnet grammar allows
  std::size_t m_dataSeen = 0;
  std::uint32_t m_ratesAsked = 0;
  std::uint32_t m_ratesAnswered = 0;
  std::uint32_t m_lastRateAnswer = 0;
  std::string m_signature;
  RateOutcome m_outcome;
  VxFailure m_failure;
  PortTrace m_trace;  // on from an open while tracing is; every call asks it first
};

void NetLine::fail(DWORD code, std::string reason) {
  m_failure = {code, 0, {}, std::move(reason)};
}

bool NetLine::connect() {
  close();
  m_failure = {};
  m_decoder = {};
  m_negotiator = {};
  m_gone = m_telnetSeen = m_malformed = false;
  m_dataSeen = 0;
  m_ratesAsked = m_ratesAnswered = m_lastRateAnswer = 0;
  m_signature.clear();
  m_outcome =
      telnet() ? RateOutcome{RateOutcome::Unconfirmed, 0} : RateOutcome{RateOutcome::Fixed, 0};
  return m_socket.connect(m_address.host, m_address.port, Deadline::afterMs(m_timings.connectMs),
                          m_failure);
}

bool NetLine::open() {
  close();
  m_trace.start(m_address.url());  // the connect's own time counts
  const bool connected = connect();
  if (m_trace.on()) [[unlikely]]
    m_trace.say("connect " + where() + ": " +
                (connected ? "ok" : "failed: " + traceFailure(m_failure)));
  if (!connected) {
    m_trace.stop();
    return false;
  }
  if (telnet()) {
    const bool agreed = negotiate();
    if (m_trace.on()) [[unlikely]] {
      const auto said = [this](std::uint8_t option) {
        return m_negotiator.serverLets(option)      ? "agreed"
               : m_negotiator.serverRefused(option) ? "refused"
                                                    : "not answered";
      };
      m_trace.say(std::string("telnet: the server ") +
                  (m_telnetSeen ? "negotiated" : "said no telnet word") + "; BINARY " +
                  said(telnet::BINARY) + ", COM-PORT-OPTION " + said(telnet::COM_PORT_OPTION) +
                  (agreed ? "" : "; " + traceFailure(m_failure)));
    }
    if (!agreed) {
      close();
      return false;
    }
  }
  // A server whose port another client holds says so and hangs up (ser2net:
  // "Port already in use" after its negotiation, "Port's device already in
  // use" on a raw port): what comes at once is heard out for a short grace, as
  // a refusal is no device's first words.
  if (!telnet() || kept() > 0)
    pumpUntil(Deadline::afterMs(std::min<DWORD>(m_timings.answerMs, kGraceMs)),
              [this] { return kept() >= kTalking; });
  if (!m_gone) return true;
  tellHangUp();
  if (m_trace.on()) [[unlikely]]
    m_trace.say("hung up: " + traceFailure(m_failure));
  close();
  return false;
}

void NetLine::tellHangUp() {
  m_failure.reason += " at once";
  std::string said;
  for (const char c : std::string_view(m_rx).substr(m_rxAt, 80))
    if (c >= ' ' && c <= '~') said += c;
  if (!said.empty()) m_failure.reason += ", saying \"" + said + "\"";
}

bool NetLine::negotiate() {
  sendCommand(telnet::opening());
  m_negotiator.asked(telnet::WILL, telnet::BINARY);
  m_negotiator.asked(telnet::DO, telnet::BINARY);
  m_negotiator.asked(telnet::WILL, telnet::COM_PORT_OPTION);
  // The server's answer to COM-PORT-OPTION, within the bound for answers. A
  // server that stays silent keeps the line (its rates stay unconfirmed); one
  // that answers with anything but telnet does not.
  const bool stopped = !pumpUntil(Deadline::afterMs(m_timings.answerMs), [this] {
    return m_negotiator.serverLets(telnet::COM_PORT_OPTION) ||
           m_negotiator.serverRefused(telnet::COM_PORT_OPTION) || m_malformed ||
           (m_dataSeen && !m_telnetSeen);
  });
  if (stopped)
    fail(ERROR_OPERATION_ABORTED, "Stopped");
  else if (m_dataSeen && !m_telnetSeen)
    fail(ERROR_BAD_NET_RESP, where() +
                                 " speaks no telnet: it sent data where an RFC 2217 server "
                                 "negotiates (a raw TCP port? try " +
                                 rawUrl() + ")");
  else if (m_malformed)
    fail(ERROR_BAD_NET_RESP, where() + " answered the telnet negotiation with malformed commands");
  else if (m_negotiator.serverRefused(telnet::COM_PORT_OPTION))
    fail(ERROR_NOT_SUPPORTED, where() +
                                  " refuses COM-PORT-OPTION (RFC 2217): it cannot set the "
                                  "rate; if it passes bytes as they are, use " +
                                  rawUrl());
  else
    return true;
  return false;
}

void NetLine::close() {
  if (m_socket.isOpen()) {
    if (m_trace.on()) [[unlikely]]
      m_trace.say("close");
    m_trace.stop();
  }
  m_socket.close();
  m_rx.clear();
  m_rxAt = 0;
}

void NetLine::sendCommand(const std::string& bytes) {
  VxFailure why;
  if (m_socket.send(bytes, Deadline::afterMs(m_timings.answerMs), why) < bytes.size() && !m_gone &&
      why.code != ERROR_OPERATION_ABORTED) {
    m_gone = true;
    m_failure = why;
  }
}

void NetLine::take(const telnet::Event& e) {
  switch (e.kind) {
    case telnet::Event::Negotiation:
      m_telnetSeen = true;
      if (const std::string reply = m_negotiator.answer(e.verb, e.option); !reply.empty())
        sendCommand(reply);
      break;
    case telnet::Event::ComPort:
      m_telnetSeen = true;
      if (e.command == telnet::kServerOffset + telnet::SET_BAUDRATE && e.value.size() == 4) {
        ++m_ratesAnswered;
        m_lastRateAnswer = bigEndian(e.value);
      } else if (e.command == telnet::kServerOffset + telnet::SIGNATURE && !e.value.empty()) {
        m_signature = e.value;
      }
      // Answers to the other settings, purge, line and modem state: nothing waits for them.
      break;
    case telnet::Event::Malformed:
      m_malformed = true;
      break;
  }
}

void NetLine::pump(std::size_t most, std::size_t keepUpTo) {
  char buffer[16 * 1024];
  for (std::size_t taken = 0; taken < most && m_socket.isOpen() && !m_gone;) {
    VxFailure why;
    const auto got = m_socket.receive(buffer, std::min(sizeof buffer, most - taken), why);
    if (got.kind == Socket::Received::Nothing) return;
    if (got.kind != Socket::Received::Data) {
      m_gone = true;
      m_failure = why;
      return;
    }
    taken += got.size;
    std::string_view data(buffer, got.size);
    if (telnet()) {
      m_decoded.clear();
      m_events.clear();
      m_decoder.feed(data, m_decoded, m_events);
      for (const auto& e : m_events) take(e);
      data = m_decoded;
    }
    m_dataSeen += data.size();
    if (m_rxAt > m_rx.size() / 2) {  // keep the buffer from growing by what was read
      m_rx.erase(0, m_rxAt);
      m_rxAt = 0;
    }
    m_rx.append(data.substr(0, keepUpTo - std::min(keepUpTo, kept())));
  }
}

template <class Done>
bool NetLine::pumpUntil(const Deadline& deadline, Done done) {
  for (;;) {
    pump(kChunk, kMostKept);
    if (done() || m_gone || deadline.expired()) return true;
    if (m_socket.waitReadable(deadline) == Socket::Wait::Cancelled) return false;
  }
}

void NetLine::apply(const LineSettings& settings) {
  if (!telnet() || !isOpen()) {
    if (m_trace.on() && isOpen()) [[unlikely]]
      m_trace.say("settings " + traceSettings(settings) +
                  ": not sent, a raw TCP port runs at the rate set on the server");
    return;
  }
  sendCommand(telnet::settingsCommands(settings));
  ++m_ratesAsked;
  // Answers come in the order asked: one that comes late for an earlier rate
  // is never taken for this one's. A server that has not said a word since the
  // connect, through the negotiation's whole wait, will not answer a rate
  // either: its rates are unconfirmed without a wait of their own each.
  const bool mute = !m_telnetSeen && m_dataSeen == 0;
  pumpUntil(Deadline::afterMs(mute ? 0 : m_timings.answerMs),
            [this] { return m_ratesAnswered >= m_ratesAsked; });
  const auto asked = static_cast<std::uint32_t>(settings.baud);
  if (m_ratesAnswered < m_ratesAsked)
    m_outcome = {RateOutcome::Unconfirmed, 0};
  else if (m_lastRateAnswer == asked)
    m_outcome = {RateOutcome::Applied, static_cast<int>(asked)};
  else
    m_outcome = {RateOutcome::NotApplied, static_cast<int>(m_lastRateAnswer)};
  if (m_trace.on()) [[unlikely]] {
    std::string what = "settings " + traceSettings(settings) + " asked (RFC 2217): ";
    switch (m_outcome.kind) {
      case RateOutcome::Applied:
        what += "the server confirmed " + std::to_string(asked);
        break;
      case RateOutcome::NotApplied:
        what += "the server set " + std::to_string(m_lastRateAnswer) + " instead";
        break;
      default:
        what += mute ? "not confirmed (the server has said nothing since the connect)"
                     : "not confirmed within " + std::to_string(m_timings.answerMs) + " ms";
    }
    m_trace.say(what);
  }
}

void NetLine::purge() {
  m_rx.clear();
  m_rxAt = 0;
  if (!isOpen()) return;
  if (telnet()) sendCommand(telnet::purgeBoth());
  pump(kMostPurged, 0);
  if (m_trace.on()) [[unlikely]]
    m_trace.say(telnet() ? "purge in and out (asked of the server too)" : "purge in");
}

std::optional<std::size_t> NetLine::queued() {
  if (!isOpen()) {
    fail(ERROR_INVALID_HANDLE, "not open");
    return std::nullopt;
  }
  if (kept() < kMostKept) pump(kMostKept - kept(), kMostKept);
  if (kept() == 0 && m_gone) {
    if (m_trace.on()) [[unlikely]]
      m_trace.say("status failed, the connection is gone: " + traceFailure(m_failure));
    return std::nullopt;
  }
  return kept();
}

std::size_t NetLine::read(char* into, std::size_t most) {
  const std::size_t n = std::min(most, kept());
  std::memcpy(into, m_rx.data() + m_rxAt, n);
  m_rxAt += n;
  if (m_trace.on()) [[unlikely]]
    m_trace.say("in " + traceBytes(std::string_view(into, n)));
  return n;
}

bool NetLine::readByte(char& byte, const Deadline& deadline) {
  if (!m_trace.on()) [[likely]]
    return waitForByte(byte, deadline);
  const double from = m_trace.msSinceStart();
  const bool got = waitForByte(byte, deadline);
  char waited[48];
  std::snprintf(waited, sizeof waited, " after %.1f ms", m_trace.msSinceStart() - from);
  if (got)
    m_trace.say("in " + traceBytes(std::string_view(&byte, 1)) + waited);
  else if (m_gone || !isOpen())
    m_trace.say(std::string("in: nothing") + waited +
                ", the connection is gone: " + traceFailure(m_failure));
  else
    m_trace.say(std::string(VxWaitsCancelled() ? "in: wait cancelled" : "in: nothing") + waited);
  return got;
}

bool NetLine::waitForByte(char& byte, const Deadline& deadline) {
  for (;;) {
    if (kept() == 0 && isOpen()) pump(kChunk, kMostKept);
    if (kept() > 0) {
      byte = m_rx[m_rxAt++];
      return true;
    }
    if (!isOpen() || m_gone) {
      idleUntil(deadline);  // a caller's loop must not spin on a connection gone
      return false;
    }
    if (deadline.expired() || m_socket.waitReadable(deadline) != Socket::Wait::Readable)
      return false;
  }
}

std::size_t NetLine::write(std::string_view bytes, DWORD withinMs) {
  if (!isOpen()) return 0;
  const std::string wire = telnet() ? telnet::escape(bytes) : std::string(bytes);
  VxFailure why;
  std::size_t sent = m_socket.send(wire, Deadline::afterMs(withinMs), why);
  if (sent < wire.size()) {
    if (why.code != ERROR_TIMEOUT && why.code != ERROR_OPERATION_ABORTED) m_gone = true;
    m_failure = why;
  }
  if (m_trace.on()) [[unlikely]] {
    std::string what = "out " + traceBytes(bytes) + " within " + std::to_string(withinMs) + " ms";
    if (sent < wire.size())
      what += ": " + std::to_string(sent) + " of " + std::to_string(wire.size()) +
              " wire bytes went: " + traceFailure(why);
    m_trace.say(what);
  }
  if (!telnet() || sent == wire.size()) return sent == wire.size() ? bytes.size() : sent;
  // The data bytes whose every wire byte went.
  std::size_t done = 0;
  for (const char c : bytes) {
    const std::size_t width = static_cast<std::uint8_t>(c) == telnet::IAC ? 2 : 1;
    if (sent < width) break;
    sent -= width;
    ++done;
  }
  return done;
}

NetProbe NetLine::probe() {
  NetProbe p;
  if (!connect()) {
    p.failure = m_failure;
    return p;
  }
  p.connects = true;
  // A telnet server speaks first; a raw port says nothing, or passes its
  // device's bytes.
  pumpUntil(Deadline::afterMs(m_timings.answerMs), [this] { return m_telnetSeen || m_dataSeen; });
  p.telnet = telnet() && m_telnetSeen;
  if (p.telnet && !m_gone) {
    // ser2net asks for COM-PORT-OPTION itself (DO), which pump agreed to.
    if (!m_negotiator.serverLets(telnet::COM_PORT_OPTION)) {
      sendCommand(telnet::negotiation(telnet::WILL, telnet::COM_PORT_OPTION));
      m_negotiator.asked(telnet::WILL, telnet::COM_PORT_OPTION);
    }
    const Deadline by = Deadline::afterMs(m_timings.answerMs);
    pumpUntil(by, [this] {
      return m_negotiator.serverLets(telnet::COM_PORT_OPTION) ||
             m_negotiator.serverRefused(telnet::COM_PORT_OPTION);
    });
    p.comPortOption = m_negotiator.serverLets(telnet::COM_PORT_OPTION);
    if (p.comPortOption && !m_gone) {
      sendCommand(telnet::signatureRequest());
      pumpUntil(by, [this] { return !m_signature.empty(); });
      p.signature = m_signature;
    }
  }
  if (m_gone) {  // it hung up: connected, yet of no use
    tellHangUp();
    p.failure = m_failure;
  }
  close();
  return p;
}

}  // namespace

std::unique_ptr<Line> makeNetLine(const NetAddress& address, const NetTimings& timings) {
  return std::make_unique<NetLine>(address, timings);
}

NetProbe probeNetTarget(const NetAddress& address, const NetTimings& timings) {
  // The probe reads as an RFC 2217 client whatever the target says it is, and
  // tells what the server spoke.
  NetAddress asTelnet = address;
  asTelnet.protocol = NetProtocol::Rfc2217;
  return NetLine(asTelnet, timings).probe();
}

}  // namespace velorn
