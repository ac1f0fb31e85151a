// The line a TVXComPort talks through: a serial port reached by the comm API
// (CommLine), or a port of a serial device server reached over the network
// (net/netline.h). The component keeps its own logic (terminators, read
// limits, boxes, events) and asks the line only for bytes and settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/deadline.h"
#include "platform/failure.h"
#include "platform/win32/winapi.h"

enum THandshake : std::uint8_t { hsNone, hsHardware, hsAssertAll };
enum TParity : std::uint8_t { parNone, parEven, parOdd, parMark, parSpace };
// 1.5 stop bits exist only with 5 data bits (as a UART sends them).
enum TStopBits : std::uint8_t { sbOne, sbOneAndHalf, sbTwo };

namespace velorn {

/// What a line runs with.
struct LineSettings {
  int baud = 9600;
  TParity parity = parNone;
  THandshake handshake = hsNone;
  int dataBits = 8;
  TStopBits stopBits = sbOne;
};

/// How the last settings reached the far end of the line.
struct RateOutcome {
  enum Kind : std::uint8_t {
    Applied,      // set: by the comm API, or a server confirmed this very rate
    Unconfirmed,  // sent to a server that did not answer for the rate within its bound
    NotApplied,   // the server answered with another rate (serverBaud)
    Fixed,        // the line passes bytes at a rate set elsewhere (a raw TCP port)
  };
  Kind kind = Applied;
  int serverBaud = 0;  // the rate a server said it set; 0 when none said so
  friend bool operator==(const RateOutcome&, const RateOutcome&) = default;
};

class Line {
 public:
  virtual ~Line() = default;

  /// Opens the line. @return false, with failure() saying why.
  virtual bool open() = 0;
  /// Releases it; harmless when closed.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  /// Applies @p settings to the open line; rateOutcome() tells how it went.
  virtual void apply(const LineSettings& settings) = 0;
  virtual RateOutcome rateOutcome() const = 0;
  /// true: apply reaches an open line as it is (a network line changes its rate
  /// in-band, on the same connection); false: new settings take a reopen, as a
  /// COM port's always did.
  virtual bool appliesInPlace() const = 0;
  /// Discards what is queued in both directions.
  virtual void purge() = 0;
  /// Bytes waiting to be read now; nothing when the line no longer answers
  /// (the device or the connection went), with failure() saying why.
  virtual std::optional<std::size_t> queued() = 0;
  /// Takes up to @p most queued bytes without waiting. @return how many.
  virtual std::size_t read(char* into, std::size_t most) = 0;
  /// One byte: the first queued, or else the first to arrive before @p deadline.
  /// @return false when the deadline passed first, waits were cancelled
  /// (VxCancelWaits), or the line is gone (then only at the deadline, so a
  /// caller's loop never spins).
  virtual bool readByte(char& byte, const Deadline& deadline) = 0;
  /// Writes all of @p bytes, giving up after @p withinMs. @return how many went.
  virtual std::size_t write(std::string_view bytes, DWORD withinMs) = 0;
  /// Why the last open, or the last status query (queued), failed.
  virtual const VxFailure& failure() const = 0;
  /// The comm API handle of a line that has one, else INVALID_HANDLE_VALUE.
  virtual HANDLE handle() const { return INVALID_HANDLE_VALUE; }
};

}  // namespace velorn
