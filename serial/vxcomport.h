// TVXComPort: one serial (COM) port, opened by number, with baud rate, frame (data
// bits, parity, stop bits) and handshake, byte-string writes and reads up to a terminator within a
// response time. Given an address instead (rfc2217://HOST:PORT, tcp://HOST:PORT), it talks to a
// serial device server's port the same way. Failures come back as results (false, empty or partial
// replies, TimedOut) and, while ShowErrors is set, as message boxes the component shows itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/failure.h"
#include "platform/vcl/vcl.h"
#include "platform/win32/winapi.h"
#include "serial/commline.h"
#include "serial/line.h"

class TformPickPort;

namespace velorn {

/// What the last Read received, beyond the bytes it kept.
struct ReadTally {
  std::uint64_t received = 0;    // every byte read from the port
  bool truncated = false;        // some were dropped at the read limit
  bool nonBlankDropped = false;  // a dropped byte was above 32 (it would survive a trailing trim)
  bool terminated = false;       // the read ended on its terminator (kept or beyond the cut)
  // When the last byte came (monotonic clock): a read that waits out its time
  // may hold a reply that had ended long before.
  std::chrono::steady_clock::time_point lastByteAt{};
};

}  // namespace velorn

class TVXComPort : public TComponent {
 public:
  /// Creates the component closed, with its default settings (9600 baud, COM1,
  /// no parity, no handshake, 1000 ms response time, no terminator, boxes on).
  explicit TVXComPort(TComponent* AOwner);
  /// Closes the port.
  ~TVXComPort() override;

  /// (Re)opens and configures the port; an open port is closed first.
  /// @return true when a handle is held afterwards.
  bool Open();
  /// Releases the handle, if any.
  void Close();
  /// Discards both driver queues of an open port.
  void Flush();
  /// Reads a reply, opening the port first when it is closed. Without a terminator
  /// it returns what is queued now; with one it waits until the terminator has
  /// arrived or ResponseTime has passed (then TimedOut is set and the partial reply
  /// returned). Bytes after the terminator in the same chunk stay in the result.
  std::string Read();
  /// Takes the bytes queued now without waiting, whatever the terminator, on an
  /// open port only (a closed one is not reopened). Empty while a Read is running
  /// or when nothing is queued; otherwise LastRead and the read limit apply as
  /// for Read.
  std::string TakeQueued();
  /// Writes all of @p sData, opening the port first when it is closed.
  /// @return true when every byte was written.
  bool Write(const std::string& sData);
  /// Lets the user choose among the ports that open now.
  /// @return true when a port was confirmed with OK; Port then holds it.
  bool Pick();

  bool AllowEvents() const { return FAllowEvents; }
  void SetAllowEvents(bool value) { FAllowEvents = value; }
  int Baud() const { return FBaudRate; }
  /// A new rate reopens an open port at once.
  void SetBaud(int value);
  const std::string& EndOfResponse() const { return FEndOfResponse; }
  /// Sets the terminator in its notation: literal characters, then #nn codes
  /// (#13#10 is CR LF, OK#13 is "OK" CR, #$0D is CR). Malformed notation is taken
  /// literally.
  void SetEndOfResponse(const std::string& value);
  /// The terminator's actual bytes.
  const std::string& EndOfResponseRaw() const { return FEndOfResponseRaw; }
  /// Sets the terminator by its bytes; EndOfResponse then holds a notation that
  /// reads back as them.
  void SetEndOfResponseRaw(const std::string& bytes);
  THandshake Handshaking() const { return FHandshake; }
  void SetHandshaking(THandshake value);
  TParity Parity() const { return FParity; }
  void SetParity(TParity value);
  /// Data bits per character, 5 to 8 (8 by default); a line refuses others.
  int DataBits() const { return FDataBits; }
  /// A new size reopens an open port at once, as a new parity does.
  void SetDataBits(int value);
  /// Stop bits (one by default); 1.5 goes with 5 data bits only.
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits value);
  /// At most this many bytes of a reply are kept by Read (0: no limit). Bytes
  /// beyond it are counted and still searched for the terminator, so the read
  /// ends exactly when it would without a limit.
  void SetReadLimit(std::size_t bytes) { FReadLimit = bytes; }
  std::size_t ReadLimit() const { return FReadLimit; }
  /// The byte count, truncation and ending of the last Read.
  const velorn::ReadTally& LastRead() const { return FLastRead; }
  /// Bytes waiting in the driver's input queue; 0 when closed.
  int InCount();
  /// @return whether the driver answers a status query on the open port (false
  /// when closed, or when the device behind it has gone).
  bool QueueStatusOk();
  /// Why the last Open, or the last status query of an open port, failed; code
  /// ERROR_SUCCESS after an Open that succeeded.
  const VxFailure& LastFailure() const { return FLastFailure; }
  bool InUse() const { return FPortInUse; }
  DWORD ResponseTime() const { return FResponseTime; }
  void SetResponseTime(DWORD value) { FResponseTime = value; }
  const TNotifyEvent& OnTimeout() const { return FOnTimeout; }
  void SetOnTimeout(TNotifyEvent handler) { FOnTimeout = std::move(handler); }
  bool Opened() const { return FLine && FLine->isOpen(); }
  int Port() const { return FPortNumber; }
  /// Stores the number; an open port is closed and the new one opened.
  void SetPort(int value);
  /// A port on the network (rfc2217://HOST:PORT, tcp://HOST:PORT) to open
  /// instead of the COM number; empty (the default) for the number. An open
  /// port is closed and the new one opened.
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& value);
  /// How long an Open of a network address may take to connect.
  DWORD ConnectTime() const { return FConnectTime; }
  void SetConnectTime(DWORD value) { FConnectTime = value; }
  /// How the last rate reached the line: always applied on a COM port; a device
  /// server may confirm it, name another or stay silent, and a raw TCP port
  /// runs at a rate set on the server.
  velorn::RateOutcome RateApplied() const {
    return FLine ? FLine->rateOutcome() : velorn::RateOutcome{};
  }
  bool ShowErrors() const { return FShowErrors; }
  void SetShowErrors(bool value) { FShowErrors = value; }
  bool TimedOut() const { return FTimedOut; }
  const std::string& Version() const { return FVersion; }
  /// Ignored: the version is the component's own.
  void SetVersion(const std::string&) {}

  /// The OS handle of the open port (INVALID_HANDLE_VALUE when closed, and for
  /// a port on the network).
  HANDLE Handle() const { return FLine ? FLine->handle() : INVALID_HANDLE_VALUE; }
  /// The picker dialog while Pick runs, else nullptr.
  TformPickPort* PickPortDlg() const { return FPickPortDlg; }

 private:
  void ApplySettings();
  std::unique_ptr<velorn::Line> MakeLine();
  /// The text of an open's error box: which port failed, and why.
  std::u16string OpenErrorText() const;
  template <typename T>
  void Reconfigure(T& field, T value);
  template <typename T>
  void Retarget(T& field, T value);
  bool ReadQueued(std::string& into, std::string& carry);
  void Keep(std::string& into, std::string_view bytes);
  /// Keeps @p piece; @return true once the stream (with @p carry, its last bytes
  /// before) holds the terminator.
  bool TakePiece(std::string& into, std::string& carry, std::string_view piece);
  /// Reads until the terminator has arrived (@return true) or @p deadline has
  /// passed (@return false).
  bool WaitForTerminator(std::string& result, std::string& carry, const velorn::Deadline& deadline);

  bool FAllowEvents = false;
  int FBaudRate = 9600;
  THandshake FHandshake = hsNone;
  TParity FParity = parNone;
  int FDataBits = 8;
  TStopBits FStopBits = sbOne;
  std::string FEndOfResponse;
  std::string FEndOfResponseRaw;
  std::unique_ptr<velorn::Line> FLine;
  std::string FAddress;
  DWORD FConnectTime = 1000;
  bool FPortInUse = false;
  int FPortNumber = 1;
  TformPickPort* FPickPortDlg = nullptr;
  DWORD FResponseTime = 1000;
  bool FShowErrors = true;
  bool FTimedOut = false;
  std::string FVersion = "2.0.2";
  TNotifyEvent FOnTimeout;
  std::size_t FReadLimit = 0;
  velorn::ReadTally FLastRead;
  VxFailure FLastFailure;
  std::string FScratch;  // grown to the largest piece read, never shrunk
};
