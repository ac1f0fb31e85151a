// The verdict is decided from records alone: these cases feed classifyPort the
// records a scan would take of a device, on the scan's own timeline.
#include "scan/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velorn {
namespace {

constexpr double kResponseMs = 100;
const std::vector<int> kBauds{4800, 9600, 19200, 38400, 57600, 115200};
const std::string kQuery = "*IDN?\r\n";

// A device as the line sees it: what it sends after each query, and when.
struct Device {
  std::vector<int> bauds;  // rates it answers at; empty: every rate
  double delayMs = 0;      // from the query to its reply
  std::string idn = "ACME,X1,7,1.0";
  std::string otherRates;         // sent at once, unterminated, to a query at any other rate
  bool echo = false;              // sends each query back
  bool answersAfterEcho = false;  // and then answers (its echo is on), else a loopback
  double firstDelayMs = 0;        // extra delay on the first query after a rate change
  bool chatty = false;            // a new measurement every 30 ms, asked or not
  bool idnPerRate = false;        // says something different at each rate
  double secondLaterMs = 0;       // the second query's reply comes this much later (a busy machine)
  std::string lineEnd = "\r";     // what ends its replies and chatter (the reads wait for CR)
};

Device deviceAt(std::vector<int> bauds, double delayMs = 0) {
  Device d;
  d.bauds = std::move(bauds);
  d.delayMs = delayMs;
  return d;
}

// Plays the scan's exchange against @p device: per rate the settings (2 ms),
// then twice a 20 ms quiet, the flush, the query and a read up to CR or the
// response time. Bytes arrive whole at their due time.
class Timeline {
 public:
  explicit Timeline(Device d) : m_d(std::move(d)) {}

  std::vector<RateResult> scan(const std::vector<int>& bauds = kBauds) {
    std::vector<RateResult> rates;
    for (int baud : bauds) {
      RateResult r;
      r.baud = baud;
      m_t += 2;
      r.first = exchange(baud, true);
      r.second = exchange(baud, false);
      rates.push_back(std::move(r));
    }
    return rates;
  }
  // A further exchange as the scanner makes it: flush, query, long read.
  Confirmation confirm(int baud, double deadlineMs) {
    m_t += 2;
    Confirmation c;
    c.baud = baud;
    c.deadlineMs = deadlineMs;
    c.exchange = exchange(baud, true, 0, deadlineMs);
    return c;
  }

 private:
  struct Due {
    double at;
    std::string bytes;
  };
  Exchange exchange(int baud, bool firstAtRate, double quietMs = 20, double readMs = kResponseMs) {
    Exchange e;
    advance(m_t + quietMs);
    e.flushed = take(m_t);
    e.flushedMs = e.sentMs = m_t;
    e.sent = kQuery;
    answer(baud, firstAtRate);
    read(e, readMs);
    // As the scanner does: a read that took only the echo is followed by one more.
    if (e.terminated && isEcho(e.raw, e.sent)) {
      FollowRead f;
      read(f, readMs);
      e.afterEcho = f;
    }
    return e;
  }
  template <class Record>
  void read(Record& e, double readMs) {
    const double deadline = m_t + readMs;
    for (;;) {
      advance(std::min(deadline, nextDue()));
      const auto cr = m_queued.find('\r');
      if (cr != std::string::npos) {
        e.raw = m_queued.substr(0, cr + 1);
        m_queued.erase(0, cr + 1);
        e.terminated = true;
        e.lastByteMs = m_t;
        break;
      }
      if (m_t >= deadline) {
        e.raw = take(m_t);
        e.timedOut = true;
        if (!e.raw.empty()) e.lastByteMs = m_lastArrival;
        break;
      }
    }
    e.received = e.raw.size();
    e.endMs = m_t;
  }
  void answer(int baud, bool firstAtRate) {
    const bool here =
        m_d.bauds.empty() || std::find(m_d.bauds.begin(), m_d.bauds.end(), baud) != m_d.bauds.end();
    if (m_d.echo) m_due.push_back({m_t + 0.1, kQuery});
    if (here && (!m_d.echo || m_d.answersAfterEcho) && !m_d.chatty)
      m_due.push_back({m_t + m_d.delayMs + (firstAtRate ? m_d.firstDelayMs : m_d.secondLaterMs),
                       m_d.idn + (m_d.idnPerRate ? "," + std::to_string(baud) : "") + m_d.lineEnd});
    if (!here && !m_d.otherRates.empty()) m_due.push_back({m_t + 1, m_d.otherRates});
  }
  double nextDue() {
    double next = 1e18;
    for (const Due& d : m_due) next = std::min(next, d.at);
    if (m_d.chatty) next = std::min(next, m_nextChatter);
    return next;
  }
  // Moves the clock to @p t, queueing what fell due on the way, in order.
  void advance(double t) {
    std::stable_sort(m_due.begin(), m_due.end(),
                     [](const Due& a, const Due& b) { return a.at < b.at; });
    while (!m_due.empty() && m_due.front().at <= t) {
      m_queued += m_due.front().bytes;
      m_lastArrival = m_due.front().at;
      m_due.erase(m_due.begin());
    }
    while (m_d.chatty && m_nextChatter <= t) {
      m_queued += "MEAS " + std::to_string(++m_chatter) + m_d.lineEnd;
      m_lastArrival = m_nextChatter;
      m_nextChatter += 30;
    }
    m_t = std::max(m_t, t);
  }
  std::string take(double) {
    std::string q;
    q.swap(m_queued);
    return q;
  }
  Device m_d;
  double m_t = 0;
  std::vector<Due> m_due;
  std::string m_queued;
  double m_nextChatter = 15;
  double m_lastArrival = 0;
  int m_chatter = 0;
};

std::vector<int> bauds(const PortClass& c) {
  std::vector<int> out;
  for (const Answer& a : c.answers) out.push_back(a.baud);
  return out;
}

// Plays the scanner's confirmations the way it makes them: the first request
// each time, until none is left.
PortClass confirmed(Timeline& line, const std::vector<RateResult>& rates) {
  std::vector<Confirmation> done;
  PortClass c = classifyPort(rates, done, kResponseMs);
  for (int n = 0; n < 6 && !c.toConfirm.empty(); ++n) {
    done.push_back(line.confirm(c.toConfirm.front().baud, c.toConfirm.front().deadlineMs));
    c = classifyPort(rates, done, kResponseMs);
  }
  return c;
}

TEST(Classifier, NamesOnlyRatesTheDeviceAnswersAtAndItsKind) {
  struct Case {
    const char* what;
    Device device;
    Verdict passVerdict;           // from the pass alone
    std::vector<int> passAnswers;  // rates the pass alone is sure of
    Verdict verdict;               // after the confirmations
    std::vector<int> answers;
    bool identified;
  };
  const Device at9600 = deviceAt({9600});
  auto slow = [&](double ms) {
    Device d = at9600;
    d.delayMs = ms;
    return d;
  };
  Device garbageElsewhere = at9600;
  garbageElsewhere.otherRates = "x\xF8";
  Device garbageOnly = deviceAt({1});
  garbageOnly.otherRates = "x\xF8";
  Device echo;
  echo.echo = true;
  Device echoOn = at9600;
  echoOn.echo = echoOn.answersAfterEcho = true;
  echoOn.delayMs = 1;           // after the echo it sends as the query comes
  Device echoOnLater = echoOn;  // its answer comes after the read that took the echo
  echoOnLater.delayMs = 30;
  Device echoOnSlow = echoOn;
  echoOnSlow.delayMs = 250;
  Device chatty;
  chatty.chatty = true;
  Device wakes = deviceAt({4800});
  wakes.firstDelayMs = 110;
  Device anyRate;
  Device changing;
  changing.idnPerRate = true;
  Device jittery = slow(250);
  jittery.secondLaterMs = 60;
  const auto S = Verdict::Slow;
  const auto I = Verdict::Instrument;
  for (const Case& c : {
           Case{"silent", deviceAt({1}), Verdict::NoAnswer, {}, Verdict::NoAnswer, {}, false},
           Case{"fast", at9600, I, {9600}, I, {9600}, true},
           Case{"50 ms", slow(50), I, {9600}, I, {9600}, true},
           Case{"any rate", anyRate, I, kBauds, I, kBauds, true},
           Case{"garbage at the other rates", garbageElsewhere, I, {9600}, I, {9600}, true},
           Case{"nothing but garbage", garbageOnly, Verdict::Noise, {}, Verdict::Noise, {}, false},
           Case{"echo", echo, Verdict::Echo, {}, Verdict::Echo, {}, false},
           Case{"echo on, answers at once", echoOn, I, {9600}, I, {9600}, true},
           Case{"echo on, answers in 30 ms", echoOnLater, I, {9600}, I, {9600}, true},
           Case{"echo on, answers in 250 ms", echoOnSlow, S, {}, S, {9600}, true},
           Case{"says something else at each rate",
                changing,
                Verdict::Streaming,
                {},
                Verdict::Streaming,
                {},
                false},
           Case{"chatter", chatty, Verdict::Streaming, {}, Verdict::Streaming, {}, false},
           Case{"wakes on the first query", wakes, I, {4800}, I, {4800}, true},
           Case{"80 ms", slow(80), S, {}, I, {9600}, true},
           Case{"99 ms", slow(99), S, {}, S, {9600}, true},
           Case{"150 ms", slow(150), S, {}, S, {9600}, true},
           Case{"250 ms", slow(250), S, {}, S, {9600}, true},
           Case{"400 ms", slow(400), S, {}, S, {9600}, true},
           Case{"250 ms, the second reply later", jittery, S, {}, S, {9600}, true},
           Case{"700 ms", slow(700), S, {}, S, {9600}, true},
           Case{"900 ms", slow(900), S, {}, S, {9600}, true},
       }) {
    SCOPED_TRACE(c.what);
    Timeline line(c.device);
    const auto rates = line.scan();
    const PortClass pass = classifyPort(rates, {}, kResponseMs);
    EXPECT_EQ(pass.verdict, c.passVerdict);
    EXPECT_EQ(bauds(pass), c.passAnswers);
    const PortClass after = confirmed(line, rates);
    EXPECT_EQ(after.verdict, c.verdict);
    EXPECT_EQ(bauds(after), c.answers);
    EXPECT_EQ(!after.identification.empty(), c.identified);
    if (c.identified) {
      EXPECT_EQ(after.identification, u"ACME,X1,7,1.0");
    }
    EXPECT_EQ(after.echoed, c.identified && c.device.echo);
    // The records keep what the reads took: the echo.
    if (c.device.echo) {
      EXPECT_EQ(after.rates[1].second.raw.rfind("*IDN?", 0), 0u);
    }
    // A sure pass costs no further exchange.
    if (c.passAnswers == c.answers) {
      EXPECT_TRUE(pass.toConfirm.empty());
    }
  }
}

// An instrument that ends its replies with another line end than the CR the
// reads wait for answers all the same: its replies are over when their last
// byte comes and quiet follows, however long each read then waits.
TEST(Classifier, RepliesEndedByAnotherLineEndAreAnswersAndSaySo) {
  struct Case {
    const char* what;
    std::string lineEnd;
    double delayMs;
    bool chatty;
    Verdict verdict;  // after the confirmations
    std::vector<int> answers;
    std::string otherLineEnd;
  };
  for (const Case& c : {
           Case{"LF in 2 ms", "\n", 2, false, Verdict::Instrument, {9600}, "\n"},
           Case{"LF in 50 ms", "\n", 50, false, Verdict::Instrument, {9600}, "\n"},
           Case{"LF CR", "\n\r", 2, false, Verdict::Instrument, {9600}, ""},  // ends on CR
           Case{"LF in 250 ms", "\n", 250, false, Verdict::Slow, {9600}, "\n"},
           Case{"LF chatter", "\n", 2, true, Verdict::Streaming, {}, ""},
       }) {
    SCOPED_TRACE(c.what);
    Device d = deviceAt({9600}, c.delayMs);
    d.lineEnd = c.lineEnd;
    d.chatty = c.chatty;
    Timeline line(d);
    const auto rates = line.scan();
    const PortClass after = confirmed(line, rates);
    EXPECT_EQ(after.verdict, c.verdict);
    EXPECT_EQ(bauds(after), c.answers);
    EXPECT_EQ(after.otherLineEnd, c.otherLineEnd);
    if (!c.answers.empty()) {
      EXPECT_EQ(after.identification, u"ACME,X1,7,1.0");
      EXPECT_LT(after.answers[0].latencyMs, c.delayMs + 5) << "the read's wait is no latency";
    }
  }
}

TEST(Classifier, ASlowDevicesLatencyIsMeasuredAndItsLateTextPointsBack) {
  Timeline line(deviceAt({9600}, 250));
  const auto rates = line.scan();
  const PortClass pass = classifyPort(rates, {}, kResponseMs);
  ASSERT_FALSE(pass.toConfirm.empty());
  EXPECT_EQ(pass.toConfirm.front().baud, 9600);  // the cheapest explanation first
  EXPECT_GT(pass.toConfirm.front().deadlineMs, 250);
  EXPECT_EQ(pass.rates[2].lateFrom, 9600);  // 19200 saw 9600's replies
  const PortClass after = confirmed(line, rates);
  ASSERT_EQ(after.answers.size(), 1u);
  EXPECT_NEAR(after.answers[0].latencyMs, 250, 1);
  EXPECT_TRUE(after.answers[0].confirmed);
}

// Records written by hand for what the timeline does not play: streams cut at
// the read limit or running on past the read, and text before any query.
TEST(Classifier, CutOrUnaskedTextIsNoIdentification) {
  auto rate = [](int baud, double t0, std::string read1, std::string flushed2, std::string read2,
                 bool truncated) {
    RateResult r;
    r.baud = baud;
    r.first = {flushed2, t0 + 20, kQuery, t0 + 20,   std::move(read1),
               0,        false,   true,   truncated, t0 + 120};
    r.second = {std::move(flushed2), t0 + 140, kQuery, t0 + 140, std::move(read2), 0, false, true,
                truncated,           t0 + 240};
    return r;
  };
  const std::string text(64, 'A');
  struct Case {
    const char* what;
    std::vector<RateResult> rates;
    bool cut;
  };
  for (const Case& c : {
           Case{"flood cut at the read limit",
                {rate(4800, 0, text, "", text, true), rate(9600, 242, text, "", text, true)},
                true},
           Case{"stream that runs on past each read",
                {rate(4800, 0, text, text, text, false), rate(9600, 242, text, text, text, false)},
                true},
       }) {
    SCOPED_TRACE(c.what);
    const PortClass pc = classifyPort(c.rates, {}, kResponseMs);
    EXPECT_EQ(pc.verdict, Verdict::Streaming);
    EXPECT_TRUE(pc.answers.empty());
    EXPECT_TRUE(pc.identification.empty());
    EXPECT_TRUE(pc.toConfirm.empty());
    EXPECT_EQ(pc.rates[0].cut, c.cut);
  }
  // Text before any query was asked for: the device speaks on its own.
  Timeline line(deviceAt({9600}));
  auto rates = line.scan();
  rates[0].first.flushed = "MEAS 1\r";
  const PortClass pc = classifyPort(rates, {}, kResponseMs);
  EXPECT_EQ(pc.verdict, Verdict::Streaming);
  EXPECT_TRUE(pc.rates[0].unsolicited);
  EXPECT_EQ(pc.rates[0].unsolicitedBytes, 7u);

  // A device streaming lines, caught between them: both queries of the one rate
  // tried got a clean line at once, no flush held any, yet the lines differ.
  auto caught = [](std::string line, double sentMs) {
    Exchange e;
    e.sent = kQuery;
    e.flushedMs = e.sentMs = sentMs;
    e.raw = std::move(line);
    e.received = e.raw.size();
    e.terminated = true;
    e.endMs = e.lastByteMs = sentMs + 5;
    return e;
  };
  for (const auto& [second, verdict] :
       {std::pair{"MEAS 2\r", Verdict::Streaming}, std::pair{"MEAS 1\r", Verdict::Instrument}}) {
    RateResult r;
    r.baud = 9600;
    r.first = caught("MEAS 1\r", 22);
    r.second = caught(second, 47);
    const PortClass one = classifyPort({r}, {}, kResponseMs);
    EXPECT_EQ(one.verdict, verdict) << second;
    EXPECT_EQ(one.identification.empty(), verdict == Verdict::Streaming) << second;
  }
}

TEST(Classifier, RatesNotProbedCountForNothing) {
  Timeline line(deviceAt({9600}));
  auto rates = line.scan();
  for (std::size_t i = 1; i < rates.size(); ++i) {
    rates[i].probed = false;
    rates[i].first = rates[i].second = Exchange{};
  }
  const PortClass pc = classifyPort(rates, {}, kResponseMs);
  EXPECT_EQ(pc.verdict, Verdict::NoAnswer);
  EXPECT_TRUE(pc.toConfirm.empty());
}

// A device server that keeps its line at 9600 whatever is asked: the device
// answers every query, but only the rate the server applied is its rate.
TEST(Classifier, RepliesAtRatesAServerDidNotApplyAreNoAnswers) {
  Timeline line(deviceAt({}));
  auto rates = line.scan();
  for (RateResult& r : rates)
    if (r.baud != 9600) r.applied = {RateOutcome::NotApplied, 9600};
  const PortClass pc = classifyPort(rates, {}, kResponseMs);
  EXPECT_EQ(bauds(pc), std::vector<int>{9600});
  EXPECT_EQ(pc.verdict, Verdict::Instrument);
  EXPECT_TRUE(pc.toConfirm.empty());
}

TEST(Classifier, PrintableShareSetsLineEndsAside) {
  EXPECT_EQ(printableShare("ACME,X1\r\n"), 1);
  EXPECT_EQ(printableShare("x\xF8"), 0.5);
  EXPECT_EQ(printableShare("x\xF8\r"), 0.5);  // the terminator is no text
  EXPECT_FALSE(printableText(std::string("A\0B", 3)));
  EXPECT_TRUE(printableText(""));
}

}  // namespace
}  // namespace velorn
