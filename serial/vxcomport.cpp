#include "serial/vxcomport.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "net/address.h"
#include "net/netline.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/vcl/sysutils.h"
#include "serial/notation.h"

using velorn::ui;

namespace {

// How long a read waits before pumping messages.
constexpr std::chrono::microseconds kWaitSliceWithEvents{10'000};
constexpr DWORD kWriteGraceMs = 1000;    // a write may take this much longer than its bytes need
constexpr DWORD kServerAnswerMs = 1000;  // a device server's answer to a new rate
// With a read limit, queued bytes are taken in pieces of this size, so a flood
// never needs more memory than the limit and one piece.
constexpr std::size_t kReadPiece = 16 * 1024;

// Marks the port in use for one read, cleared on every way out, an exception
// from an OnTimeout handler included.
struct InUseGuard {
  bool& flag;
  explicit InUseGuard(bool& f) : flag(f) { flag = true; }
  ~InUseGuard() { flag = false; }
};

}  // namespace

TVXComPort::TVXComPort(TComponent* AOwner) : TComponent(AOwner) {}

TVXComPort::~TVXComPort() {
  Close();
}

bool TVXComPort::Open() {
  if (Opened()) Close();
  bool stop = true;
  do {
    FLine = MakeLine();
    if (FLine && FLine->open()) {
      FLastFailure = {};
    } else {
      if (FLine) FLastFailure = FLine->failure();
      FLine.reset();
    }
    if (!Opened() && FShowErrors) stop = ui().warningAbortRetry(OpenErrorText()) == mrAbort;
  } while (!Opened() && FShowErrors && !stop);
  if (Opened()) ApplySettings();
  return Opened();
}

std::unique_ptr<velorn::Line> TVXComPort::MakeLine() {
  if (FAddress.empty()) return std::make_unique<velorn::CommLine>(FPortNumber);
  std::string why;
  const auto targets = velorn::parseNetTargets(FAddress, why, 1);
  if (targets.empty()) {
    FLastFailure = {ERROR_INVALID_PARAMETER, 0, {}, why};
    return nullptr;
  }
  return velorn::makeNetLine(targets.front(), {FConnectTime, kServerAnswerMs});
}

std::u16string TVXComPort::OpenErrorText() const {
  const std::u16string port = FAddress.empty()
                                  ? u"COM" + velorn::asciiToText(std::to_string(FPortNumber))
                                  : velorn::utf8ToText(FAddress);
  return u"Error opening " + port + u": " + velorn::utf8ToText(FLastFailure.reason);
}

void TVXComPort::ApplySettings() {
  velorn::LineSettings settings;
  settings.baud = FBaudRate;
  settings.parity = FParity;
  settings.dataBits = FDataBits;
  settings.stopBits = FStopBits;
  settings.handshake = FHandshake;
  FLine->apply(settings);
}

void TVXComPort::Close() {
  FLine.reset();
}

void TVXComPort::Flush() {
  if (Opened()) FLine->purge();
}

int TVXComPort::InCount() {
  if (!Opened()) return 0;
  return static_cast<int>(std::min<std::size_t>(FLine->queued().value_or(0), 0x7FFFFFFF));
}

bool TVXComPort::QueueStatusOk() {
  if (!Opened()) return false;
  if (FLine->queued()) return true;
  FLastFailure = FLine->failure();
  return false;
}

// Takes the bytes queued now, in pieces, keeping them up to the read limit.
// With a terminator, each piece is searched together with the tail of the bytes
// before it (@p carry), so a terminator split across pieces, or lying beyond
// the kept bytes, is found all the same.
// @return whether the terminator has been seen.
bool TVXComPort::ReadQueued(std::string& into, std::string& carry) {
  bool found = false;
  for (int queued = InCount(); queued > 0;) {
    const std::size_t want =
        FReadLimit ? std::min<std::size_t>(std::size_t(queued), kReadPiece) : std::size_t(queued);
    if (FScratch.size() < want) FScratch.resize(want);
    const std::size_t got = FLine->read(FScratch.data(), want);
    if (got == 0) break;
    queued -= static_cast<int>(got);
    found = TakePiece(into, carry, std::string_view(FScratch.data(), got)) || found;
  }
  return found;
}

bool TVXComPort::TakePiece(std::string& into, std::string& carry, std::string_view piece) {
  Keep(into, piece);
  const std::string& terminator = FEndOfResponseRaw;
  if (terminator.empty()) return false;
  carry.append(piece);
  const bool found = carry.find(terminator) != std::string::npos;
  if (carry.size() >= terminator.size()) carry.erase(0, carry.size() - terminator.size() + 1);
  return found;
}

bool TVXComPort::WaitForTerminator(std::string& result, std::string& carry,
                                   const velorn::Deadline& deadline) {
  if (ReadQueued(result, carry)) return true;
  for (;;) {
    if (FAllowEvents) Application->ProcessMessages();
    if (deadline.expired() || VxWaitsCancelled()) return false;
    // Sleep in the driver until the first byte arrives; with events on, wake
    // often enough to pump them.
    const velorn::Deadline wake =
        FAllowEvents ? deadline.earliest(velorn::Deadline::after(kWaitSliceWithEvents)) : deadline;
    char first = 0;
    if (!FLine->readByte(first, wake)) continue;
    const bool found = TakePiece(result, carry, std::string_view(&first, 1));
    if (ReadQueued(result, carry) || found) return true;
  }
}

void TVXComPort::Keep(std::string& into, std::string_view bytes) {
  if (bytes.empty()) return;
  FLastRead.received += bytes.size();
  FLastRead.lastByteAt = std::chrono::steady_clock::now();
  std::size_t room = bytes.size();
  if (FReadLimit) room = into.size() < FReadLimit ? std::min(room, FReadLimit - into.size()) : 0;
  into.append(bytes.substr(0, room));
  if (room == bytes.size()) return;
  FLastRead.truncated = true;
  for (const unsigned char b : bytes.substr(room))
    if (b > 32) {
      FLastRead.nonBlankDropped = true;
      break;
    }
}

std::string TVXComPort::Read() {
  std::string result;
  if (FPortInUse) {
    if (FShowErrors) ui().showMessage(u"Port is in use -- operation aborted");
    return result;
  }
  FLastRead = {};
  if (!Opened()) Open();
  if (!Opened()) return result;

  const InUseGuard inUse(FPortInUse);

  std::string carry;  // the stream's last bytes, for a terminator split across reads
  if (FEndOfResponseRaw.empty()) {
    ReadQueued(result, carry);
    return result;
  }

  for (;;) {
    FTimedOut = false;
    // The response time runs on the monotonic clock to the microsecond: a
    // coarse tick would end a silent read up to a tick late.
    if (WaitForTerminator(result, carry, velorn::Deadline::afterMs(FResponseTime))) {
      FLastRead.terminated = true;
      break;
    }
    FTimedOut = true;
    if (VxWaitsCancelled()) break;  // the program is stopping: no event, no box
    if (FAllowEvents && FOnTimeout) FOnTimeout(this);
    if (!FShowErrors || ui().warningAbortRetry(u"Timeout waiting for response.") != mrRetry) break;
  }
  return result;
}

std::string TVXComPort::TakeQueued() {
  std::string result;
  if (FPortInUse || InCount() <= 0) return result;
  FLastRead = {};
  const InUseGuard inUse(FPortInUse);
  std::string carry;
  ReadQueued(result, carry);
  return result;
}

bool TVXComPort::Write(const std::string& sData) {
  if (!Opened()) Open();
  if (!Opened()) return false;
  // A write that cannot finish (flow control holding it, device gone) gives up
  // after the time its bytes need at this rate plus a grace second, instead of
  // freezing the caller. 11 bits a byte covers start, parity and stop bits.
  const std::uint64_t baud = FBaudRate > 0 ? static_cast<std::uint64_t>(FBaudRate) : 1;
  const std::uint64_t needMs = (sData.size() * 11000ull + baud - 1) / baud;
  const DWORD withinMs =
      static_cast<DWORD>(std::min<std::uint64_t>(needMs + kWriteGraceMs, MAXDWORD - 1));
  return FLine->write(sData, withinMs) == sData.size();
}

void TVXComPort::SetEndOfResponse(const std::string& value) {
  FEndOfResponse = value;
  FEndOfResponseRaw = velorn::parseEndOfResponse(value, velorn::NotationMode::Lenient).bytes;
}

void TVXComPort::SetEndOfResponseRaw(const std::string& bytes) {
  FEndOfResponse = velorn::endOfResponseNotation(bytes);
  FEndOfResponseRaw = bytes;
}

// A new value takes effect at once: an open port is closed and opened with it,
// or, on a line that takes new settings as it is (a device server's port, one
// connection for every rate), set in place.
template <typename T>
void TVXComPort::Reconfigure(T& field, T value) {
  if (value == field) return;
  field = value;
  if (!Opened()) return;
  if (FLine->appliesInPlace()) {
    ApplySettings();
    return;
  }
  Close();
  Open();
}

// Another port: always a new line.
template <typename T>
void TVXComPort::Retarget(T& field, T value) {
  if (value == field) return;
  field = value;
  if (Opened()) {
    Close();
    Open();
  }
}

void TVXComPort::SetBaud(int value) {
  Reconfigure(FBaudRate, value);
}
void TVXComPort::SetHandshaking(THandshake value) {
  Reconfigure(FHandshake, value);
}
void TVXComPort::SetParity(TParity value) {
  Reconfigure(FParity, value);
}
void TVXComPort::SetDataBits(int value) {
  Reconfigure(FDataBits, value);
}
void TVXComPort::SetStopBits(TStopBits value) {
  Reconfigure(FStopBits, value);
}
void TVXComPort::SetPort(int value) {
  Retarget(FPortNumber, value);
}
void TVXComPort::SetAddress(const std::string& value) {
  Retarget(FAddress, value);
}
