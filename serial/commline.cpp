#include "serial/commline.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/comm.h"
#include "platform/ports.h"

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

namespace {

constexpr DWORD kWriteGraceMs = 1000;  // until the first write sets its own limit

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

BYTE stopBitsCode(int stopBits) {
  return stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
}

}  // namespace

bool CommLine::open() {
  close();
  m_handle = CreateFileW(VxComOpenName(m_number).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  m_failure = isOpen() ? VxFailure{} : VxTakeLastFailure();
  return isOpen();
}

void CommLine::close() {
  if (isOpen()) CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

void CommLine::apply(const LineSettings& s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(m_handle, &dcb)) return;  // stays open, unconfigured
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  dcb.StopBits = stopBitsCode(s.stopBits);
  setDcbFlags(dcb, handshakeFlags(s.handshake));
  dcb.Parity = parityCode(s.parity);
  SetCommState(m_handle, &dcb);

  COMMTIMEOUTS timeouts = VxCommTimeouts(VxReadMode::queued(), kWriteGraceMs);
  SetCommTimeouts(m_handle, &timeouts);
}

void CommLine::purge() {
  if (isOpen()) PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

std::optional<std::size_t> CommLine::queued() {
  if (!isOpen()) return 0;
  COMSTAT stat{};
  DWORD errors = 0;
  if (ClearCommError(m_handle, &errors, &stat)) return std::size_t(stat.cbInQue);
  m_failure = VxTakeLastFailure();
  return std::nullopt;
}

std::size_t CommLine::read(char* into, std::size_t most) {
  DWORD got = 0;
  ReadFile(m_handle, into, static_cast<DWORD>(std::min<std::size_t>(most, MAXDWORD)), &got,
           nullptr);
  return got;
}

bool CommLine::readByte(char& byte, const Deadline& deadline) {
  return VxReadCommByte(m_handle, byte, deadline);
}

std::size_t CommLine::write(std::string_view bytes, DWORD withinMs) {
  COMMTIMEOUTS timeouts = VxCommTimeouts(VxReadMode::queued(), withinMs);
  SetCommTimeouts(m_handle, &timeouts);
  DWORD written = 0;
  WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return written;
}

}  // namespace velorn
