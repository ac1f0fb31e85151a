// Line settings and time-outs of an open port on Linux (DCB <-> termios).
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/posix/failure_p.h"
#include "platform/posix/handles.h"
#include "platform/posix/linemap.h"

namespace velorn::posix {
namespace {

// Ptys and some adapters reject modem-line ioctls (ENOTTY/EINVAL); a real port
// honours them. Neither is a failure of the configuration as a whole.
void setModemLine(int fd, int bit, bool on) {
  int bits = bit;
  ioctlRetry(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Linux has no RTS toggle for RS-232. RS-485 mode with RTS-on-send is the same
// thing where the driver offers it; elsewhere RTS stays low, its idle state.
void setRtsToggle(int fd, bool on) {
  serial_rs485 rs485{};
  if (ioctlRetry(fd, TIOCGRS485, &rs485) != 0) {
    if (on) setModemLine(fd, TIOCM_RTS, false);
    return;
  }
  if (on) {
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
  } else {
    rs485.flags &= ~SER_RS485_ENABLED;
  }
  ioctlRetry(fd, TIOCSRS485, &rs485);
}

// The port's termios, or false with the reason as the last error.
bool portTermios(const Port& port, termios2& tio) {
  if (getTermios(port.fd, tio)) return true;
  setLastErrno(errno);
  return false;
}

}  // namespace
}  // namespace velorn::posix

using namespace velorn::posix;

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
  auto port = portOrFail(hFile);
  if (!port || !lpDCB) return FALSE;
  termios2 tio{};
  if (!portTermios(*port, tio)) return FALSE;
  dcbFromTermios(tio, port->dtrControl, port->rtsControl, *lpDCB);
  return TRUE;
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
  auto port = portOrFail(hFile);
  if (!port || !lpDCB) return FALSE;
  termios2 tio{};
  if (!portTermios(*port, tio)) return FALSE;
  if (!applyDcb(*lpDCB, tio)) {
    setLastFailure(ERROR_INVALID_PARAMETER, "Invalid line settings");
    return FALSE;
  }
  if (ioctlRetry(port->fd, TCSETS2, &tio) != 0) {
    setLastErrno(errno);
    return FALSE;
  }
  const ModemLines lines = modemLinesFor(*lpDCB);
  setModemLine(port->fd, TIOCM_DTR, lines.dtr);
  if (lines.rts == ModemLines::Rts::Toggle) {
    setRtsToggle(port->fd, true);
  } else {
    if (port->rtsControl == RTS_CONTROL_TOGGLE) setRtsToggle(port->fd, false);
    setModemLine(port->fd, TIOCM_RTS, lines.rts == ModemLines::Rts::On);
  }
  port->dtrControl = lpDCB->fDtrControl;
  port->rtsControl = lpDCB->fRtsControl;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  auto port = portOrFail(hFile);
  if (!port || !lpCommTimeouts) return FALSE;
  *lpCommTimeouts = port->timeouts;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  auto port = portOrFail(hFile);
  if (!port || !lpCommTimeouts) return FALSE;
  port->timeouts = *lpCommTimeouts;
  return TRUE;
}
