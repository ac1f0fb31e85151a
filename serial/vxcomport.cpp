#include "serial/vxcomport.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/vcl/sysutils.h"
#include "serial/notation.h"

namespace velorn {

DWORD handshakeFlags(THandshake mode) {
  switch (mode) {
    case hsHardware:
      return 0x3005;  // fBinary, fOutxCtsFlow, RTS toggle; DTR off
    case hsAssertAll:
      return 0x1011;  // fBinary, DTR on, RTS on
    default:
      return 0x0001;  // fBinary only
  }
}

// The flag bits sit in the 32-bit word right after BaudRate, on Windows and here.
void setDcbFlags(DCB& dcb, DWORD flags) {
  std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD),
              &flags, sizeof flags);
}

DWORD dcbFlags(const DCB& dcb) {
  DWORD flags;
  std::memcpy(
      &flags,
      reinterpret_cast<const unsigned char*>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD),
      sizeof flags);
  return flags;
}

}  // namespace velorn

using velorn::ui;

namespace {

// How long a read waits before pumping messages.
constexpr std::chrono::microseconds kWaitSliceWithEvents{10'000};
constexpr DWORD kWriteGraceMs = 1000;  // a write may take this much longer than its bytes need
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

BYTE parityCode(TParity parity) {
  switch (parity) {
    case parEven:
      return EVENPARITY;
    case parOdd:
      return ODDPARITY;
    default:
      return NOPARITY;
  }
}

}  // namespace

TVXComPort::TVXComPort(TComponent* AOwner) : TComponent(AOwner) {}

TVXComPort::~TVXComPort() {
  Close();
}

bool TVXComPort::Open() {
  if (Opened()) Close();
  bool stop = true;
  do {
    FPortHandle = CreateFileW(VxComOpenName(FPortNumber).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FLastFailure = Opened() ? VxFailure{} : VxTakeLastFailure();
    if (!Opened() && FShowErrors) {
      const std::u16string text = u"Error opening COM" +
                                  velorn::asciiToText(std::to_string(FPortNumber)) + u": " +
                                  velorn::utf8ToText(FLastFailure.reason);
      stop = ui().warningAbortRetry(text) == mrAbort;
    }
  } while (!Opened() && FShowErrors && !stop);
  if (Opened()) ApplySettings();
  return Opened();
}

void TVXComPort::ApplySettings() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(FPortHandle, &dcb)) return;  // stays open, unconfigured
  dcb.BaudRate = static_cast<DWORD>(FBaudRate);
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  velorn::setDcbFlags(dcb, velorn::handshakeFlags(FHandshake));
  dcb.Parity = parityCode(FParity);
  SetCommState(FPortHandle, &dcb);

  // Write sets its own limit per call.
  COMMTIMEOUTS timeouts = VxCommTimeouts(VxReadMode::queued(), kWriteGraceMs);
  SetCommTimeouts(FPortHandle, &timeouts);
}

void TVXComPort::Close() {
  if (Opened()) CloseHandle(FPortHandle);
  FPortHandle = INVALID_HANDLE_VALUE;
}

void TVXComPort::Flush() {
  if (Opened())
    PurgeComm(FPortHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

int TVXComPort::InCount() {
  if (!Opened()) return 0;
  COMSTAT stat{};
  DWORD errors = 0;
  ClearCommError(FPortHandle, &errors, &stat);
  return static_cast<int>(std::min<DWORD>(stat.cbInQue, 0x7FFFFFFF));
}

bool TVXComPort::QueueStatusOk() {
  if (!Opened()) return false;
  COMSTAT stat{};
  DWORD errors = 0;
  if (ClearCommError(FPortHandle, &errors, &stat)) return true;
  FLastFailure = VxTakeLastFailure();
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
    DWORD got = 0;
    ReadFile(FPortHandle, FScratch.data(), static_cast<DWORD>(want), &got, nullptr);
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
    if (!VxReadCommByte(FPortHandle, first, wake)) continue;
    const bool found = TakePiece(result, carry, std::string_view(&first, 1));
    if (ReadQueued(result, carry) || found) return true;
  }
}

void TVXComPort::Keep(std::string& into, std::string_view bytes) {
  FLastRead.received += bytes.size();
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
  COMMTIMEOUTS timeouts = VxCommTimeouts(
      VxReadMode::queued(),
      static_cast<DWORD>(std::min<std::uint64_t>(needMs + kWriteGraceMs, MAXDWORD - 1)));
  SetCommTimeouts(FPortHandle, &timeouts);
  DWORD written = 0;
  WriteFile(FPortHandle, sData.data(), static_cast<DWORD>(sData.size()), &written, nullptr);
  return written == sData.size();
}

void TVXComPort::SetEndOfResponse(const std::string& value) {
  FEndOfResponse = value;
  FEndOfResponseRaw = velorn::parseEndOfResponse(value, velorn::NotationMode::Lenient).bytes;
}

void TVXComPort::SetEndOfResponseRaw(const std::string& bytes) {
  FEndOfResponse = velorn::endOfResponseNotation(bytes);
  FEndOfResponseRaw = bytes;
}

// A new value takes effect at once: an open port is closed and opened with it.
template <typename T>
void TVXComPort::Reconfigure(T& field, T value) {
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
void TVXComPort::SetPort(int value) {
  Reconfigure(FPortNumber, value);
}
