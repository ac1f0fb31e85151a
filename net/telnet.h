// Telnet as a serial device server speaks it (RFC 854/855, with the
// COM-PORT-OPTION of RFC 2217): what a client sends, and an incremental reader
// for what such a server sends. Pure: no I/O, any chunking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial/line.h"

namespace velorn::telnet {

inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                              SE = 240;
inline constexpr std::uint8_t BINARY = 0, COM_PORT_OPTION = 44;

/// COM-PORT-OPTION commands as a client sends them; a server answers each with
/// the same code plus kServerOffset.
enum ComPort : std::uint8_t {
  SIGNATURE = 0,
  SET_BAUDRATE = 1,
  SET_DATASIZE = 2,
  SET_PARITY = 3,
  SET_STOPSIZE = 4,
  SET_CONTROL = 5,
  NOTIFY_LINESTATE = 6,
  NOTIFY_MODEMSTATE = 7,
  PURGE_DATA = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// ---- What a client sends ----

/// @p data with every 0xFF doubled, as data travels in telnet.
std::string escape(std::string_view data);

/// IAC @p verb @p option.
std::string negotiation(std::uint8_t verb, std::uint8_t option);

/// IAC SB COM-PORT-OPTION @p command @p value IAC SE, 0xFF in the value doubled.
std::string comPort(std::uint8_t command, std::string_view value);

/// What a client opens with: WILL BINARY, DO BINARY, WILL COM-PORT-OPTION.
std::string opening();

/// The rate, data size, parity, stop size and flow control of @p settings (and
/// the DTR and RTS lines a handshake mode sets) as commands to send together.
std::string settingsCommands(const LineSettings& settings);

/// Asks the server to purge both of its buffers.
std::string purgeBoth();

/// Asks the server for its signature.
std::string signatureRequest();

// ---- What a server sends ----

/// Something other than data in a server's stream.
struct Event {
  enum Kind : std::uint8_t {
    Negotiation,  // IAC verb option: verb is WILL, WONT, DO or DONT
    ComPort,      // a COM-PORT-OPTION subnegotiation: command and value (unescaped)
    Malformed,    // bytes that follow no telnet grammar (dropped)
  };
  Kind kind = Negotiation;
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  std::uint8_t command = 0;
  std::string value;
};

/// Reads a server's stream piece by piece, however it is cut: data bytes come
/// out with IAC IAC undone and telnet commands taken out as events. Its memory
/// is bounded: a subnegotiation longer than kMaxSubnegotiation is dropped (one
/// Malformed event) up to its end.
class Decoder {
 public:
  static constexpr std::size_t kMaxSubnegotiation = 512;

  /// Appends the data bytes of @p bytes to @p data and what else came to @p events.
  void feed(std::string_view bytes, std::string& data, std::vector<Event>& events);

 private:
  enum class State : std::uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac, SbDrop, SbDropIac };
  State m_state = State::Data;
  std::uint8_t m_verb = 0;
  std::uint8_t m_sbOption = 0;
  std::string m_sb;  // the subnegotiation so far, unescaped
};

/// The answers a client owes to a server's negotiation: agree to BINARY and
/// COM-PORT-OPTION both ways, refuse every other option, acknowledge a change
/// once, and never answer a request that changes nothing (so two parties never
/// loop).
class Negotiator {
 public:
  /// Records that the client asked for @p verb @p option itself (WILL or DO).
  void asked(std::uint8_t verb, std::uint8_t option);
  /// The reply to the server's @p verb @p option; empty when none is owed.
  std::string answer(std::uint8_t verb, std::uint8_t option);
  /// Whether the server agreed that the client uses @p option (it said DO).
  bool serverLets(std::uint8_t option) const { return m_us[option] == Yes; }
  /// Whether the server refused the client's @p option (it said DONT).
  bool serverRefused(std::uint8_t option) const { return m_refusedUs[option]; }

 private:
  enum State : std::uint8_t { No, Asked, Yes };
  std::array<State, 256> m_us{};   // options on the client's side (WILL)
  std::array<State, 256> m_him{};  // options on the server's side (DO)
  std::array<bool, 256> m_refusedUs{};
  std::array<std::uint8_t, 256> m_replies{};  // replies sent per option, bounded
};

}  // namespace velorn::telnet
