// Placeholder until the network line lands: every open fails and says so.
#include "net/netline.h"

namespace velorn {
namespace {

class UnbuiltLine final : public Line {
 public:
  bool open() override {
    m_failure = {ERROR_NOT_SUPPORTED, 0, {}, "network ports are not supported by this build"};
    return false;
  }
  void close() override {}
  bool isOpen() const override { return false; }
  void apply(const LineSettings&) override {}
  RateOutcome rateOutcome() const override { return {}; }
  bool appliesInPlace() const override { return true; }
  void purge() override {}
  std::optional<std::size_t> queued() override { return std::nullopt; }
  std::size_t read(char*, std::size_t) override { return 0; }
  bool readByte(char&, const Deadline&) override { return false; }
  std::size_t write(std::string_view, DWORD) override { return 0; }
  const VxFailure& failure() const override { return m_failure; }

 private:
  VxFailure m_failure;
};

}  // namespace

std::unique_ptr<Line> makeNetLine(const NetAddress&, const NetTimings&) {
  return std::make_unique<UnbuiltLine>();
}

NetProbe probeNetTarget(const NetAddress&, const NetTimings&) {
  NetProbe p;
  p.failure = {ERROR_NOT_SUPPORTED, 0, {}, "network ports are not supported by this build"};
  return p;
}

}  // namespace velorn
