/*
 * Checks the translation between Windows serial settings in a DCB and Linux ones in a termios2, in
 * memory and without a port. applyDcb changes an existing termios2, and baudFromTermios and
 * dcbFromTermios read the result back. DTR and RTS have no place in a termios2, so modemLinesFor
 * derives them from the same DCB. Most tests start from cooked settings, which shows that old
 * flags are cleared as well as new ones set.
 */
#include "platform/posix/linemap.h"

#include <gtest/gtest.h>

#include "platform/posix/failure_p.h"
#include "serial/vxcomport.h"

using namespace velorn::posix;

namespace {

// A valid 8N1 setting without flow control; tests change single fields from here, so a different
// outcome comes from that change.
DCB baseDcb(DWORD baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  velorn::setDcbFlags(dcb, 0x0001);
  return dcb;
}

// A termios as a line discipline leaves it: cooked, echoing, 38400 8N1.
termios2 cookedTermios() {
  termios2 t{};
  t.c_iflag = ICRNL | IXON | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
  // The input rate has its own bits, IBSHIFT above the output rate. They are filled here so that a
  // test can see them cleared.
  t.c_cflag = B38400 | CS8 | HUPCL | (B38400 << IBSHIFT);
  t.c_cc[VMIN] = 1;
  return t;
}

TEST(LineMap, RatesStandardAndOther) {
  // Rates with a B constant must use it; others, such as 250000, use BOTHER and rely on the number
  // in c_ospeed.
  struct Case {
    DWORD baud;
    unsigned code;
  } cases[] = {{4800, B4800},    {9600, B9600},     {19200, B19200}, {38400, B38400},
               {57600, B57600},  {115200, B115200}, {300, B300},     {921600, B921600},
               {250000, BOTHER}, {31250, BOTHER},   {12345, BOTHER}};
  for (const auto& c : cases) {
    termios2 t = cookedTermios();
    ASSERT_TRUE(applyDcb(baseDcb(c.baud), t)) << c.baud;
    EXPECT_EQ(t.c_cflag & CBAUD, c.code) << c.baud;
    // Zero in the input bits means the same rate as output; a leftover 38400 would make the port
    // receive at the wrong speed.
    EXPECT_EQ(t.c_cflag & (CBAUD << IBSHIFT), 0u) << "input rate must follow the output rate";
    EXPECT_EQ(t.c_ospeed, c.baud);
    EXPECT_EQ(baudFromTermios(t), c.baud);
  }
}

TEST(LineMap, RawModeEightBitsReceiverOn) {
  termios2 t = cookedTermios();
  ASSERT_TRUE(applyDcb(baseDcb(9600), t));
  EXPECT_EQ(t.c_cflag & CSIZE, unsigned(CS8));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | BRKINT));
  // With both at zero a read returns at once with whatever has arrived, even nothing, so waiting
  // is left to the caller.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(LineMap, ParityStopBitsAndSizes) {
  // CMSPAR turns odd parity into mark and even parity into space. One and a half and two stop bits
  // share CSTOPB, so reading them back depends on the size: five data bits mean one and a half.
  struct Case {
    BYTE parity, stop, size;
    unsigned set, clear;
  } cases[] = {
      {NOPARITY, ONESTOPBIT, 8, CS8, PARENB | CSTOPB},
      {EVENPARITY, ONESTOPBIT, 8, CS8 | PARENB, PARODD | CMSPAR},
      {ODDPARITY, ONESTOPBIT, 7, CS7 | PARENB | PARODD, CMSPAR},
      {MARKPARITY, TWOSTOPBITS, 8, CS8 | PARENB | PARODD | CMSPAR | CSTOPB, 0},
      {SPACEPARITY, ONE5STOPBITS, 5, CS5 | PARENB | CMSPAR | CSTOPB, PARODD},
  };
  for (const auto& c : cases) {
    DCB dcb = baseDcb(9600);
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    dcb.ByteSize = c.size;
    termios2 t = cookedTermios();
    t.c_cflag |= PARENB | PARODD | CMSPAR | CSTOPB;  // leftovers from an earlier setting
    if (c.parity == NOPARITY) t.c_cflag |= PARENB;
    ASSERT_TRUE(applyDcb(dcb, t));
    EXPECT_EQ(t.c_cflag & c.set, c.set) << int(c.parity);
    if (c.parity != MARKPARITY) {
      EXPECT_EQ(t.c_cflag & c.clear, 0u) << int(c.parity);
    }
    // The size is a field of several bits, not separate flags: CS5 is zero and CS8 includes the
    // bit of CS7, so the mask test above would let a wrong size pass.
    EXPECT_EQ(t.c_cflag & CSIZE, c.set & CSIZE);
    DCB back{};
    dcbFromTermios(t, 0, 0, back);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.ByteSize, c.size);
    EXPECT_EQ(back.StopBits, c.stop);
  }
}

TEST(LineMap, HandshakeModesToFlowAndLines) {
  struct Case {
    THandshake mode;
    bool crtscts, dtr;
    ModemLines::Rts rts;
  } cases[] = {{hsNone, false, false, ModemLines::Rts::Off},
               {hsHardware, true, false, ModemLines::Rts::Toggle},
               {hsAssertAll, false, true, ModemLines::Rts::On}};
  for (const auto& c : cases) {
    DCB dcb = baseDcb(9600);
    velorn::setDcbFlags(dcb, velorn::handshakeFlags(c.mode));
    termios2 t = cookedTermios();
    // Set beforehand, so the modes without hardware handshake must actively clear it.
    t.c_cflag |= CRTSCTS;
    ASSERT_TRUE(applyDcb(dcb, t));
    EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.crtscts) << int(c.mode);
    const ModemLines lines = modemLinesFor(dcb);
    EXPECT_EQ(lines.dtr, c.dtr) << int(c.mode);
    EXPECT_EQ(lines.rts, c.rts) << int(c.mode);
  }
}

TEST(LineMap, SoftwareFlowAndImpossibleSettings) {
  DCB dcb = baseDcb(9600);
  // Only the sending side is asked to obey XON and XOFF, so IXON must be set while IXOFF stays
  // off.
  dcb.fOutX = 1;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  termios2 t = cookedTermios();
  ASSERT_TRUE(applyDcb(dcb, t));
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_FALSE(t.c_iflag & IXOFF);
  EXPECT_EQ(t.c_cc[VSTART], 0x11);

  // The plus turns each lambda into a plain function pointer, giving the list one element type.
  // The last two rows pair stop bits with a size that does not allow them: one and a half with
  // eight data bits, two with five.
  for (auto breakIt : {+[](DCB& d) { d.BaudRate = 0; }, +[](DCB& d) { d.ByteSize = 9; },
                       +[](DCB& d) { d.ByteSize = 4; }, +[](DCB& d) { d.Parity = 5; },
                       +[](DCB& d) { d.StopBits = 3; },
                       // combinations Windows refuses too
                       +[](DCB& d) { d.StopBits = ONE5STOPBITS; },
                       +[](DCB& d) { d.ByteSize = 5, d.StopBits = TWOSTOPBITS; }}) {
    DCB bad = baseDcb(9600);
    breakIt(bad);
    termios2 untouched = cookedTermios();
    EXPECT_FALSE(applyDcb(bad, untouched));
  }
}

TEST(ErrorMap, OsErrorsBecomeWin32Codes) {
  // Several errors may share a code, as EACCES and EPERM do. EDOM, a maths error, shows the
  // general failure code.
  struct Case {
    int err;
    DWORD code;
  } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
               {EPERM, ERROR_ACCESS_DENIED},   {EBUSY, ERROR_SHARING_VIOLATION},
               {ENOTTY, ERROR_BAD_DEVICE},     {EIO, ERROR_DEVICE_NOT_CONNECTED},
               {ETIMEDOUT, ERROR_TIMEOUT},     {EINVAL, ERROR_INVALID_PARAMETER},
               {ENXIO, ERROR_FILE_NOT_FOUND},  {EDOM, ERROR_GEN_FAILURE}};
  for (const auto& c : cases) EXPECT_EQ(win32ErrorFromErrno(c.err), c.code) << c.err;
}

}  // namespace
