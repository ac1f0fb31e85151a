#include "scan/verdict.h"

#include <algorithm>
#include <cmath>

#include "platform/vcl/sysutils.h"

namespace velorn {
namespace {

// Two replies to two queries of one device arrive the same time after their
// queries, within this much (scheduling on a loaded machine included).
constexpr double kToleranceMs = 30;
// A device slower than this is not looked for.
constexpr double kMaxLatencyMs = 2000;
// Answers later than this share of the response time make a slow device.
constexpr double kSlowShare = 0.9;
// A read that ended on its terminator ended as the last byte came.
constexpr double kTerminatedSlackMs = 2;
// A reply that ends on another line end is over when the line stays this quiet.
constexpr double kQuietAfterLineEndMs = 10;

std::string_view trimmed(std::string_view b) {
  while (!b.empty() && static_cast<unsigned char>(b.front()) <= 32) b.remove_prefix(1);
  while (!b.empty() && static_cast<unsigned char>(b.back()) <= 32) b.remove_suffix(1);
  return b;
}

bool hasText(std::string_view b) {
  return !trimmed(b).empty();
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// A read that waited out its time for the terminator, holding a reply that had
// ended on another line end (an instrument ending its lines with LF, read up to
// CR) and was followed by quiet.
bool endedOtherwise(const Exchange& e) {
  return e.timedOut && !e.terminated && !e.truncated && hasText(e.raw) && isLineEnd(e.raw.back()) &&
         e.endMs - e.lastByteMs >= kQuietAfterLineEndMs;
}

// The read's reply had ended: on its terminator, or on another line end.
bool ended(const Exchange& e) {
  return e.terminated || endedOtherwise(e);
}

// A query was left waiting for an answer that did not end.
bool waiting(const Exchange& e) {
  return e.timedOut && !endedOtherwise(e);
}

// When the reply was over: the read's end, or the last byte of one that ended
// on another line end.
double replyEndMs(const Exchange& e) {
  return endedOtherwise(e) ? e.lastByteMs : e.endMs;
}

// Where one window of a rate's record lies in time, and what it held.
struct Window {
  std::string_view bytes;
  double lo = 0, hi = 0;  // the bytes arrived between these times
  bool read = false;      // a read after a query (else bytes a flush discarded)
  const Exchange* exchange = nullptr;
};

// Clean text seen while an answer may have been due: a reply to some query.
struct Arrival {
  std::size_t rate = 0;
  int window = 0;  // 0..3: first flush, first read, second flush, second read
  double lo = 0, hi = 0;
  std::string_view text;
};

struct Hypothesis {
  int baud = 0;
  double dLo = 0, dHi = 0;
};

std::vector<Window> windowsOf(const RateResult& r, double previousEnd) {
  auto readWindow = [](const Exchange& e) {
    const double end = replyEndMs(e);
    const double lo = ended(e) ? std::max(e.sentMs, end - kTerminatedSlackMs) : e.sentMs;
    return Window{e.raw, lo, end, true, &e};
  };
  return {Window{r.first.flushed, previousEnd, r.first.flushedMs, false, &r.first},
          readWindow(r.first),
          Window{r.second.flushed, r.first.endMs, r.second.flushedMs, false, &r.second},
          readWindow(r.second)};
}

// The answer an instrument whose echo is on gave after sending the query back:
// the read after the echo (which replaces the echo's read, text or not: the
// query was still due), or what follows the echo's line end within the same
// read. Returns whether such an answer holds text.
bool takeAnswerAfterEcho(Exchange& e) {
  if (e.afterEcho) {
    const FollowRead f = *e.afterEcho;
    e.raw = f.raw;
    e.received = f.received;
    e.terminated = f.terminated;
    e.timedOut = f.timedOut;
    e.truncated = f.truncated;
    e.endMs = f.endMs;
    e.lastByteMs = f.lastByteMs;
    return hasText(e.raw);
  }
  const std::string_view echo = trimmed(e.sent);
  std::string_view b = e.raw;
  while (!b.empty() && static_cast<unsigned char>(b.front()) <= 32) b.remove_prefix(1);
  if (echo.empty() || b.size() <= echo.size() || b.substr(0, echo.size()) != echo ||
      !isLineEnd(b[echo.size()]))
    return false;
  b.remove_prefix(echo.size());
  if (!hasText(b)) return false;
  while (isLineEnd(b.front())) b.remove_prefix(1);
  e.raw = std::string(b);
  return true;
}

// The latency range at which a device at @p s would give the arrivals seen:
// the first clean text after its first query, and the same text after its second.
std::optional<Hypothesis> fit(const RateResult& s, const std::vector<Arrival>& arrivals,
                              double lastObservedMs, bool firstOnly) {
  const double q1 = s.first.sentMs, q2 = s.second.sentMs;
  const auto a =
      std::find_if(arrivals.begin(), arrivals.end(), [&](const Arrival& x) { return x.hi > q1; });
  if (a == arrivals.end()) return std::nullopt;
  Hypothesis h{s.baud, std::max(0.0, a->lo - q1), a->hi - q1};
  if (h.dLo > kMaxLatencyMs) return std::nullopt;
  if (s.second.sent.empty() || firstOnly) return h;
  const auto b = std::find_if(a + 1, arrivals.end(), [&](const Arrival& x) { return x.hi > q2; });
  if (b != arrivals.end() && b->text == a->text) {
    h.dLo = std::max(h.dLo, b->lo - q2 - kToleranceMs);
    h.dHi = std::min(h.dHi, b->hi - q2 + kToleranceMs);
    if (h.dLo > h.dHi) return std::nullopt;
    return h;
  }
  // Its reply to the second query would have come while we still listened.
  if (q2 + h.dLo + kToleranceMs < lastObservedMs) return std::nullopt;
  return h;
}

double latencyOf(const Exchange& e) {
  return replyEndMs(e) - e.sentMs;
}

// The line end a clean reply ended on when that was not the terminator.
std::string otherLineEndOf(const Exchange& e) {
  if (!endedOtherwise(e)) return {};
  std::size_t n = 0;
  while (n < e.raw.size() && isLineEnd(e.raw[e.raw.size() - 1 - n])) ++n;
  return e.raw.substr(e.raw.size() - n);
}

}  // namespace

bool isEcho(std::string_view bytes, std::string_view sent) {
  return hasText(sent) && trimmed(bytes) == trimmed(sent);
}

bool cleanReply(const Exchange& e) {
  return ended(e) && hasText(e.raw) && printableText(e.raw) && !isEcho(e.raw, e.sent);
}

bool firstHitFound(const std::vector<RateResult>& rates, double responseTimeMs) {
  if (rates.empty() || rates.back().first.skipped) return false;
  const PortClass c = classifyPort(rates, {}, responseTimeMs);
  const std::vector<int> bauds = c.answeringBauds();
  return c.verdict == Verdict::Instrument &&
         std::find(bauds.begin(), bauds.end(), rates.back().baud) != bauds.end();
}

std::string replyLineEnd(const RateResult& rate) {
  // The exchange whose reply is listed, unless the first one answered alike:
  // then what the second's flush found right after that reply tells about it.
  const bool firstAnswered = !rate.first.skipped && cleanReply(rate.first);
  const Exchange& e = firstAnswered ? rate.first : rate.second;
  std::size_t n = 0;
  while (n < e.raw.size() && n < 2 && isLineEnd(e.raw[e.raw.size() - 1 - n])) ++n;
  std::string end = e.raw.substr(e.raw.size() - n);
  if (end.size() == 2 && end != "\r\n") end.erase(0, 1);
  if (end == "\r" && firstAnswered && !rate.second.flushed.empty() &&
      rate.second.flushed.front() == '\n')
    end = "\r\n";
  return end;
}

std::string lineEndName(std::string_view lineEnd) {
  if (lineEnd == "\r") return "CR";
  if (lineEnd == "\n") return "LF";
  if (lineEnd == "\r\n") return "CR LF";
  return "none";
}

double printableShare(std::string_view bytes) {
  const std::string_view t = trimmed(bytes);
  if (t.empty()) return 1;
  std::size_t printable = 0;
  for (unsigned char b : t)
    if ((b >= 0x20 && b <= 0x7E) || b == '\t') ++printable;
  return double(printable) / double(t.size());
}

bool printableText(std::string_view bytes) {
  return printableShare(bytes) == 1;
}

std::vector<int> PortClass::answeringBauds() const {
  std::vector<int> bauds;
  for (const Answer& a : answers) bauds.push_back(a.baud);
  return bauds;
}

namespace {

PortClass classifyAnswers(const std::vector<RateResult>& rates,
                          const std::vector<Confirmation>& confirmations, double responseTimeMs) {
  PortClass out;
  out.rates = rates;
  std::vector<Arrival> arrivals;
  std::vector<std::string_view> texts;  // clean text of each rate that answered in the pass
  bool anyUnsolicited = false, anyCut = false, anyEcho = false, anyGarbled = false;
  bool due = false;  // a query is still waiting for its answer
  double previousEnd = 0, lastObservedMs = 0;

  // Flags per rate, and the clean text that came while an answer was due.
  for (std::size_t i = 0; i < out.rates.size(); ++i) {
    RateResult& r = out.rates[i];
    if (!r.probed) continue;
    const auto windows = windowsOf(r, previousEnd);
    const RateResult* next =
        i + 1 < out.rates.size() && out.rates[i + 1].probed ? &out.rates[i + 1] : nullptr;
    for (int w = 0; w < 4; ++w) {
      const Window& win = windows[std::size_t(w)];
      if (win.exchange->skipped) continue;
      if (!hasText(win.bytes)) {
        if (win.read) due = !ended(*win.exchange) && !win.exchange->sent.empty();
        continue;
      }
      if (!win.read && !due) {
        r.unsolicitedBytes += win.bytes.size();
        r.unsolicited = anyUnsolicited = true;
        continue;
      }
      const bool echo = isEcho(win.bytes, r.first.sent);
      const bool garbled = !printableText(win.bytes);
      bool cut = false;
      if (win.read) {
        // Bytes that kept coming after an unterminated read are the rest of a stream.
        const std::string_view after = w == 1 ? r.second.flushed
                                       : next ? std::string_view(next->first.flushed)
                                              : std::string_view();
        cut = !win.exchange->terminated && (win.exchange->truncated || hasText(after));
        due = !ended(*win.exchange);
      }
      anyEcho = anyEcho || echo;
      anyGarbled = anyGarbled || (garbled && !echo);
      anyCut = anyCut || (cut && !echo);
      if (w == 3) {
        r.echo = echo;
        r.garbled = garbled;
        r.cut = cut;
      }
      if (!echo && !garbled && !cut) arrivals.push_back({i, w, win.lo, win.hi, trimmed(win.bytes)});
    }
    previousEnd = r.second.endMs;
    lastObservedMs = std::max(lastObservedMs, r.second.endMs);
  }

  // A rate answers for certain, from the pass alone, when both its queries got
  // the same text, and no earlier rate's queries, answered late, would have
  // given the same two arrivals.
  std::vector<bool> certain(out.rates.size(), false);
  std::vector<bool> claimed(arrivals.size(), false);
  // Or when its listed query got text in time and no query before it was left
  // waiting (a device that wakes up on the first query answers the second).
  auto outstandingBefore = [&](std::size_t i) {
    for (std::size_t p = 0; p < i; ++p) {
      const RateResult& e = out.rates[p];
      if (e.probed && !certain[p] && !e.first.sent.empty() &&
          (waiting(e.first) || waiting(e.second)))
        return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < out.rates.size(); ++i) {
    const RateResult& r = out.rates[i];
    if (!r.probed || !cleanReply(r.second)) continue;
    if (r.applied.kind == RateOutcome::NotApplied) {
      // The line ran at another rate than this one: what came is no answer here.
      for (std::size_t k = 0; k < arrivals.size(); ++k)
        if (arrivals[k].rate == i) claimed[k] = true;
      continue;
    }
    bool lateFits = outstandingBefore(i);
    if (cleanReply(r.first) && trimmed(r.first.raw) == trimmed(r.second.raw)) {
      lateFits = false;
      for (std::size_t p = 0; p < i && !lateFits; ++p) {
        const RateResult& e = out.rates[p];
        if (!e.probed || certain[p] || e.first.sent.empty()) continue;
        if (!waiting(e.first) && !waiting(e.second)) continue;  // its queries were answered
        lateFits = std::abs((replyEndMs(r.first) - e.first.sentMs) -
                            (replyEndMs(r.second) - e.second.sentMs)) <= kToleranceMs;
      }
    }
    if (lateFits) continue;
    certain[i] = true;
    for (std::size_t k = 0; k < arrivals.size(); ++k)
      if (arrivals[k].rate == i && arrivals[k].window > 0) claimed[k] = true;
    out.answers.push_back({r.baud, latencyOf(r.second), false});
    texts.push_back(trimmed(r.second.raw));
    if (out.otherLineEnd.empty()) out.otherLineEnd = otherLineEndOf(r.second);
  }

  // Text nobody claimed may be a late reply: to the queries of which rate, and
  // how late, follows from when it came.
  std::vector<Arrival> unclaimed;
  for (std::size_t k = 0; k < arrivals.size(); ++k)
    if (!claimed[k]) unclaimed.push_back(arrivals[k]);
  // Text that changes between arrivals is a stream, whatever its timing.
  const bool arrivalsDiffer =
      std::any_of(unclaimed.begin(), unclaimed.end(),
                  [&](const Arrival& a) { return a.text != unclaimed.front().text; });
  std::vector<Hypothesis> hypotheses;
  if (!unclaimed.empty() && !anyUnsolicited && !arrivalsDiffer && !anyCut) {
    for (std::size_t s = 0; s < out.rates.size(); ++s) {
      const RateResult& r = out.rates[s];
      if (!r.probed || certain[s] || r.first.sent.empty()) continue;
      if (auto h = fit(r, unclaimed, lastObservedMs, false)) hypotheses.push_back(*h);
    }
    // On a busy machine the second reply can miss the first's timing by more
    // than the tolerance: then the first alone says how late each rate would be.
    if (hypotheses.empty())
      for (std::size_t i = 0; i < out.rates.size(); ++i) {
        const RateResult& r = out.rates[i];
        if (!r.probed || certain[i] || r.first.sent.empty()) continue;
        if (auto h = fit(r, unclaimed, lastObservedMs, true)) hypotheses.push_back(*h);
      }
    std::stable_sort(hypotheses.begin(), hypotheses.end(),
                     [](const Hypothesis& a, const Hypothesis& b) { return a.dLo < b.dLo; });
    for (const Arrival& a : unclaimed) {
      RateResult& r = out.rates[a.rate];
      for (const Hypothesis& h : hypotheses)
        if (h.baud != r.baud) {
          r.lateFrom = h.baud;
          break;
        }
    }
  }

  // Further exchanges settle the late text: the first rate that answers one.
  const auto answered = std::find_if(confirmations.begin(), confirmations.end(),
                                     [](const Confirmation& c) { return cleanReply(c.exchange); });
  if (answered != confirmations.end()) {
    out.answers.push_back({answered->baud, latencyOf(answered->exchange), true});
    texts.push_back(trimmed(answered->exchange.raw));
    if (out.otherLineEnd.empty()) out.otherLineEnd = otherLineEndOf(answered->exchange);
  } else if (!hypotheses.empty()) {
    auto tried = [&](int baud) {
      return std::any_of(confirmations.begin(), confirmations.end(),
                         [&](const Confirmation& c) { return c.baud == baud; });
    };
    for (const Hypothesis& h : hypotheses) {
      if (tried(h.baud) || std::any_of(out.toConfirm.begin(), out.toConfirm.end(),
                                       [&](const ConfirmRequest& c) { return c.baud == h.baud; }))
        continue;
      const double deadline = std::max(responseTimeMs, h.dHi + 2 * kToleranceMs);
      out.toConfirm.push_back({h.baud, std::ceil(deadline)});
    }
    out.lateUnplaced = out.toConfirm.empty();
  }
  // Keep the rate order of the list.
  std::vector<Answer> ordered;
  for (const RateResult& r : out.rates)
    for (const Answer& a : out.answers)
      if (a.baud == r.baud && (ordered.empty() || ordered.back().baud != a.baud))
        ordered.push_back(a);
  out.answers = std::move(ordered);

  // Two clean replies to one query at one rate that differ are no
  // identification (a device streaming lines, caught between its lines).
  const bool repliesDiffer =
      std::any_of(out.rates.begin(), out.rates.end(), [](const RateResult& r) {
        return r.probed && cleanReply(r.first) && cleanReply(r.second) &&
               trimmed(r.first.raw) != trimmed(r.second.raw);
      });
  const bool differs =
      arrivalsDiffer || repliesDiffer ||
      std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return t != texts[0]; }) ||
      std::any_of(unclaimed.begin(), unclaimed.end(),
                  [&](const Arrival& a) { return !texts.empty() && a.text != texts[0]; });
  if (!out.answers.empty()) out.identification = ansiToText(std::string(texts[0]));
  if (anyUnsolicited || differs) {
    out.verdict = Verdict::Streaming;
  } else if (!out.answers.empty()) {
    // A reply in the last tenth of the response time is missed as soon as the
    // machine is busy: such a device is told as slow, with a longer time to use.
    const bool allSlow = std::all_of(out.answers.begin(), out.answers.end(), [&](const Answer& a) {
      return a.latencyMs >= kSlowShare * responseTimeMs;
    });
    out.verdict = allSlow ? Verdict::Slow : Verdict::Instrument;
  } else if (anyCut) {
    out.verdict = Verdict::Streaming;
  } else if (!unclaimed.empty()) {
    out.verdict = Verdict::Slow;  // late text whose rate is not settled
  } else if (anyEcho) {
    out.verdict = Verdict::Echo;
  } else if (anyGarbled) {
    out.verdict = Verdict::Noise;
  }
  if (out.verdict == Verdict::Streaming || out.verdict == Verdict::Echo) {
    out.answers.clear();
    out.identification.clear();
  }
  return out;
}

}  // namespace

PortClass classifyPort(const std::vector<RateResult>& rates,
                       const std::vector<Confirmation>& confirmations, double responseTimeMs) {
  // An instrument whose echo is on is judged by what it answered after the
  // echo; the records keep what the reads took. A port that never answered
  // after an echo is judged by its echoes (a loopback plug).
  bool echoed = false;
  std::vector<RateResult> answered = rates;
  for (RateResult& r : answered) {
    if (takeAnswerAfterEcho(r.first)) echoed = true;
    if (takeAnswerAfterEcho(r.second)) echoed = true;
  }
  std::vector<Confirmation> confirmed = confirmations;
  for (Confirmation& c : confirmed)
    if (takeAnswerAfterEcho(c.exchange)) echoed = true;
  if (!echoed) return classifyAnswers(rates, confirmations, responseTimeMs);

  PortClass out = classifyAnswers(answered, confirmed, responseTimeMs);
  // Only the exchanges were judged otherwise; the flags stay as decided.
  for (std::size_t i = 0; i < out.rates.size(); ++i) {
    out.rates[i].first = rates[i].first;
    out.rates[i].second = rates[i].second;
  }
  out.echoed = !out.answers.empty();
  return out;
}

}  // namespace velorn
