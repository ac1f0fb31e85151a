// DCB -> termios: any DCB either is refused with the line untouched, or gives a
// raw-mode termios the kernel accepts that reads back as the same DCB.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "platform/posix/linemap.h"

using namespace velorn::posix;

namespace {

// B0 is absent on purpose of the check: as an output rate it means hang up, so a line left with it
// fails in checkRawAndValid().
constexpr unsigned kStandardCodes[] = {B50,      B75,      B110,     B134,     B150,     B200,
                                       B300,     B600,     B1200,    B1800,    B2400,    B4800,
                                       B9600,    B19200,   B38400,   B57600,   B115200,  B230400,
                                       B460800,  B500000,  B576000,  B921600,  B1000000, B1152000,
                                       B1500000, B2000000, B2500000, B3000000, B3500000, B4000000};

// Compares the whole structure, so control characters and both numeric speeds count as well as the
// flags.
bool sameTermios(const termios2& a, const termios2& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The line settings a DCB decides, as they read back (1.5 stop bits, with 5 data
// bits only, is two stop bits set, which reads back as 1.5 with 5 data bits).
bool sameLine(const DCB& asked, const DCB& got) {
  const BYTE stopBits = asked.StopBits;
  // The XON and XOFF characters are compared only if either direction uses them; otherwise the
  // DCB's characters need not reach the line.
  const bool xonXoff = asked.fOutX || asked.fInX;
  // Linux has one flag for RTS/CTS flow control in both directions, so asking for RTS handshake
  // alone reads back with CTS flow on too.
  return got.BaudRate == asked.BaudRate && got.ByteSize == asked.ByteSize &&
         got.Parity == asked.Parity && got.StopBits == stopBits && got.fParity == asked.fParity &&
         got.fOutX == asked.fOutX && got.fInX == asked.fInX &&
         got.fOutxCtsFlow == (asked.fOutxCtsFlow || asked.fRtsControl == RTS_CONTROL_HANDSHAKE) &&
         got.fDtrControl == asked.fDtrControl && got.fRtsControl == asked.fRtsControl &&
         (!xonXoff || (got.XonChar == asked.XonChar && got.XoffChar == asked.XoffChar));
}

void checkRawAndValid(const DCB& dcb, const termios2& t) {
  FUZZ_REQUIRE(
      !(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IGNPAR)),
      "input translation left on");
  FUZZ_REQUIRE(!(t.c_oflag & OPOST), "output processing left on");
  FUZZ_REQUIRE(!(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)), "line editing left on");
  FUZZ_REQUIRE((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD), "receiver off or modem wait");
  // With both at zero a read returns at once with whatever has arrived, even nothing.
  FUZZ_REQUIRE(t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0, "reads would block");

  const unsigned code = t.c_cflag & CBAUD;
  FUZZ_REQUIRE(
      code == BOTHER || std::count(std::begin(kStandardCodes), std::end(kStandardCodes), code) == 1,
      "rate code is neither standard nor BOTHER");
  // Zero input rate bits mean that the input runs at the output rate.
  FUZZ_REQUIRE((t.c_cflag & (CBAUD << IBSHIFT)) == 0, "input rate does not follow the output");
  FUZZ_REQUIRE(t.c_ospeed == dcb.BaudRate && baudFromTermios(t) == dcb.BaudRate,
               "rate not carried");
  // BOTHER is accepted for any rate, since the number itself is in c_ospeed. A standard code must
  // belong to the rate asked: B9600 passes only with 9600.
  FUZZ_REQUIRE(code == BOTHER || baudCode(dcb.BaudRate) == code, "standard code for another rate");
  FUZZ_REQUIRE((t.c_cflag & CSIZE) == (dcb.ByteSize == 5   ? CS5
                                       : dcb.ByteSize == 6 ? CS6
                                       : dcb.ByteSize == 7 ? CS7
                                                           : CS8),
               "byte size not carried");
  FUZZ_REQUIRE(!(t.c_cflag & CMSPAR) || (t.c_cflag & PARENB), "stick parity without parity");
}

}  // namespace

// Checks one DCB on an arbitrary starting line, then a second one applied over it. The first must
// be refused without a trace or pass the validity, read-back and repeat checks; the second must
// give the same line whether or not the first came before it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A DCB, the termios the line had, and a second DCB applied afterwards.
  DCB dcb{}, next{};
  termios2 before{};
  // Copies at most what is left of the input, so a short input leaves the rest of a structure, and
  // those after it, at zero. The order of the three calls decides which bytes feed which
  // structure; changing it gives saved inputs another meaning.
  auto take = [&](void* into, std::size_t n) {
    const std::size_t k = std::min(n, size);
    std::memcpy(into, data, k);
    data += k;
    size -= k;
  };
  take(&dcb, sizeof dcb);
  take(&before, sizeof before);
  take(&next, sizeof next);

  termios2 t = before;
  // applyDcb() works on a copy, so before stays available to show that a refusal altered nothing.
  if (!applyDcb(dcb, t)) {
    FUZZ_REQUIRE(sameTermios(t, before), "a refused DCB changed the line");
    return 0;
  }
  // Stop bits depend on the data bits: 1.5 is accepted only with 5 of them and 2 only with 6 to 8.
  // Both set the same termios flag, so 5 data bits with 2 stop bits could not be told from 1.5
  // when read back.
  FUZZ_REQUIRE(dcb.BaudRate > 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
                   dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS &&
                   (dcb.StopBits != ONE5STOPBITS || dcb.ByteSize == 5) &&
                   (dcb.StopBits != TWOSTOPBITS || dcb.ByteSize != 5),
               "an impossible DCB was accepted");
  checkRawAndValid(dcb, t);

  DCB readBack{};
  // The DTR and RTS modes are passed in beside the termios, so the read-back gets them from the
  // DCB and not from the line alone.
  dcbFromTermios(t, dcb.fDtrControl, dcb.fRtsControl, readBack);
  FUZZ_REQUIRE(sameLine(dcb, readBack), "the line does not read back as the DCB");

  termios2 again = t;
  // After this check again still equals t, so the next one starts from the same line.
  FUZZ_REQUIRE(applyDcb(dcb, again) && sameTermios(again, t), "applying twice changes the line");
  FUZZ_REQUIRE(applyDcb(readBack, again) && sameTermios(again, t),
               "the read-back DCB sets another line");

  // Nothing of the earlier settings survives a change but the XON/XOFF characters
  // (which only matter while XON/XOFF is on).
  termios2 changed = t, fresh = before;
  // changed reaches the second DCB by way of the first, fresh directly from the starting line. If
  // the second DCB is refused there is nothing to compare.
  if (applyDcb(next, changed)) {
    FUZZ_REQUIRE(applyDcb(next, fresh), "a DCB accepted on one line is refused on another");
    // With XON/XOFF off the two lines may hold different leftover characters, so these are made
    // equal before the full comparison.
    if (!next.fOutX && !next.fInX) {
      changed.c_cc[VSTART] = fresh.c_cc[VSTART];
      changed.c_cc[VSTOP] = fresh.c_cc[VSTOP];
    }
    FUZZ_REQUIRE(sameTermios(changed, fresh), "a setting of the earlier DCB survived the change");
  }
  return 0;
}
