#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/instrument.h"

namespace velorn::sim {

// What Linux shows of a USB serial adapter: its ids and strings, and the
// interface it is plugged in by ("1-1.2:1.0").
struct UsbAdapter {
  std::string vid = "0403", pid = "6001";
  std::string manufacturer = "FTDI", product = "FT232R USB UART";
  std::string serial;  // empty: an adapter without a serial number
  std::string location;
};

// A directory of com<N> links, as VELORN_COM_DIR expects, plus the simulated
// instruments behind them.
class Bench {
 public:
  Bench();                          // a fresh private directory under $TMPDIR (or /tmp)
  explicit Bench(std::string dir);  // uses dir, creating it if needed
  // Stops the instruments in the order they were added (so one may act on an
  // instrument added after it) and removes our links and files. The private
  // directory goes with all it holds (tests put files beside the links); a
  // given directory we created goes only if empty, so whatever someone else
  // put there stays.
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const std::string& dir() const { return m_dir; }
  std::string linkPath(int com) const;

  Instrument& add(InstrumentConfig cfg);
  Instrument* find(int com);
  const std::vector<std::unique_ptr<Instrument>>& instruments() const { return m_instruments; }

  // Any other entry "com<N>" -> target, e.g. a regular file or a dangling link.
  void addLink(int com, const std::string& target);
  // A file someone put in the directory, removed with the bench.
  void addFile(const std::string& path);

  // The instrument at COM @p com hangs on a USB adapter: a sysfs tree, a by-id
  // link (when it has a serial number) and a by-path link for its pty, under
  // usbRoot(), which VELORN_SYS_ROOT names from now on for this process.
  void addUsbAdapter(int com, const UsbAdapter& adapter);
  std::string usbRoot() const { return m_dir + "/usb-root"; }

  // VELORN_COM_DIR=dir() for this process, and for a bench of its own a
  // private VELORN_LOCK_DIR=lockDir().
  void setEnv() const;
  const std::string& lockDir() const { return m_lockDir; }

 private:
  void prepareDir(bool created);

  std::string m_dir;
  bool m_createdDir = false;
  bool m_private = false;  // made by mkdtemp: nobody else's files are in it
  std::string m_lockDir;   // a private bench's lock directory; empty otherwise
  std::vector<std::unique_ptr<Instrument>> m_instruments;
  std::vector<std::string> m_extraLinks;  // links and files
  bool m_usb = false;                     // usbRoot() was made, and VELORN_SYS_ROOT set
};

}  // namespace velorn::sim
