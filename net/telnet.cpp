/*
 * Builds the byte strings a telnet client sends to a serial device server and takes apart what the
 * server sends back. The builders keep no state and stack up: comPort frames one command, and the
 * settings, purge and signature requests are made of such frames. In the other direction
 * Decoder::feed splits the stream into data and events, and a Negotiation event carries the verb
 * and option that Negotiator::answer takes. Decoder and Negotiator remember earlier bytes and
 * requests, so a connection needs its own pair, and asked must record the opening requests before
 * their replies reach answer.
 */
#include "net/telnet.h"

namespace velorn::telnet {
namespace {

// SET-CONTROL values.
constexpr std::uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3, kDtrOn = 8, kDtrOff = 9,
                       kRtsOn = 11, kRtsOff = 12;
// SET-PARITY values.
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                       kParitySpace = 5;
// PURGE-DATA: both the server's receive and transmit buffers.
constexpr std::uint8_t kPurgeBoth = 3;

// The count constructor keeps a zero byte as a one-character string, which BINARY and SIGNATURE
// (both 0) need.
std::string byte(std::uint8_t b) {
  return std::string(1, static_cast<char>(b));
}

}  // namespace

std::string escape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    out += c;
    // Without the cast a signed char 0xFF would compare as -1 and never equal IAC.
    if (static_cast<std::uint8_t>(c) == IAC) out += c;
  }
  return out;
}

std::string negotiation(std::uint8_t verb, std::uint8_t option) {
  return byte(IAC) + byte(verb) + byte(option);
}

std::string comPort(std::uint8_t command, std::string_view value) {
  // Only the value is escaped, as the framing IACs must stay single: rate 65280 (00 00 FF 00)
  // travels as 00 00 FF FF 00.
  return byte(IAC) + byte(SB) + byte(COM_PORT_OPTION) + byte(command) + escape(value) + byte(IAC) +
         byte(SE);
}

std::string opening() {
  return negotiation(WILL, BINARY) + negotiation(DO, BINARY) + negotiation(WILL, COM_PORT_OPTION);
}

std::string settingsCommands(const LineSettings& s) {
  const auto baud = static_cast<std::uint32_t>(s.baud);
  // Most significant byte first: 115200 is 0x0001C200 and becomes 00 01 C2 00.
  const std::string rate{static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                         static_cast<char>(baud >> 8), static_cast<char>(baud)};
  const std::uint8_t parity = s.parity == parOdd     ? kParityOdd
                              : s.parity == parEven  ? kParityEven
                              : s.parity == parMark  ? kParityMark
                              : s.parity == parSpace ? kParitySpace
                                                     : kParityNone;
  std::string out = comPort(SET_BAUDRATE, rate) + comPort(SET_DATASIZE, byte(s.dataBits)) +
                    comPort(SET_PARITY, byte(parity)) +
                    comPort(SET_STOPSIZE, byte(s.stopBits == sbTwo          ? 2
                                               : s.stopBits == sbOneAndHalf ? 3
                                                                            : 1));
  // The modem lines as the comm API's handshake modes leave them: hardware flow
  // with DTR off, DTR and RTS on, or both off.
  switch (s.handshake) {
    // RTS gets no command here, since hardware flow control drives that line itself.
    case hsHardware:
      out += comPort(SET_CONTROL, byte(kFlowHardware)) + comPort(SET_CONTROL, byte(kDtrOff));
      break;
    case hsAssertAll:
      out += comPort(SET_CONTROL, byte(kFlowNone)) + comPort(SET_CONTROL, byte(kDtrOn)) +
             comPort(SET_CONTROL, byte(kRtsOn));
      break;
    case hsNone:
      out += comPort(SET_CONTROL, byte(kFlowNone)) + comPort(SET_CONTROL, byte(kDtrOff)) +
             comPort(SET_CONTROL, byte(kRtsOff));
      break;
  }
  static_cast<void>(kFlowXonXoff);  // no handshake mode asks for it
  return out;
}

std::string purgeBoth() {
  return comPort(PURGE_DATA, byte(kPurgeBoth));
}

std::string signatureRequest() {
  return comPort(SIGNATURE, {});
}

void Decoder::feed(std::string_view bytes, std::string& data, std::vector<Event>& events) {
  const auto malformed = [&events] { events.push_back({Event::Malformed, 0, 0, 0, {}}); };
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // A byte after IAC is read once more as a command when it ends a broken
    // subnegotiation: a server's next negotiation is not lost to it.
    for (bool again = true; again;) {
      again = false;
      switch (m_state) {
        case State::Data:
          if (b == IAC)
            m_state = State::Iac;
          else
            data += c;
          break;
        case State::Iac:
          // Data is the default way out, so IAC IAC and two-byte commands end here; only a verb or
          // SB overrides it.
          m_state = State::Data;
          if (b == IAC) {
            data += c;
          } else if (b >= WILL && b <= DONT) {
            m_verb = b;
            m_state = State::Verb;
          } else if (b == SB) {
            m_state = State::SbOption;
          } else if (b < SE) {
            malformed();  // no command has this code
          }
          // Other commands (NOP, GA, AYT, a stray SE...) mean nothing to a client.
          break;
        case State::Verb:
          events.push_back({Event::Negotiation, m_verb, b, 0, {}});
          m_state = State::Data;
          break;
        case State::SbOption:
          m_sbOption = b;
          m_sb.clear();
          m_state = State::Sb;
          break;
        case State::Sb:
        case State::SbIac:
          // What passes this test and the next two is a plain byte or the second IAC of a doubled
          // one, and is stored once.
          if (m_state == State::Sb && b == IAC) {
            m_state = State::SbIac;
            break;
          }
          if (m_state == State::SbIac && b == SE) {
            m_state = State::Data;
            if (m_sbOption != COM_PORT_OPTION) break;  // no other is spoken here
            if (m_sb.empty()) {
              malformed();
              break;
            }
            // The first byte is the command: 101 00 00 25 80 gives command 101 (SET_BAUDRATE plus
            // kServerOffset) and a four-byte value, 9600.
            events.push_back({Event::ComPort, 0, m_sbOption, static_cast<std::uint8_t>(m_sb[0]),
                              m_sb.substr(1)});
            break;
          }
          // In IAC SB 44 101 IAC WILL 0 the WILL lands here: the unfinished part is given up and
          // WILL is read again as a verb, so its Negotiation event still comes out.
          if (m_state == State::SbIac && b != IAC) {
            malformed();
            m_state = State::Iac;
            again = true;
            break;
          }
          m_state = State::Sb;
          // The limit counts the command byte too: 512 unescaped bytes fit, the 513th starts the
          // drop.
          if (m_sb.size() >= kMaxSubnegotiation) {
            malformed();
            m_sb = std::string();
            m_state = State::SbDrop;
          } else {
            m_sb += c;
          }
          break;
        case State::SbDrop:
          if (b == IAC) m_state = State::SbDropIac;
          break;
        case State::SbDropIac:
          if (b == SE) {
            m_state = State::Data;
          } else if (b == IAC) {
            // A doubled IAC is skipped as a pair, so an SE value right after it does not pass for
            // the end.
            m_state = State::SbDrop;
          } else {
            m_state = State::Iac;
            again = true;
          }
          break;
      }
    }
  }
}

void Negotiator::asked(std::uint8_t verb, std::uint8_t option) {
  if (verb == WILL && m_us[option] == No) m_us[option] = Asked;
  if (verb == DO && m_him[option] == No) m_him[option] = Asked;
}

std::string Negotiator::answer(std::uint8_t verb, std::uint8_t option) {
  // A server that keeps changing its mind gets a few answers, then none.
  constexpr std::uint8_t kMostReplies = 4;
  const bool wanted = option == BINARY || option == COM_PORT_OPTION;
  const bool theirs = verb == WILL || verb == WONT;
  // WILL and WONT speak of the server's side, DO and DONT of the client's.
  State& state = theirs ? m_him[option] : m_us[option];
  std::uint8_t reply = 0;
  if (verb == WILL || verb == DO) {
    if (state == Asked) {
      // No reply is set, because answering an answer could start a loop.
      state = Yes;  // the answer to our own request
    } else if (state == No) {
      if (wanted) state = Yes;
      reply = theirs ? (wanted ? DO : DONT) : (wanted ? WILL : WONT);
    }
  } else {
    // A DONT counts as a refusal only for an option asked for or in use; the mark then stays, even
    // after a later DO.
    if (!theirs && state != No) m_refusedUs[option] = true;
    if (state == Yes) reply = theirs ? DONT : WONT;  // acknowledge the change
    state = No;
  }
  // A refused option stays at No, so each repeated WILL earns another DONT until this cap, which
  // both directions of an option share. The state above has changed even when the reply is held
  // back.
  if (!reply || m_replies[option] >= kMostReplies) return {};
  ++m_replies[option];
  return negotiation(reply, option);
}

}  // namespace velorn::telnet
