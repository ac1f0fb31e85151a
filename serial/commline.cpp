/*
 * Runs a serial port through the Windows comm API with synchronous calls on one handle. open gets
 * the handle, apply then sets the DCB and the timeouts, and queued, read, readByte and write work
 * on it until close gives it back. The handle doubles as the open flag, and m_failure keeps the
 * reason when an open or a status query fails. The transfer calls tell their caller of trouble
 * only through a short count or false. Tracing runs beside the calls and reports what they
 * returned.
 */
#include "serial/commline.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/comm.h"
#include "platform/ports.h"
#include "serial/linetrace.h"

namespace velorn {

// RTS control takes two bits, 12 and 13, so 0x3000 selects toggle and 0x1000 plain on. hsNone and
// any unlisted value share the default.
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
  // The flags are bit-fields, which have no address, so the word is copied as bytes. With BaudRate
  // at offset 4 and 4 bytes long, it starts at byte 8.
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

namespace {

constexpr DWORD kWriteGraceMs = 1000;  // until the first write sets its own limit

BYTE parityCode(TParity parity) {
  switch (parity) {
    case parEven:
      return EVENPARITY;
    case parOdd:
      return ODDPARITY;
    case parMark:
      return MARKPARITY;
    case parSpace:
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

BYTE stopBitsCode(TStopBits stopBits) {
  return stopBits == sbTwo ? TWOSTOPBITS : stopBits == sbOneAndHalf ? ONE5STOPBITS : ONESTOPBIT;
}

}  // namespace

// Tracing: every call below asks m_trace.on() first, a branch on a pointer that
// stays null unless tracing was on at the open; what a traced call says is
// built only then.

void CommLine::traceFailed(const char* call) const {
  // Later API calls can overwrite the thread's last error, so call this before making another one.
  m_trace.say(std::string(call) + " failed: " + traceFailure(VxTakeLastFailure()));
}

bool CommLine::open() {
  // A second open would otherwise overwrite the old handle and leak it, and the port would stay
  // taken.
  close();
  m_trace.start("COM" + std::to_string(m_number));  // the open's own time counts
  const std::wstring name = VxComOpenName(m_number);
  // Share mode 0 makes the port exclusive, so a second open fails while this handle lives. Without
  // the overlapped flag, reads and writes block until done or timed out.
  m_handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Taken before the trace code below looks up the device, which could replace the last error.
  m_failure = isOpen() ? VxFailure{} : VxTakeLastFailure();
  if (m_trace.on()) [[unlikely]] {
    const std::string device = VxComDeviceOf(m_number);
    m_trace.say("open \\\\.\\COM" + std::to_string(m_number) + " (" +
                (device.empty() ? "no device" : device) +
                "): " + (isOpen() ? "ok" : "failed: " + traceFailure(m_failure)));
    if (!isOpen()) m_trace.stop();
  }
  return isOpen();
}

void CommLine::close() {
  if (isOpen()) {
    const bool closed = CloseHandle(m_handle);
    if (m_trace.on()) [[unlikely]] {
      if (closed)
        m_trace.say("close");
      else
        traceFailed("close");
    }
  }
  // Forgotten even when CloseHandle failed, so a repeated close, the destructor's included, does
  // nothing.
  m_handle = INVALID_HANDLE_VALUE;
  m_trace.stop();
}

void CommLine::apply(const LineSettings& s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(m_handle, &dcb)) {  // stays open, unconfigured
    if (m_trace.on()) [[unlikely]]
      traceFailed(("settings " + traceSettings(s) + ": reading the state").c_str());
    return;
  }
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  dcb.StopBits = stopBitsCode(s.stopBits);
  // Replaces every flag the driver reported, so software flow control or null stripping left by
  // another program does not survive. Fields not set here keep the driver's values.
  setDcbFlags(dcb, handshakeFlags(s.handshake));
  dcb.Parity = parityCode(s.parity);
  const bool set = SetCommState(m_handle, &dcb);
  if (m_trace.on() && !set) [[unlikely]]
    traceFailed(("settings " + traceSettings(s)).c_str());

  // The timeouts are set even when SetCommState failed, since reads depend on them not to wait.
  COMMTIMEOUTS timeouts = VxCommTimeouts(VxReadMode::queued(), kWriteGraceMs);
  const bool timed = SetCommTimeouts(m_handle, &timeouts);
  if (m_trace.on()) [[unlikely]] {
    if (!timed) traceFailed("timeouts");
    if (set && timed) {
      char flags[16];
      // This is the word that was asked for, not one read back from the driver.
      std::snprintf(flags, sizeof flags, "0x%04lx", static_cast<unsigned long>(dcbFlags(dcb)));
      m_trace.say("settings " + traceSettings(s) + " (DCB flags " + flags +
                  "); timeouts: reads take what is queued, writes within " +
                  std::to_string(kWriteGraceMs) + " ms");
    }
  }
}

void CommLine::purge() {
  if (!isOpen()) return;
  const bool purged =
      PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  if (m_trace.on()) [[unlikely]] {
    if (purged)
      m_trace.say("purge in and out");
    else
      traceFailed("purge");
  }
}

// Traced only when something is wrong: the component asks before every read,
// and a zero between each pair of reads would bury the bytes.
std::optional<std::size_t> CommLine::queued() {
  if (!isOpen()) return 0;
  COMSTAT stat{};
  DWORD errors = 0;
  // The call also clears the driver's error flags, so an error is seen by one query only, traced
  // or not.
  if (ClearCommError(m_handle, &errors, &stat)) {
    if (m_trace.on() && errors) [[unlikely]] {
      std::string what;
      if (errors & CE_FRAME) what += " framing";
      if (errors & CE_RXPARITY) what += " parity";
      if (errors & CE_OVERRUN) what += " overrun";
      if (errors & CE_RXOVER) what += " input-buffer-full";
      if (errors & CE_BREAK) what += " break";
      char code[16];
      std::snprintf(code, sizeof code, " (0x%04lx)", static_cast<unsigned long>(errors));
      m_trace.say("line errors" + what + code);
    }
    return std::size_t(stat.cbInQue);
  }
  // Taking the failure here serves failure() with tracing off too; the trace reuses it instead of
  // asking for the last error again.
  m_failure = VxTakeLastFailure();
  if (m_trace.on()) [[unlikely]]
    m_trace.say("status failed: " + traceFailure(m_failure));
  return std::nullopt;
}

std::size_t CommLine::read(char* into, std::size_t most) {
  DWORD got = 0;
  // ReadFile counts in 32 bits. Without the cap, a request of 0x100000000 bytes would be cut to 0.
  const bool ok = ReadFile(
      m_handle, into, static_cast<DWORD>(std::min<std::size_t>(most, MAXDWORD)), &got, nullptr);
  if (m_trace.on()) [[unlikely]] {
    if (!ok)
      traceFailed(("in (" + std::to_string(got) + " bytes)").c_str());
    else
      m_trace.say("in " + traceBytes(std::string_view(into, got)));
  }
  return got;
}

bool CommLine::readByte(char& byte, const Deadline& deadline) {
  if (!m_trace.on()) [[likely]]
    return VxReadCommByte(m_handle, byte, deadline);
  const double from = m_trace.msSinceStart();
  SetLastError(ERROR_SUCCESS);  // to tell a failure from a deadline that passed
  const bool got = VxReadCommByte(m_handle, byte, deadline);
  char waited[48];
  std::snprintf(waited, sizeof waited, " after %.1f ms", m_trace.msSinceStart() - from);
  if (got)
    m_trace.say("in " + traceBytes(std::string_view(&byte, 1)) + waited);
  else if (GetLastError() != ERROR_SUCCESS)
    traceFailed((std::string("in: nothing") + waited).c_str());
  else
    m_trace.say(std::string(VxWaitsCancelled() ? "in: wait cancelled" : "in: nothing") + waited);
  return got;
}

std::size_t CommLine::write(std::string_view bytes, DWORD withinMs) {
  // One structure holds the limits of both directions, so the read mode is passed again to keep
  // reads from waiting while the write limit changes.
  COMMTIMEOUTS timeouts = VxCommTimeouts(VxReadMode::queued(), withinMs);
  SetCommTimeouts(m_handle, &timeouts);
  DWORD written = 0;
  const bool ok =
      WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (m_trace.on()) [[unlikely]] {
    std::string what = "out " + traceBytes(bytes) + " within " + std::to_string(withinMs) + " ms";
    // Added whether or not the call succeeded: 4 bytes written out of 10 give ": 4 went".
    if (written < bytes.size()) what += ": " + std::to_string(written) + " went";
    if (ok)
      m_trace.say(what);
    else
      traceFailed(what.c_str());
  }
  return written;
}

}  // namespace velorn
