/*
 * Finds instruments on the local network by an mDNS browse and a portmapper broadcast, then
 * connects to what was found to learn what it is. discover runs one loop on the calling thread: it
 * sends questions in rounds, drains both sockets and feeds mDNS messages to MdnsBrowse, which says
 * what to ask next and when nothing is left to ask. Candidates from both sources are merged by
 * host, service and port. identifyCandidates then asks them from several threads, and mergeResults
 * folds repeated results into one. The ways an instrument was found travel along as a list or as
 * text joined with " + ".
 */
#include "lan/discover.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "lan/datagram.h"
#include "lan/vxi11.h"
#include "platform/comm.h"

namespace velorn::lan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTypes[] = {kLxiType, kScpiRawType, kHislipType, kVxi11Type};
constexpr int kMostAsks = 3;            // follow-up questions per missing record
constexpr milliseconds kAskAgain{100};  // between follow-ups
// Offsets from the start, not gaps between rounds: the third question is due 750 ms in.
constexpr milliseconds kRounds[] = {milliseconds(0), milliseconds(250), milliseconds(750)};

// Gives the browsed type that ends an instance name, or null. At least one character and a dot
// must stand before the type: with a type of 15 characters "A." in front makes 17, and the dot is
// looked for at index 1. The size test comes first, so the index can't wrap below zero.
const char* typeOf(const std::string& instance) {
  for (const char* t : kTypes) {
    const std::string_view type(t);
    if (instance.size() > type.size() + 1 && instance[instance.size() - type.size() - 1] == '.' &&
        dns::sameName(std::string_view(instance).substr(instance.size() - type.size()), type))
      return t;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& ways) {
  std::string text;
  for (const auto& w : ways) text += (text.empty() ? "" : " + ") + w;
  return text;
}

void addWays(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const auto& w : more)
    if (std::find(into.begin(), into.end(), w) == into.end()) into.push_back(w);
}

// Undoes joined. In "mDNS Scope + broadcast" the separator is at 10, so the first way is
// characters 0 to 9 and the next starts at 13; the end of the text, 22, closes the second. Empty
// text gives an empty list.
std::vector<std::string> waysOf(const std::string& foundBy) {
  std::vector<std::string> ways;
  for (std::size_t start = 0; start <= foundBy.size();) {
    const auto at = std::min(foundBy.find(" + ", start), foundBy.size());
    if (at > start) ways.push_back(foundBy.substr(start, at - start));
    start = at + 3;
  }
  return ways;
}

}  // namespace

// The first label is the instance's own name, without service and domain. A name that doesn't
// split is shown whole.
std::string mdnsFoundBy(const std::string& instance) {
  const auto labels = dns::splitName(instance);
  return "mDNS " + (labels && !labels->empty() ? labels->front() : instance);
}

std::vector<dns::Question> MdnsBrowse::browseQuestions() {
  std::vector<dns::Question> q;
  for (const char* t : kTypes) q.push_back({t, dns::kTypePtr, false});
  return q;
}

// The pointer leads into m_addresses, so use it before the next take, which may add to that list.
const std::string* MdnsBrowse::addressOf(const std::string& target) const {
  for (const auto& [name, address] : m_addresses)
    if (dns::sameName(name, target)) return &address;
  return nullptr;
}

// Returns true only if the message taught something new, so a repeated answer doesn't prolong the
// wait in discover. Records with a TTL of 0 announce that something is going away; they add
// nothing here, and they don't remove what is already known. `from` is kept with the SRV as a
// substitute for a missing address.
bool MdnsBrowse::take(const dns::Message& message, const std::string& from) {
  if (!message.response()) return false;
  bool news = false;
  // Finds the instance or adds it, and returns null for a name outside the browsed types. The
  // pointer is good only until the next addition, which may move the instances.
  auto instance = [&](const std::string& name) -> Instance* {
    for (auto& i : m_instances)
      if (dns::sameName(i.name, name)) return &i;
    const char* type = typeOf(name);
    if (!type) return nullptr;
    Instance fresh;
    fresh.name = name;
    fresh.type = type;
    m_instances.push_back(std::move(fresh));
    news = true;
    return &m_instances.back();
  };
  // PTRs first: an SRV or an A may come before the PTR that names its instance.
  for (const auto& r : message.records)
    if (r.type == dns::kTypePtr && r.ttl > 0) {
      // The record must belong to a browsed type and its target must end in that same type. Other
      // PTRs, and those that point from one service type into another, are passed over.
      bool browsed = false;
      for (const char* t : kTypes) browsed = browsed || dns::sameName(r.name, t);
      if (browsed && dns::sameName(typeOf(r.target) ? typeOf(r.target) : "", r.name))
        instance(r.target);
    }
  for (const auto& r : message.records) {
    if (r.type == dns::kTypeSrv && r.ttl > 0) {
      // An SRV can introduce an instance by itself, without any PTR before it.
      Instance* i = instance(r.name);
      // The first SRV holds: a second one for the instance would only make it flap.
      if (!i || i->haveSrv) continue;
      i->haveSrv = true;
      i->target = r.target;
      i->port = r.port;
      i->srvFrom = from;
      news = true;
    } else if (r.type == dns::kTypeA && r.ttl > 0 && !addressOf(r.name)) {
      // Kept for any name, as the SRV that points to this host may arrive in a later packet. The
      // first address for a name holds.
      m_addresses.emplace_back(r.name, r.address);
      news = true;
    }
  }
  return news;
}

// Gives the questions still open and counts them as asked, so each call uses up a try: call it
// only when the questions are really going out. An instance without an SRV is asked for that
// first, since its target isn't known before.
std::vector<dns::Question> MdnsBrowse::missing(int most) {
  std::vector<dns::Question> q;
  for (auto& i : m_instances) {
    if (!i.haveSrv) {
      if (i.asked >= most) continue;
      ++i.asked;
      q.push_back({i.name, dns::kTypeSrv, false});
      q.push_back({i.name, dns::kTypeTxt, false});
    } else if (!addressOf(i.target)) {
      // The count belongs to the target, not to the instance: two instances on one host share its
      // tries.
      auto it = std::find_if(m_askedAddress.begin(), m_askedAddress.end(),
                             [&](const auto& a) { return dns::sameName(a.first, i.target); });
      if (it == m_askedAddress.end()) it = m_askedAddress.insert(it, {i.target, 0});
      if (it->second >= most) continue;
      ++it->second;
      q.push_back({i.target, dns::kTypeA, false});
    }
  }
  return q;
}

// True when each instance is complete or its questions are used up, and so also when there are no
// instances. The last answers may still be on their way, which is why discover waits for a quiet
// time too.
bool MdnsBrowse::settled(int most) const {
  for (const auto& i : m_instances) {
    if (!i.haveSrv && i.asked < most) return false;
    if (i.haveSrv && !addressOf(i.target)) {
      const auto it = std::find_if(m_askedAddress.begin(), m_askedAddress.end(),
                                   [&](const auto& a) { return dns::sameName(a.first, i.target); });
      if (it == m_askedAddress.end() || it->second < most) return false;
    }
  }
  return true;
}

std::vector<Candidate> MdnsBrowse::candidates() const {
  std::vector<Candidate> all;
  for (const auto& i : m_instances) {
    if (!i.haveSrv) continue;
    const std::string* address = addressOf(i.target);
    Candidate c;
    // Without an A record the sender of the SRV stands in, on the view that an instrument
    // announces itself.
    c.host = address ? *address : i.srvFrom;
    c.foundBy = {mdnsFoundBy(i.name)};
    // A string_view makes the comparisons below go by text and not by pointer.
    const std::string_view type(i.type);
    if (type == kScpiRawType) {
      c.service = Service::ScpiRaw;
      c.port = i.port;
    } else if (type == kHislipType) {
      c.service = Service::Hislip;
      c.port = i.port;
    } else {
      // An LXI instrument's own record names its web page's port: VXI-11 is
      // asked through the portmapper, where the _vxi-11 record points as well.
      c.service = Service::Vxi11;
      // An LXI record with port 80 still gives kPortmapPort; a _vxi-11 record keeps its own port
      // unless that is 0.
      c.port = type == kVxi11Type && i.port ? i.port : rpc::kPortmapPort;
    }
    // An SRV with port 0 leaves a raw or HiSLIP service nothing to connect to.
    if (c.port <= 0 || c.host.empty()) continue;
    // An instrument announced as both LXI and VXI-11 on the same port becomes one candidate with
    // two ways.
    mergeCandidates(all, {c});
  }
  return all;
}

std::vector<std::string> MdnsBrowse::unresolved() const {
  std::vector<std::string> names;
  for (const auto& i : m_instances)
    if (!i.haveSrv) names.push_back(i.name);
  return names;
}

// Entries already in `into` keep their place and gain only ways they lack, so a larger size
// afterwards means a new candidate.
void mergeCandidates(std::vector<Candidate>& into, const std::vector<Candidate>& more) {
  for (const auto& c : more) {
    const auto it = std::find_if(into.begin(), into.end(), [&](const Candidate& o) {
      return o.host == c.host && o.service == c.service && o.port == c.port;
    });
    if (it == into.end())
      into.push_back(c);
    else
      addWays(it->foundBy, c.foundBy);
  }
}

// Ends at the deadline, on `stop`, on cancelled waits, or early once the answers have dried up.
// Problems become notes instead of ending the search, so one method can fail while the other still
// finds instruments.
Discovery discover(const DiscoverRequest& request, const std::atomic<bool>& stop) {
  Discovery found;
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(request.timeoutMs);
  const milliseconds quiet(request.quietMs);
  const auto interfaces = ipv4Interfaces();

  Datagram mdns, portmap;
  std::vector<Datagram*> open;
  std::string why;
  if (request.mdns) {
    if (mdns.open(why))
      open.push_back(&mdns);
    else
      found.notes.push_back("mDNS: " + why);
  }
  if (request.broadcast) {
    if (portmap.open(why) && portmap.allowBroadcast(why))
      open.push_back(&portmap);
    else
      found.notes.push_back("VXI-11 broadcast: " + why);
  }

  // Multicasts go out of every interface that takes them; where none says so,
  // the system's choice.
  auto multicast = [&](const std::string& bytes) {
    // One interface that takes the message is enough; the last error is returned only if nothing
    // went out. An empty string means sent.
    bool sent = false;
    std::string last;
    for (const auto& i : interfaces) {
      if (!i.multicast) continue;
      if (mdns.multicastVia(i.address, last) && mdns.sendTo(kMdnsGroup, kMdnsPort, bytes, last))
        sent = true;
    }
    if (!sent) sent = mdns.sendTo(kMdnsGroup, kMdnsPort, bytes, last);
    return sent ? std::string() : last;
  };
  // Two interfaces on one subnet share a broadcast address, and asking it twice would only double
  // the replies.
  std::vector<Ipv4> broadcasts;
  for (const auto& i : interfaces)
    if (i.broadcast &&
        std::find(broadcasts.begin(), broadcasts.end(), *i.broadcast) == broadcasts.end())
      broadcasts.push_back(*i.broadcast);
  if (request.broadcast && broadcasts.empty())
    found.notes.push_back("VXI-11 broadcast: no interface has a broadcast address");

  // Each round reuses this xid, so a late reply to the first broadcast still matches after the
  // third.
  const std::uint32_t xid = std::uint32_t(start.time_since_epoch().count() & 0x7FFFFFFF);
  const std::string getPort = rpc::callMessage(
      xid, rpc::kPortmapProgram, rpc::kPortmapVersion, rpc::kPortmapGetPort,
      rpc::getPortArgs(vxi11::kDeviceCore, vxi11::kDeviceCoreVersion, rpc::kProtocolTcp));
  MdnsBrowse browse;
  std::vector<Candidate> answered;  // by the broadcast
  std::size_t round = 0;
  // lastAsk begins at the start, which holds the first follow-up back for 100 ms and gives full
  // answers time to arrive.
  auto lastNews = start, lastSent = start, lastAsk = start;
  bool heard = false;
  std::string mdnsFailure, broadcastFailure;
  while (!stop.load() && !VxWaitsCancelled()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // The quiet time runs from the later of the last news and the last question. With 300 ms of
    // quiet, news at 420 ms and a follow-up at 500 ms, the loop may end at 800 ms. If nothing
    // answers at all, it runs to the deadline.
    if (heard && round > 0 && now - std::max(lastNews, lastSent) >= quiet &&
        browse.settled(kMostAsks))
      break;
    // Later rounds ask again only while nothing has answered: a query or an
    // answer lost on a busy network. Once answers come, the questions for
    // what they left out follow instead.
    if (round < std::size(kRounds) && now - start >= kRounds[round] && (round == 0 || !heard)) {
      if (request.mdns) {
        const std::string e = multicast(dns::encodeQuery(0, MdnsBrowse::browseQuestions()));
        if (!e.empty()) mdnsFailure = e;
      }
      if (request.broadcast)
        for (const Ipv4 b : broadcasts)
          if (!portmap.sendTo(b, std::uint16_t(request.portmapperPort), getPort, why))
            broadcastFailure = why;
      ++round;
      lastSent = now;
    }
    // The pause matters because missing counts each call: without it the three tries would be
    // spent before an answer could come back.
    if (request.mdns && now - lastAsk >= kAskAgain) {
      const auto questions = browse.missing(kMostAsks);
      if (!questions.empty()) {
        multicast(dns::encodeQuery(0, questions));
        lastSent = now;
      }
      lastAsk = now;
    }
    // Waits at most 100 ms, so `stop` is noticed soon, and less if the deadline or the next round
    // comes earlier: at 200 ms with the second round due at 250, it waits 50.
    auto wait = std::min<Clock::duration>(deadline - now, kAskAgain);
    if (round < std::size(kRounds) && !heard)
      wait = std::min<Clock::duration>(wait, start + kRounds[round] - now);
    // Rounding up and the minimum of 1 ms keep a fraction, or a round already overdue, from
    // becoming a zero wait that spins.
    Datagram::waitAny(open, std::max(milliseconds(1), std::chrono::ceil<milliseconds>(wait)));
    // Reads until the queue is empty. Bytes that don't parse are dropped and don't count as an
    // answer, so the later rounds still go out.
    while (auto p = request.mdns ? mdns.receive() : std::nullopt) {
      std::string bad;
      if (const auto m = dns::parse(p->bytes, bad)) {
        heard = true;
        if (browse.take(*m, dottedQuad(p->from))) lastNews = Clock::now();
      }
    }
    while (auto p = request.broadcast ? portmap.receive() : std::nullopt) {
      const rpc::Reply reply = rpc::parseReply(p->bytes, xid);
      if (reply.status != rpc::ReplyStatus::Success) continue;
      const auto port = rpc::Reader(reply.results).u32();
      // Set before the port is looked at: even a portmapper without VXI-11 shows that the
      // broadcast got through and needn't be repeated.
      heard = true;
      // A portmapper without VXI-11 says port 0: no instrument there.
      if (!port || *port == 0 || *port > 65535) continue;
      // The port in the reply only proves that the service exists. The candidate carries the
      // portmapper's port, as the announced VXI-11 ones normally do, so that both can merge.
      Candidate c{dottedQuad(p->from), Service::Vxi11, request.portmapperPort, {"broadcast"}};
      const std::size_t before = answered.size();
      mergeCandidates(answered, {c});
      if (answered.size() != before) lastNews = Clock::now();
    }
  }
  if (!mdnsFailure.empty()) found.notes.push_back("mDNS: " + mdnsFailure);
  if (!broadcastFailure.empty()) found.notes.push_back("VXI-11 broadcast: " + broadcastFailure);
  for (const auto& name : browse.unresolved())
    found.notes.push_back("mDNS: " + name + " was announced, but gave no SRV record");
  found.candidates = browse.candidates();
  // The announced candidates go in first, so a host found both ways reads "mDNS Scope +
  // broadcast".
  mergeCandidates(found.candidates, answered);
  // In address order, as a sweep lists them, whatever order the answers came in.
  auto order = [](const Candidate& c) {
    std::uint64_t key = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
      unsigned v = 0;
      while (at < c.host.size() && c.host[at] >= '0' && c.host[at] <= '9')
        v = v * 10 + unsigned(c.host[at++] - '0');
      ++at;
      key = key << 8 | (v & 0xFF);
    }
    return std::tuple(key, c.host, int(c.service), c.port);
  };
  std::stable_sort(found.candidates.begin(), found.candidates.end(),
                   [&](const Candidate& a, const Candidate& b) { return order(a) < order(b); });
  found.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return found;
}

// Results keep the order of the candidates, whichever thread finishes first. After `stop`,
// identifications already begun run to their end, and candidates not yet taken are left out.
std::vector<Result> identifyCandidates(const std::vector<Candidate>& candidates,
                                       const DiscoverRequest& request,
                                       const std::atomic<bool>& stop) {
  std::vector<std::optional<Result>> slots(candidates.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // fetch_add hands each index to one worker, and a worker writes only that slot, so the slots
      // need no lock.
      const std::size_t i = next.fetch_add(1);
      if (i >= candidates.size() || stop.load()) return;
      const Candidate& c = candidates[i];
      if (c.service == Service::Hislip) continue;
      Result r = c.service == Service::ScpiRaw ? identifyRawSocket(c.host, c.port, request.timings)
                                               : identifyVxi11(c.host, c.port, request.timings);
      r.foundBy = joined(c.foundBy);
      slots[i] = std::move(r);
    }
  };
  {
    // The jthreads join at the end of this block, so the slots are complete before the HiSLIP pass
    // reads them.
    std::vector<std::jthread> threads;
    // At least one worker even if the concurrency is 0 or negative, and never more than there are
    // candidates.
    const std::size_t workers =
        std::min<std::size_t>(std::size_t(std::max(request.concurrency, 1)), candidates.size());
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        // If the system gives no more threads, those already started share the work; with none at
        // all, the caller does it below.
        break;
      }
    }
    if (threads.empty()) work();
  }
  // HiSLIP itself is not spoken here: another service of the host may tell who it is.
  std::vector<std::optional<Result>> hislip(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.service != Service::Hislip) continue;
    Result r;
    r.host = c.host;
    r.port = c.port;
    r.service = Service::Hislip;
    r.foundBy = joined(c.foundBy);
    const auto other = std::find_if(slots.begin(), slots.end(), [&](const auto& s) {
      return s && s->host == c.host && s->answered();
    });
    if (other != slots.end()) {
      // The reply is copied from the other service; no connection is made to the HiSLIP port.
      r.status = Status::Answered;
      r.reply = (*other)->reply;
      r.detail =
          "announced HiSLIP; identified over its " + serviceName((*other)->service) + " service";
    } else {
      r.status = Status::Announced;
      r.detail = "announced, not identified: HiSLIP";
    }
    // Kept apart from `slots`, so the search above finds only services that were really asked.
    hislip[i] = std::move(r);
  }
  std::vector<Result> results;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (auto& r = candidates[i].service == Service::Hislip ? hislip[i] : slots[i])
      results.push_back(std::move(*r));
  return results;
}

// The first result for a service keeps its place and its reply; later ones add only the ways they
// were found. VXI-11 results are matched by the portmapper's port, other services by their own
// port.
void mergeResults(std::vector<Result>& results) {
  std::vector<Result> merged;
  for (auto& r : results) {
    const auto it = std::find_if(merged.begin(), merged.end(), [&](const Result& o) {
      return o.host == r.host && o.service == r.service &&
             (r.service == Service::Vxi11 ? o.portmapperPort == r.portmapperPort
                                          : o.port == r.port);
    });
    if (it == merged.end()) {
      merged.push_back(std::move(r));
      // `r` has been moved from, so the merging below must not read it.
      continue;
    }
    auto ways = waysOf(it->foundBy);
    addWays(ways, waysOf(r.foundBy));
    it->foundBy = joined(ways);
  }
  results = std::move(merged);
}

}  // namespace velorn::lan
