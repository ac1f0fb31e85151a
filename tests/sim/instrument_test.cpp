#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client.h"
#include "sim/bench.h"
#include "sim/command_line.h"

namespace velorn::sim {
namespace {

using test::Client;

constexpr int kWait = 3000;  // generous: only bounds how long a broken case hangs
const std::string kIdn = "ACME,X1,123,1.0";

// An empty rate list means the instrument answers at any rate. Tests adjust the returned copy
// before handing it to Bench::add.
InstrumentConfig plain(int com, std::vector<int> bauds = {}) {
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.idn = kIdn;
  cfg.bauds = std::move(bauds);
  return cfg;
}

// Asserts the instrument saw the query and sent nothing back for it.
void expectNoAnswer(Client& client, const Instrument& inst, int queries) {
  // Waiting first tells an instrument that declines to answer from one that has not received the
  // query yet. A failed ASSERT here leaves just this helper; the calling test goes on.
  ASSERT_TRUE(inst.waitForQueries(queries, kWait));
  EXPECT_EQ(client.readFor(300), "");
  EXPECT_EQ(inst.answeredCount(), 0);
}

TEST(InstrumentRate, AnswersOnlyAtItsRates) {
  struct Case {
    const char* name;
    std::vector<int> bauds;
    bool silent;
    unsigned clientBaud;
    bool answers;
  };
  // 250000 has no constant in the client's table, so those rows also exercise the writeLineSpeed
  // path.
  const Case cases[] = {
      {"listed rate", {9600}, false, 9600, true},
      {"unlisted rate", {9600}, false, 19200, false},
      {"any rate", {}, false, 115200, true},
      {"one of several", {9600, 115200}, false, 115200, true},
      {"non-standard rate listed", {250000}, false, 250000, true},
      {"non-standard rate unlisted", {9600}, false, 250000, false},
      {"silent at a listed rate", {9600}, true, 9600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    auto cfg = plain(3, c.bauds);
    cfg.silent = c.silent;
    auto& inst = bench.add(cfg);
    Client client(bench.linkPath(3), c.clientBaud);
    // The client's constructor has set the rate by the time it returns, so this needs no wait.
    EXPECT_EQ(inst.currentBaud(), c.clientBaud);
    if (c.answers) {
      EXPECT_EQ(client.query(kWait), kIdn + "\r");
      // The count follows the write, so the client may read the reply first.
      EXPECT_TRUE(inst.waitForAnswers(1, kWait));
    } else {
      client.send("*IDN?\r\n");
      expectNoAnswer(client, inst, 1);
    }
    // The count is the same in both branches: a wrong rate or silence suppresses the reply, not
    // the recognition of the query.
    EXPECT_EQ(inst.queryCount(), 1);
  }
}

TEST(InstrumentReply, EndsWithTheConfiguredTerminator) {
  const std::pair<Terminator, std::string> cases[] = {
      {Terminator::Cr, "\r"}, {Terminator::Lf, "\n"}, {Terminator::CrLf, "\r\n"}};
  for (const auto& [term, bytes] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    Bench bench;
    auto cfg = plain(4);
    cfg.terminator = term;
    bench.add(cfg);
    Client client(bench.linkPath(4));
    // Client::query would not do here, because it reads up to a CR: with an LF terminator it would
    // sit out its timeout, and with CR LF it could return before the LF.
    client.send("*IDN?\r\n");
    EXPECT_EQ(client.readUntil(bytes, kWait), kIdn + bytes);
    // Nothing may trail the terminator (e.g. an LF after a CR-only reply).
    EXPECT_EQ(client.readFor(100), "");
  }
}

// An instrument that parses one line end only answers a query ended exactly
// so: CR LF is not CR followed by something, nor LF after something.
TEST(InstrumentQuery, AQueryEndParserAnswersOnlyItsEnding) {
  const std::pair<Terminator, const char*> parsers[] = {
      {Terminator::Cr, "\r"}, {Terminator::Lf, "\n"}, {Terminator::CrLf, "\r\n"}};
  for (const auto& [parser, understood] : parsers) {
    for (const char* end : {"\r", "\n", "\r\n"}) {
      SCOPED_TRACE(testing::PrintToString(std::string(understood) + " parser, query ended " + end));
      Bench bench;
      auto cfg = plain(4);
      cfg.queryEnd = parser;
      auto& inst = bench.add(cfg);
      Client client(bench.linkPath(4));
      client.send(std::string("*IDN?") + end);
      if (std::string_view(end) == understood) {
        EXPECT_EQ(client.readUntil("\r", kWait), kIdn + "\r");
      } else {
        EXPECT_EQ(client.readFor(200), "");
        EXPECT_EQ(inst.answeredCount(), 0);
      }
    }
  }
}

// A client set to another frame than the instrument's gets its reply as a
// mismatched line shows it: bytes with their top bit set where the frame's
// parity bit was, never the text.
TEST(InstrumentFrame, AnswersOnlyAClientWithItsFrameAndOthersMisframed) {
  struct Case {
    const char* frame;
    tcflag_t clientSets;  // beside 8 data bits, no parity, one stop bit
    bool answers;
  };
  const Case cases[] = {
      {"7O1", PARENB | PARODD, true},
      {"7O1", 0, false},
      {"7O1", PARENB | PARODD | CSTOPB, false},
      {"8N2", CSTOPB, true},
      {"8N2", 0, false},
      {"8M1", PARENB | PARODD | CMSPAR, true},
      {"8M1", PARENB | CMSPAR, false},
      {"8S1", PARENB | CMSPAR, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frame) + " instrument, client flags " +
                 std::to_string(c.clientSets));
    Bench bench;
    auto cfg = plain(4);
    cfg.frame = parseSimFrame(c.frame);
    bench.add(cfg);
    Client client(bench.linkPath(4));
    termios t{};
    ASSERT_EQ(::tcgetattr(client.fd(), &t), 0);
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= c.clientSets;
    ASSERT_EQ(::tcsetattr(client.fd(), TCSANOW, &t), 0);
    client.send("*IDN?\r\n");
    if (c.answers) {
      EXPECT_EQ(client.readUntil("\r", kWait), kIdn + "\r");
    } else {
      const std::string got = client.readBytes(kIdn.size() + 1, kWait);
      ASSERT_EQ(got.size(), kIdn.size() + 1);
      EXPECT_NE(got, kIdn + "\r");
      EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](char b) { return b & 0x80; }));
    }
  }
}

TEST(InstrumentFrame, MisframedBytesCarryTheParityBitOnTop) {
  const SimFrame even{7, 'E', false, "7E1"}, odd{7, 'O', false, "7O1"}, mark{8, 'M', false, "8M1"};
  // 'A' (0x41) has two ones, 'C' (0x43) three, CR (0x0D) three.
  EXPECT_EQ(misframed("AC\r", even), "\x41\xC3\x8D");
  EXPECT_EQ(misframed("AC\r", odd), "\xC1\x43\x0D");
  EXPECT_EQ(misframed("AC\r", mark), "\xC1\xC3\x8D");
}

// A query counts once its line has ended, with case and surrounding blanks ignored. CR LF must not
// count as two ends, and text that follows the question mark before the end spoils the line:
// "*IDN?" then "X\r" gives no query.
TEST(InstrumentQuery, RecognisesQueryLinesAndLogsEverything) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    int queries;
  };
  const Case cases[] = {
      {"CR LF is one line end", {"*IDN?\r\n"}, 1},
      {"LF only", {"*IDN?\n"}, 1},
      {"blanks and lower case", {" \t*idn? \r"}, 1},
      {"split across writes", {"*ID", "N?", "\r\n"}, 1},
      {"two in one write", {"*IDN?\r*IDN?\n"}, 2},
      {"other lines ignored", {"FOO\r\n", "*IDN?X\r\n", "*RST\r\n"}, 0},
      {"query after other line", {"SYST:ERR?\r*IDN?\r\n"}, 1},
      {"query not yet ended, then more", {"*IDN?", "X\r"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    auto& inst = bench.add(plain(5));
    Client client(bench.linkPath(5));
    std::string sent;
    for (const auto& w : c.writes) {
      client.send(w);
      sent += w;
      // Separate writes must reach the instrument separately.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A final known query fences the count: once it is seen, every earlier
    // byte has been handled too.
    client.send("\r*IDN?\r");
    // The leading CR closes any unfinished line, so leftover text cannot merge with the fence
    // query. After a line that has already ended it just adds an empty one, which is not counted.
    sent += "\r*IDN?\r";
    ASSERT_TRUE(inst.waitForQueries(c.queries + 1, kWait));
    EXPECT_EQ(inst.queryCount(), c.queries + 1);
    ASSERT_TRUE(inst.waitForAnswers(c.queries + 1, kWait));
    // The log holds raw bytes, line ends and ignored lines included. The split row must read
    // "*IDN?\r\n\r*IDN?\r", with no trace of where the writes were divided.
    EXPECT_EQ(inst.received(), sent);
  }
}

TEST(InstrumentQuery, ClearReceivedForgetsEarlierBytes) {
  Bench bench;
  auto& inst = bench.add(plain(5));
  Client client(bench.linkPath(5));
  client.send("FOO\r");
  client.send("*IDN?\r");
  // Bytes are handled in order, so a counted query means FOO has been logged as well. Clearing
  // earlier could let late bytes land in the log afterwards.
  ASSERT_TRUE(inst.waitForQueries(1, kWait));
  inst.clearReceived();
  client.send("*IDN?\r");
  // The count runs on to 2, as clearing the log does not reset it.
  ASSERT_TRUE(inst.waitForQueries(2, kWait));
  EXPECT_EQ(inst.received(), "*IDN?\r");
}

// The scanner reopens the port at every rate; a pty master whose slave is
// closed reads EIO, which must neither kill nor spin the instrument.
TEST(InstrumentLife, SurvivesTheClientReopeningManyTimes) {
  Bench bench;
  auto& inst = bench.add(plain(6, {9600}));
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    Client client(bench.linkPath(6), i % 2 ? 19200 : 9600);
    // Passes 0, 50, 100 and 150 are even and so run at 9600, the listed rate. These four queries
    // and the final one make the five counted below.
    if (i % 50 == 0) {
      ASSERT_EQ(client.query(kWait), kIdn + "\r");
    }
  }
  Client client(bench.linkPath(6), 9600);
  EXPECT_EQ(client.query(kWait), kIdn + "\r");
  EXPECT_TRUE(inst.waitForAnswers(5, kWait));
  EXPECT_EQ(inst.queryCount(), 5);
}

TEST(InstrumentLife, ClientSettingsPersistBetweenOpens) {
  Bench bench;
  auto& inst = bench.add(plain(6));
  { Client client(bench.linkPath(6), 115200); }
  // The client has already gone, so the instrument has to read the settings without an open
  // client.
  EXPECT_EQ(inst.currentBaud(), 115200u);
  const auto t = inst.clientTermios();
  ASSERT_TRUE(t.has_value());
  // Both match what the Client constructor sets up: it adds CLOCAL, and cfmakeraw clears ECHO. The
  // mode must therefore outlive the close, not just the rate.
  EXPECT_TRUE(t->c_cflag & CLOCAL);
  EXPECT_FALSE(t->c_lflag & ECHO);
}

// Only lower bounds are checked: a delayed reply can never come early,
// whatever the machine's load.
TEST(InstrumentDelay, ReplyWaitsForTheDelay) {
  Bench bench;
  auto cfg = plain(7);
  cfg.replyDelayMs = 400;
  auto& inst = bench.add(cfg);
  Client client(bench.linkPath(7));
  client.send("*IDN?\r\n");
  ASSERT_TRUE(inst.waitForQueries(1, kWait));
  // This empty read is what shows the delay; the readUntil after it would also pass with an
  // immediate reply.
  EXPECT_EQ(client.readFor(150), "");
  EXPECT_EQ(client.readUntil("\r", kWait), kIdn + "\r");
}

// Three queries over one open: the first at 9600 waits 400 ms, the second at the same rate does
// not, and the third waits again after the switch to 19200. The empty rate list lets the
// instrument answer at both.
TEST(InstrumentDelay, FirstQueryAfterEachRateChangeWaitsLonger) {
  Bench bench;
  auto cfg = plain(7);
  cfg.firstQueryDelayMs = 400;
  auto& inst = bench.add(cfg);
  Client client(bench.linkPath(7), 9600);
  client.send("*IDN?\r\n");
  ASSERT_TRUE(inst.waitForQueries(1, kWait));
  EXPECT_EQ(client.readFor(150), "");

  // Same rate again: no extra delay for this one. The first reply may still
  // turn up late, which a client discards; either reply reads the same.
  client.flushInput();
  client.send("*IDN?\r\n");
  ASSERT_TRUE(inst.waitForAnswers(1, kWait));
  EXPECT_EQ(client.readUntil("\r", kWait), kIdn + "\r");
  // Both replies must be written before the rate changes. flushInput discards just what has
  // already arrived, so a reply still pending could fall into the 150 ms window below and look
  // like an early third answer.
  ASSERT_TRUE(inst.waitForAnswers(2, kWait));

  // The rate changes on the open descriptor, so the longer wait must follow the rate itself and
  // not a reopening.
  client.setBaud(19200);
  client.flushInput();
  client.send("*IDN?\r\n");
  ASSERT_TRUE(inst.waitForQueries(3, kWait));
  EXPECT_EQ(client.readFor(150), "");
  EXPECT_EQ(client.readUntil("\r", kWait), kIdn + "\r");
}

TEST(InstrumentUnplug, ClientSeesHangUpAndTheLinkDangles) {
  // Both ways of unplugging must look the same to the client, so they share the checks.
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "unplugAfterMs" : "unplug()");
    Bench bench;
    auto cfg = plain(8);
    if (timed) cfg.unplugAfterMs = 300;
    auto& inst = bench.add(cfg);
    const std::string link = bench.linkPath(8);
    Client client(link);
    ASSERT_EQ(client.query(kWait), kIdn + "\r");

    if (timed)
      ASSERT_TRUE(inst.waitForUnplug(kWait));
    else
      inst.unplug();

    pollfd p{client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kWait), 1);
    // poll reports POLLHUP even though just POLLIN was requested.
    EXPECT_TRUE(p.revents & POLLHUP);
    char c;
    const ssize_t n = ::read(client.fd(), &c, 1);
    // Either end of file or EIO is accepted as the sign of a hang-up on read; a write must fail
    // with EIO.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
    EXPECT_EQ(::write(client.fd(), "x", 1), -1);
    EXPECT_EQ(errno, EIO);

    struct stat st {};
    // lstat examines the link itself and stat follows it. The first succeeding while the second
    // gives ENOENT means the link is still there but its pty device has gone.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::stat(link.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // Once unplugged, the instrument reports a rate of 0.
    EXPECT_EQ(inst.currentBaud(), 0u);
    inst.unplug();  // a second unplug is harmless
  }
}

// Polls for what a schedule does on the instrument's own thread.
bool linkBecomes(const std::string& link, bool present) {
  for (int i = 0; i < kWait / 10; ++i) {
    struct stat st {};
    if ((::lstat(link.c_str(), &st) == 0) == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(InstrumentPlug, ComesAndGoesAndComesBackAnsweringEachTime) {
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "appear=, vanish=" : "plugIn(), pullOut()");
    Bench bench;
    auto cfg = plain(9);
    if (scheduled) {
      // Wide apart, so that a loaded machine still sees each state.
      cfg.appearAfterMs = 500;
      cfg.vanishAfterMs = 2500;
    } else {
      cfg.hidden = true;
    }
    auto& inst = bench.add(cfg);
    const std::string link = bench.linkPath(9);
    struct stat st {};
    EXPECT_EQ(::lstat(link.c_str(), &st), -1) << "plugged in before its time";
    if (!scheduled) inst.plugIn();
    ASSERT_TRUE(linkBecomes(link, true));
    {
      Client client(link);
      ASSERT_EQ(client.query(kWait), kIdn + "\r");
    }
    // Published by rename: no temporary name is left beside it.
    EXPECT_FALSE(std::filesystem::exists(link + ".new"));
    if (!scheduled) inst.pullOut();
    ASSERT_TRUE(linkBecomes(link, false));
    // The device stays: plugged in again, it answers again.
    inst.plugIn();
    ASSERT_TRUE(linkBecomes(link, true));
    Client again(link);
    EXPECT_EQ(again.query(kWait), kIdn + "\r");
  }
}

TEST(InstrumentChatty, StreamsLinesUnpromptedAndStillAnswers) {
  Bench bench;
  auto cfg = plain(9);
  cfg.chattyIntervalMs = 30;
  auto& inst = bench.add(cfg);
  Client client(bench.linkPath(9));
  // Drops lines that may have queued up earlier, so that the check starts on fresh output.
  client.flushInput();
  const std::string lines = client.readUntil("\r", kWait) + client.readUntil("\r", kWait);
  EXPECT_TRUE(lines.starts_with("MEAS ")) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\r'), 2) << lines;
  // An empty log shows that no input prompted the lines and that the tty did not echo them back as
  // input, since raw mode turns ECHO off.
  EXPECT_EQ(inst.received(), "");

  client.send("*IDN?\r\n");
  std::string seen;
  // Measurement lines can come before the reply or share a read with it, so the search covers all
  // the text gathered so far. The limit of 100 reads ends the loop if no answer comes.
  for (int i = 0; i < 100 && seen.find(kIdn + "\r") == std::string::npos; ++i)
    seen += client.readUntil("\r", kWait);
  EXPECT_NE(seen.find(kIdn + "\r"), std::string::npos) << seen;
}

TEST(InstrumentGarbage, AnswersWithNonTextBytes) {
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "terminated" : "unterminated");
    Bench bench;
    auto cfg = plain(10);
    cfg.garbage = true;
    cfg.garbageTerminated = terminated;
    auto& inst = bench.add(cfg);
    Client client(bench.linkPath(10));
    client.send("*IDN?\r\n");
    // With the reply already written, the fixed 300 ms read of the unterminated case does not have
    // to cover the instrument's reaction time.
    ASSERT_TRUE(inst.waitForAnswers(1, kWait));
    const std::string reply = terminated ? client.readUntil("\r", kWait) : client.readFor(300);
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(reply.find('\0'), std::string::npos);
    // char may be signed, in which case bytes from 0x80 up would compare as negative without the
    // cast.
    EXPECT_TRUE(std::any_of(reply.begin(), reply.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    EXPECT_EQ(reply.find(kIdn), std::string::npos);
    const auto ends =
        std::count_if(reply.begin(), reply.end(), [](char c) { return c == '\r' || c == '\n'; });
    // A terminated reply has exactly one line end, and the check below puts it last. Garbage with
    // a stray CR inside would cut the client's read short.
    EXPECT_EQ(ends, terminated ? 1 : 0);
    if (terminated) {
      EXPECT_EQ(reply.back(), '\r');
    }
  }
}

TEST(InstrumentFlood, StreamsWithoutALineEndOnceQueried) {
  Bench bench;
  auto cfg = plain(11);
  cfg.flood = true;
  bench.add(cfg);
  Client client(bench.linkPath(11));
  EXPECT_EQ(client.readFor(100), "");  // nothing before the query
  client.send("*IDN?\r\n");
  // Far more than one 4096-byte read can hold, so the stream has to keep going. The last chunk may
  // overshoot the count, hence the lower bound below.
  const std::string data = client.readBytes(200'000, 10'000);
  ASSERT_GE(data.size(), 200'000u);
  // The range from '!' to '~' leaves out the space as well as CR and LF.
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](char c) { return c >= '!' && c <= '~'; }));
}

// CPU time of this process across an idle window: a thread that spins on a
// hung-up or full pty burns the whole window, an idle one next to nothing.
// Load on the machine can only lower a spinner's share, never raise an idle
// thread's, so the bound cannot fail spuriously.
std::chrono::microseconds cpuUsed() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // System time counts too, because a loop of poll or read calls that return at once spends much
  // of its time in the kernel.
  return std::chrono::seconds(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         std::chrono::microseconds(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

TEST(InstrumentIdle, DoesNotSpin) {
  struct Case {
    const char* name;
    bool flood;
    bool unplug;
  };
  const Case cases[] = {
      {"client gone", false, false},
      {"flooding nobody", true, false},
      {"unplugged", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    auto cfg = plain(12);
    cfg.flood = c.flood;
    cfg.chattyIntervalMs = 50;  // keeps writing into a queue nobody reads
    auto& inst = bench.add(cfg);
    {
      Client client(bench.linkPath(12));
      client.send("*IDN?\r\n");
      // Makes sure the query has been taken, which is what starts a flood, before the scope closes
      // the client.
      ASSERT_TRUE(inst.waitForQueries(1, kWait));
    }
    if (c.unplug) inst.unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let output queues fill
    const auto before = cpuUsed();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // One spinning thread would use about 600 ms in this window, three times the bound.
    EXPECT_LT(cpuUsed() - before, std::chrono::milliseconds(200));
  }
}

TEST(BenchDir, LinksPermissionsAndCleanup) {
  std::string dir;
  std::string pty;
  {
    Bench bench;
    dir = bench.dir();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask takes in the set-id and sticky bits. Other users need the search permission in 0755
    // to follow the links inside.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    auto& inst = bench.add(plain(3));
    pty = inst.ptyPath();
    char target[256] = {};
    // readlink writes no terminating NUL; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink(bench.linkPath(3).c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, pty);
    ASSERT_EQ(::stat(pty.c_str(), &st), 0);
    // Lets a client under another user open the slave for reading and writing.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_THROW(bench.add(plain(3)), std::invalid_argument);

    // A link's target need not exist, so the check below uses lstat; stat would follow the link
    // and fail.
    bench.addLink(4, "/nonexistent/velorn");
    bench.addLink(5, "/dev/null");
    ASSERT_EQ(::lstat(bench.linkPath(4).c_str(), &st), 0);

    bench.setEnv();
    EXPECT_EQ(std::string(::getenv("VELORN_COM_DIR")), dir);
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // bench is destroyed.
    std::ofstream(dir + "/plain") << "a test's own file";  // goes with the private dir
  }
  struct stat st {};
  EXPECT_EQ(::lstat(dir.c_str(), &st), -1) << "temp dir left behind";
}

TEST(BenchDir, GivenDirectoryKeepsForeignFiles) {
  Bench outer;  // only provides a private place for the given directory
  const std::string dir = outer.dir() + "/given";
  {
    // The directory does not exist yet, so the bench has to create it, and it must cope with the
    // trailing slash.
    Bench bench(dir + "/");
    bench.add(plain(3));
    std::ofstream(dir + "/notes.txt") << "mine";
  }
  struct stat st {};
  // The bench takes back its own link, while the file it did not make stays and so does the
  // directory around it.
  EXPECT_EQ(::lstat((dir + "/com3").c_str(), &st), -1);
  EXPECT_EQ(::lstat((dir + "/notes.txt").c_str(), &st), 0);
  ::unlink((dir + "/notes.txt").c_str());
  ::rmdir(dir.c_str());
}

// Exclusive-access tests run their client as nobody; it must reach the slave
// through the bench dir.
TEST(BenchDir, OtherUserCanOpenTheLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch user";
  Bench bench;
  bench.add(plain(3));
  // Built before the fork, which leaves the child with little more than system calls to make.
  const std::string link = bench.linkPath(3);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups go first and the user id last: once root is given up, the process may no longer
    // change its groups. The child leaves through _exit, so it runs no destructors; its copy of
    // the bench would otherwise remove the parent's links.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(3);
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: open failed, 3: could not switch user";
}

}  // namespace
}  // namespace velorn::sim
