// LAN instruments found by what they announce: an mDNS/DNS-SD browse for the
// LXI service types and a VXI-11 portmapper GETPORT broadcast on every
// interface that has a broadcast address, both at once, until a deadline;
// then every candidate identified in parallel, as the sweep does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lan/dns.h"
#include "lan/lan.h"
#include "lan/rpc.h"

namespace velorn::lan {

/// The service types browsed, each with the service it leads to.
inline constexpr const char* kLxiType = "_lxi._tcp.local";
inline constexpr const char* kScpiRawType = "_scpi-raw._tcp.local";
inline constexpr const char* kHislipType = "_hislip._tcp.local";
inline constexpr const char* kVxi11Type = "_vxi-11._tcp.local";
inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251

struct DiscoverRequest {
  std::uint32_t timeoutMs = 1000;  // the browse's deadline
  std::uint32_t quietMs = 250;     // it ends this long after the last news
  bool mdns = true, broadcast = true;
  int portmapperPort = rpc::kPortmapPort;  // where the broadcast goes
  Timings timings;
  int concurrency = 64;  // identifications at once
};

/// One service on one host, and every way it was found.
struct Candidate {
  std::string host;
  Service service = Service::ScpiRaw;
  int port = 0;                      // the raw socket's or HiSLIP's; for VXI-11 its portmapper's
  std::vector<std::string> foundBy;  // "mDNS NAME", "broadcast"
};

/// What one mDNS response tells, gathered over many: instances of the browsed
/// types, their SRV targets and ports, and the targets' addresses. Kept apart
/// from the sockets so that it can be fed any bytes.
class MdnsBrowse {
 public:
  /// The browse's first questions: PTR of each service type.
  static std::vector<dns::Question> browseQuestions();
  /// Takes one response from @p from. @return true when it told something new.
  bool take(const dns::Message& message, const std::string& from);
  /// Questions for what is still missing (an instance's SRV and TXT, a
  /// target's address), each asked at most @p most times.
  std::vector<dns::Question> missing(int most);
  /// Every instance resolved or asked for as often as it will be.
  bool settled(int most) const;
  /// The candidates so far; an instance whose target has no address yet takes
  /// the address its SRV record came from.
  std::vector<Candidate> candidates() const;
  /// The full names of instances that could not be resolved.
  std::vector<std::string> unresolved() const;

 private:
  struct Instance {
    std::string name;  // full: "Bench DMM._vxi-11._tcp.local"
    std::string type;  // which of the browsed types
    bool haveSrv = false;
    std::string target;
    int port = 0;
    std::string srvFrom;  // the address the SRV record came from
    int asked = 0;
  };
  std::vector<Instance> m_instances;
  std::vector<std::pair<std::string, std::string>> m_addresses;  // target, IPv4
  std::vector<std::pair<std::string, int>> m_askedAddress;       // target, times
  const std::string* addressOf(const std::string& target) const;
};

/// Adds @p more to @p into, one entry per host, service and port, with every
/// way each was found.
void mergeCandidates(std::vector<Candidate>& into, const std::vector<Candidate>& more);

struct Discovery {
  std::vector<Candidate> candidates;
  std::vector<std::string> notes;  // what a user should hear (a socket refused, ...)
  double elapsedMs = 0;
};

/// Browses and broadcasts at once until @p request's deadline, or earlier once
/// nothing new has come for its quiet time after something came. Ends early
/// when @p stop is set.
Discovery discover(const DiscoverRequest& request, const std::atomic<bool>& stop);

/// Identifies every candidate, @p request.concurrency at a time: raw sockets
/// and VXI-11 as the sweep does; a HiSLIP service takes the identification of
/// another service of its host, or is told as announced and not identified.
std::vector<Result> identifyCandidates(const std::vector<Candidate>& candidates,
                                       const DiscoverRequest& request,
                                       const std::atomic<bool>& stop);

/// Folds results of one service found twice (by --lan and by --host) into one
/// whose foundBy names both; order kept.
void mergeResults(std::vector<Result>& results);

/// "mDNS NAME" for the instance name's first label.
std::string mdnsFoundBy(const std::string& instance);

}  // namespace velorn::lan
