#include "platform/posix/linemap.h"

#include <cstring>

namespace velorn::posix {
namespace {

struct RateCode {
  DWORD baud;
  unsigned code;
};

constexpr RateCode kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

unsigned baudCode(DWORD baud) {
  for (const auto& r : kRates)
    if (r.baud == baud) return r.code;
  // BOTHER tells the kernel to take the rate from c_ospeed, so the caller must fill that in too,
  // as applyDcb does.
  return BOTHER;
}

DWORD baudFromTermios(const termios2& tio) {
  const unsigned code = tio.c_cflag & CBAUD;
  if (code == BOTHER) return tio.c_ospeed;
  for (const auto& r : kRates)
    if (r.code == code) return r.baud;
  // A code outside the table, such as B0, has no usable rate; callers must be ready for zero.
  return 0;
}

bool applyDcb(const DCB& dcb, termios2& tio) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS)
    return false;
  // As Windows refuses them: 1.5 stop bits exist with 5 data bits only, and 2
  // never go with 5.
  if ((dcb.StopBits == ONE5STOPBITS) != (dcb.ByteSize == 5) && dcb.StopBits != ONESTOPBIT)
    return false;

  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag |= CLOCAL | CREAD;
  // VMIN = VTIME = 0: a read returns at once with whatever is queued.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  tio.c_cflag &= ~CSIZE;
  static constexpr unsigned kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag |= kSizes[dcb.ByteSize - 5];

  // termios has no 1.5 stop bits: CSTOPB with 5 data bits is what a UART
  // (the 8250 family) sends as 1.5.
  if (dcb.StopBits == ONESTOPBIT)
    tio.c_cflag &= ~CSTOPB;
  else
    tio.c_cflag |= CSTOPB;

  tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (dcb.Parity) {
    case ODDPARITY:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      tio.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (dcb.fParity) tio.c_iflag |= INPCK;

  // Linux ties output CTS flow and input RTS flow into one flag.
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
    tio.c_cflag |= CRTSCTS;
  else
    tio.c_cflag &= ~CRTSCTS;

  if (dcb.fOutX) tio.c_iflag |= IXON;
  if (dcb.fInX) tio.c_iflag |= IXOFF;
  if (dcb.fOutX || dcb.fInX) {
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  }

  // Clearing the input-speed field makes the input rate follow the output rate,
  // so no leftover from an earlier rate survives a change.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= baudCode(dcb.BaudRate);
  tio.c_ispeed = dcb.BaudRate;
  tio.c_ospeed = dcb.BaudRate;
  return true;
}

ModemLines modemLinesFor(const DCB& dcb) {
  ModemLines lines;
  // Linux has no DTR/DSR flow control: handshake mode keeps DTR asserted.
  lines.dtr = dcb.fDtrControl != DTR_CONTROL_DISABLE;
  switch (dcb.fRtsControl) {
    case RTS_CONTROL_DISABLE:
      lines.rts = ModemLines::Rts::Off;
      break;
    case RTS_CONTROL_TOGGLE:
      lines.rts = ModemLines::Rts::Toggle;
      break;
    default:  // enable, or handshake where the kernel drives RTS under CRTSCTS
      lines.rts = ModemLines::Rts::On;
      break;
  }
  return lines;
}

void dcbFromTermios(const termios2& tio, DWORD dtrControl, DWORD rtsControl, DCB& dcb) {
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = baudFromTermios(tio);
  dcb.fBinary = 1;
  dcb.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
  dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
  dcb.fDtrControl = dtrControl & 3;
  dcb.fRtsControl = rtsControl & 3;
  dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  if (!(tio.c_cflag & PARENB))
    dcb.Parity = NOPARITY;
  else if (tio.c_cflag & CMSPAR)
    dcb.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    dcb.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  dcb.StopBits = !(tio.c_cflag & CSTOPB) ? ONESTOPBIT
                 : dcb.ByteSize == 5     ? ONE5STOPBITS
                                         : TWOSTOPBITS;
  dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

}  // namespace velorn::posix
