// The comm calls the component makes, checked for the outcomes Windows gives.
// The same program runs on Linux against our stand-in and under Wine against the
// real API, over the same simulated instruments (tests/windows/bench.args).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bench.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/win32/winapi.h"
#include "tests/integration/port_helpers.h"
#include "tests/windows/bench_layout.h"

namespace {

using namespace velorn::winbench;
using velorn::conformance::underWine;
using Clock = std::chrono::steady_clock;
using velorn::testing::msSince;

// Runs the comm calls on simulated COM ports and pins their results, error codes and waits. The
// fixture keeps one handle, m_h: open() fills it with a known line state, a time-out helper then
// says how reads wait, query() sends the request, and read() or waitQueued() looks at the reply.
// Time-outs belong to the open port, so each test sets them after open() and before it reads.
// TearDown() closes whatever handle is left.
const std::string kQuery = "*IDN?\r\n";
const std::string kAnyRateReply = std::string(kAnyRateIdn) + "\r\n";

HANDLE openCom(int number) {
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(number);
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class CommConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { velorn::conformance::bringUpBench(); }
  void TearDown() override {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }

  // Opens @p com at @p baud, 8N1, no flow control, both queues empty.
  void open(int com, DWORD baud = 9600) {
    // The old handle goes first: the share mode is 0, so reopening the same port while it is held
    // would be refused.
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = openCom(com);
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_NE(m_h, INVALID_HANDLE_VALUE) << "COM" << com << ": " << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the port's current state, so the fields not named below keep valid values.
    ASSERT_TRUE(GetCommState(m_h, &dcb));
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    // With XON/XOFF off those two bytes pass as plain data, and with CTS and DSR ignored a write
    // does not wait for a peer to raise them.
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(m_h, &dcb));
    // SetCommState leaves the queues as they are, so bytes from earlier traffic would otherwise
    // count as part of this test's reply.
    ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR | PURGE_TXCLEAR));
  }
  // A read's total time-out is multiplier times the bytes asked for, plus constant: (100, 10,
  // 5000) with 256 bytes gives 7560 ms. Writes get 2 s, so a stuck line fails the test and does
  // not hang it.
  void timeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS t{interval, multiplier, constant, 0, 2000};
    ASSERT_TRUE(SetCommTimeouts(m_h, &t));
  }
  // Takes the values from the component's own mapping, so the tests using it check that mapping as
  // well as the driver.
  void readMode(VxReadMode mode) {
    COMMTIMEOUTS t = VxCommTimeouts(mode, 2000);
    ASSERT_TRUE(SetCommTimeouts(m_h, &t));
  }
  void query() {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(m_h, kQuery.data(), DWORD(kQuery.size()), &written, nullptr));
    ASSERT_EQ(written, kQuery.size());
  }
  // Counts the received bytes without taking them. If the call fails, the test is marked failed
  // and the count is 0.
  DWORD queued() {
    COMSTAT stat{};
    DWORD errors = 0;
    EXPECT_TRUE(ClearCommError(m_h, &errors, &stat));
    return stat.cbInQue;
  }
  // Waits (boundedly) until @p n bytes are queued.
  bool waitQueued(DWORD n) {
    const auto t0 = Clock::now();
    while (queued() < n && msSince(t0) < 5000) Sleep(2);
    // Asks once more, so bytes that came during the last sleep still count.
    return queued() >= n;
  }
  // Does a single ReadFile and cuts the result to what came. A time-out therefore gives a short or
  // empty string with ok TRUE; only ok tells it from an error.
  std::string read(DWORD n, BOOL* ok = nullptr) {
    std::string buf(n, '\0');
    DWORD got = 0;
    const BOOL r = ReadFile(m_h, buf.data(), n, &got, nullptr);
    if (ok) *ok = r;
    buf.resize(got);
    return buf;
  }

  HANDLE m_h = INVALID_HANDLE_VALUE;
};

TEST_F(CommConformance, AnAbsentPortFailsToOpenAsNotFound) {
  EXPECT_EQ(openCom(kAbsentCom), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Fed the constant, not the last error, so the classification is checked even where the open
  // went wrong.
  EXPECT_EQ(VxClassifyOpenError(ERROR_FILE_NOT_FOUND), VxOpenFailure::Absent);
}

TEST_F(CommConformance, APortMappedToAGoneDeviceFailsToOpen) {
  if (underWine()) GTEST_SKIP() << "Wine opens a COM number mapped to a missing path";
  EXPECT_EQ(openCom(velorn::conformance::kGoneCom), INVALID_HANDLE_VALUE);
  // The exact error code is left open; only its class matters.
  EXPECT_EQ(VxClassifyOpenError(GetLastError()), VxOpenFailure::Absent);
}

TEST_F(CommConformance, ASecondOpenIsRefusedAsBusy) {
  if (underWine()) GTEST_SKIP() << "Wine does not refuse a second open of a COM port";
  open(kSilentCom);
  EXPECT_EQ(openCom(kSilentCom), INVALID_HANDLE_VALUE);
  EXPECT_EQ(VxClassifyOpenError(GetLastError()), VxOpenFailure::Busy);
}

TEST_F(CommConformance, LineSettingsReadBackAsSet) {
  open(kSilentCom);
  // Each round changes the rate alone, so the frame read back must still be the 8N1 that open()
  // set.
  for (DWORD baud : {4800u, 19200u, 115200u}) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_h, &dcb));
    dcb.BaudRate = baud;
    ASSERT_TRUE(SetCommState(m_h, &dcb));
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(m_h, &back));
    EXPECT_EQ(back.BaudRate, baud);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    EXPECT_EQ(back.fBinary, 1u);
  }
}

// The frame goes to the kernel as set. A pty keeps the stop bits and forces 8
// data bits and no parity whatever is asked: 7E1 reads back as 8N1 there,
// on both sides alike.
TEST_F(CommConformance, FramesAreTakenAndReadBackAsThePtyKeepsThem) {
  open(kSilentCom);
  // The first three members are asked for, the last three must read back. Two stop bits come
  // first, so the next row also shows the setting returning to one.
  struct Case {
    BYTE size, parity, stop;
    BYTE backSize, backParity, backStop;
  } cases[] = {
      {8, NOPARITY, TWOSTOPBITS, 8, NOPARITY, TWOSTOPBITS},
      {7, EVENPARITY, ONESTOPBIT, 8, NOPARITY, ONESTOPBIT},
      {8, NOPARITY, ONESTOPBIT, 8, NOPARITY, ONESTOPBIT},
  };
  for (const auto& c : cases) {
    // to_string widens the BYTE to a number; streamed directly it would print as a character.
    SCOPED_TRACE(std::to_string(c.size) + " data bits, parity " + std::to_string(c.parity) +
                 ", stop bits code " + std::to_string(c.stop));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_h, &dcb));
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    ASSERT_TRUE(SetCommState(m_h, &dcb)) << GetLastError();
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(m_h, &back));
    EXPECT_EQ(back.ByteSize, c.backSize);
    EXPECT_EQ(back.Parity, c.backParity);
    EXPECT_EQ(back.StopBits, c.backStop);
  }
}

// Windows refuses 1.5 stop bits with 6 to 8 data bits and 2 with 5; so does
// the stand-in, before the line is touched.
TEST_F(CommConformance, StopBitsAUartDoesNotSendWithTheDataBitsAreRefused) {
  if (underWine()) GTEST_SKIP() << "Wine takes both combinations; Windows refuses them";
  open(kSilentCom);
  // A refused setting leaves the port as it was, so the second pair starts from a valid frame
  // again.
  for (const auto& [size, stop] : {std::pair<BYTE, BYTE>{8, ONE5STOPBITS}, {5, TWOSTOPBITS}}) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_h, &dcb));
    dcb.ByteSize = size;
    dcb.StopBits = stop;
    EXPECT_FALSE(SetCommState(m_h, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(CommConformance, TheRateSetReachesTheLine) {
  // At the wrong rate the query must go unanswered; 300 ms bounds that wait.
  open(kGatedCom, 19200);
  timeouts(0, 0, 300);
  query();
  EXPECT_EQ(read(64), "") << "the instrument answers at 9600 only";
  open(kGatedCom, 9600);
  timeouts(0, 0, 3000);
  query();
  const std::string reply = std::string(kGatedIdn) + "\r";
  // Asking for exactly the reply's length ends the read when its CR arrives, not after the full 3
  // s.
  EXPECT_EQ(read(DWORD(reply.size())), reply);
}

TEST_F(CommConformance, ImmediateReadTakesOnlyWhatIsQueued) {
  open(kSilentCom);
  // MAXDWORD with two zeros means no waiting: the read returns what is queued, even nothing, and
  // succeeds.
  timeouts(MAXDWORD, 0, 0);
  BOOL ok = FALSE;
  EXPECT_EQ(read(16, &ok), "");
  EXPECT_TRUE(ok);

  open(kAnyRateCom);
  timeouts(MAXDWORD, 0, 0);
  query();
  // An immediate read would take only part of a reply still arriving.
  ASSERT_TRUE(waitQueued(DWORD(kAnyRateReply.size())));
  EXPECT_EQ(read(256, &ok), kAnyRateReply);
  EXPECT_TRUE(ok);
}

// Windows waits out total time-outs on a silent line and then succeeds with
// nothing read.
TEST_F(CommConformance, TotalTimeoutOnASilentLineReturnsNothingAfterTheWait) {
  open(kSilentCom);
  timeouts(0, 0, 150);
  const auto t0 = Clock::now();
  BOOL ok = FALSE;
  EXPECT_EQ(read(16, &ok), "");
  EXPECT_TRUE(ok) << GetLastError();
  // The limit is 10 ms short of the time-out to allow for timer granularity.
  EXPECT_GE(msSince(t0), 140.0);

  // This combination waits up to 150 ms for a first byte. Only the outcome is checked here.
  timeouts(MAXDWORD, MAXDWORD, 150);
  EXPECT_EQ(read(16, &ok), "");
  EXPECT_TRUE(ok) << GetLastError();
}

TEST_F(CommConformance, ReadsWaitAsEachTimeoutModeSays) {
  struct Mode {
    const char* name;
    COMMTIMEOUTS t;
    DWORD ask;  // bytes asked for
  };
  const DWORD n = DWORD(kAnyRateReply.size());
  // The modes without an interval ask for exactly n bytes, since asking for more would block
  // forever in the first and for 5 s in the second. The interval modes ask for 256, more than the
  // reply, so the 100 ms of quiet must end the read.
  const Mode modes[] = {
      {"no time-outs: until all asked for came", {0, 0, 0, 0, 0}, n},
      {"total time-out: until all came", {0, 0, 5000, 0, 0}, n},
      {"interval time-out: until the line goes quiet", {100, 0, 0, 0, 0}, 256},
      {"interval within a total", {100, 10, 5000, 0, 0}, 256},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    open(kAnyRateCom);
    COMMTIMEOUTS t = m.t;
    // The rows leave the write constant at 0, which would mean a write without any time-out.
    t.WriteTotalTimeoutConstant = 2000;
    ASSERT_TRUE(SetCommTimeouts(m_h, &t));
    query();
    BOOL ok = FALSE;
    EXPECT_EQ(read(m.ask, &ok), kAnyRateReply);
    EXPECT_TRUE(ok);
  }
}

TEST_F(CommConformance, FirstByteModeReturnsAsSoonAsDataArrives) {
  if (underWine())
    GTEST_SKIP() << "Wine waits out the total time-out of MAXDWORD/MAXDWORD/c reads until the "
                    "buffer is full, where Windows returns with the first bytes";
  open(kAnyRateCom);
  timeouts(MAXDWORD, MAXDWORD, 5000);
  query();
  const auto t0 = Clock::now();
  BOOL ok = FALSE;
  std::string got = read(256, &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(msSince(t0), 4000.0) << "it waited for the total time-out";
  // The first read may return just the start of the reply. The rest is gathered here, and an empty
  // read, meaning 5 s without a byte, ends the loop.
  while (got.size() < kAnyRateReply.size()) {
    const std::string more = read(256, &ok);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, kAnyRateReply);
}

// The read modes the component and its waits use by name wait as the names say.
// One byte is asked for in the first-bytes mode, as Wine waits out the time-out
// for more.
TEST_F(CommConformance, NamedReadModesWaitAsTheirNamesSay) {
  BOOL ok = FALSE;
  open(kSilentCom);
  readMode(VxReadMode::queued());
  EXPECT_EQ(read(16, &ok), "");
  EXPECT_TRUE(ok);
  readMode(VxReadMode::firstWithin(150));
  auto t0 = Clock::now();
  EXPECT_EQ(read(1, &ok), "");
  EXPECT_TRUE(ok) << GetLastError();
  EXPECT_GE(msSince(t0), 140.0) << "it did not wait";

  open(kAnyRateCom);
  readMode(VxReadMode::firstWithin(5000));
  query();
  t0 = Clock::now();
  EXPECT_EQ(read(1, &ok), kAnyRateReply.substr(0, 1));
  EXPECT_TRUE(ok);
  EXPECT_LT(msSince(t0), 4000.0) << "it waited out the time-out";
  readMode(VxReadMode::queued());
  // One byte is already taken; the others stay queued across the change of time-outs.
  ASSERT_TRUE(waitQueued(DWORD(kAnyRateReply.size() - 1)));
  EXPECT_EQ(read(256, &ok), kAnyRateReply.substr(1));
  EXPECT_TRUE(ok);
}

TEST_F(CommConformance, QueueCountsAndPurge) {
  open(kAnyRateCom);
  EXPECT_EQ(queued(), 0u);
  query();
  ASSERT_TRUE(waitQueued(DWORD(kAnyRateReply.size())));
  // waitQueued() proves only that at least this many came; this checks that no more did.
  EXPECT_EQ(queued(), kAnyRateReply.size());
  ASSERT_TRUE(PurgeComm(m_h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_EQ(queued(), 0u);
  // Reading without a wait confirms that the bytes are gone and not merely uncounted.
  timeouts(MAXDWORD, 0, 0);
  EXPECT_EQ(read(64), "");
}

TEST_F(CommConformance, AClosedHandleIsInvalid) {
  open(kSilentCom);
  ASSERT_TRUE(CloseHandle(m_h));
  const HANDLE closed = m_h;
  // Cleared so that neither open() nor TearDown() closes the same handle twice. Nothing is opened
  // before the check below, as a new handle could reuse the old value.
  m_h = INVALID_HANDLE_VALUE;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  EXPECT_FALSE(GetCommState(closed, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closed, the port opens again.
  open(kSilentCom);
}

}  // namespace
