#include "sim/faults.h"

#include <atomic>
#include <fstream>
#include <memory>

namespace velorn::sim {

FaultBench addFaultBench(Bench& bench, int firstCom, std::size_t hugeBytes) {
  FaultBench f;
  int com = firstCom;
  f.first = com++;
  f.unplugMidRead = com++;
  f.answerThenVanish = com++;
  f.flood = com++;
  f.huge = com++;
  f.garbage = com++;
  f.chatty = com++;
  f.busy = com++;
  f.grabbed = com++;
  f.notATerminal = com++;
  f.dangling = com++;
  f.appearing = com++;
  f.last = com++;

  // The first port plugs the appearing one in. The slot is filled once the
  // appearing instrument exists; the bench stops instruments in the order they
  // were added, so the first one's thread is gone before the slot's target.
  auto appearing = std::make_shared<std::atomic<Instrument*>>(nullptr);
  auto first = answering(f.first, kFaultFirstIdn, {9600});
  first.onReceive = [appearing](int, std::string_view) {
    if (Instrument* i = appearing->load()) i->appear();
  };
  bench.add(first);

  auto unplug = answering(f.unplugMidRead, "VELORN,NEVER");
  unplug.unplugAtQuery = 1;
  unplug.unplugRemovesLink = true;
  bench.add(unplug);

  auto brief = answering(f.answerThenVanish, kFaultBriefIdn);
  brief.unplugAtQuery = 3;
  bench.add(brief);

  bench.add(floodAt(f.flood));
  bench.add(hugeReplyAt(f.huge, hugeBytes));
  bench.add(garbageAt(f.garbage));
  bench.add(chattyAt(f.chatty, 30));

  auto busy = answering(f.busy, "VELORN,BUSY");
  busy.busy = true;
  bench.add(busy);

  auto grabbed = answering(f.grabbed, kFaultGrabbedIdn);
  grabbed.grabAtQuery = 2;
  bench.add(grabbed);

  const std::string plain = bench.dir() + "/plain-file";
  std::ofstream(plain) << "not a serial device\n";
  bench.addLink(f.notATerminal, plain);
  bench.addFile(plain);
  bench.addLink(f.dangling, bench.dir() + "/nothing-here");

  auto late = answering(f.appearing, kFaultAppearingIdn);
  late.hidden = true;
  Instrument& lateInstrument = bench.add(late);

  bench.add(answering(f.last, kFaultLastIdn, {19200}));
  appearing->store(&lateInstrument);
  return f;
}

}  // namespace velorn::sim
