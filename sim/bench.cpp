/*
 * Sets up a directory of com<N> links with simulated instruments behind them and takes it down
 * again. A constructor settles the directory and notes whether it was created here; add, addLink,
 * addFile and addUsbAdapter then fill it, and setEnv points this process at it. The destructor
 * relies on the flags and lists gathered on the way, so that in a directory given by the caller it
 * removes just what the bench put there. An instrument must be added before its USB adapter,
 * because the adapter's tree is named after the instrument's pty.
 */
#include "sim/bench.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace velorn::sim {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Bench::Bench() {
  const char* tmp = ::getenv("TMPDIR");
  std::string pattern =
      (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/velorn-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X's in this buffer, so from here on pattern is the
  // real path.
  if (!::mkdtemp(pattern.data())) throwErrno("mkdtemp " + pattern);
  m_dir = pattern;
  prepareDir(true);
  m_private = true;
  // Lock files of the ports under test stay out of the machine's lock directory.
  std::string locks = m_dir + "-locks";
  // mkdir's mode is cut by the umask, hence the chmod. Mode 01777 lets clients of other users
  // create lock files, while the sticky bit stops them deleting each other's. If either call
  // fails, m_lockDir stays empty and setEnv leaves VELORN_LOCK_DIR alone.
  if (::mkdir(locks.c_str(), 0755) == 0 && ::chmod(locks.c_str(), 01777) == 0)
    m_lockDir = std::move(locks);
}

// Trailing slashes are dropped before the path is used, so "/tmp/b//" becomes "/tmp/b", while "/"
// alone stays.
Bench::Bench(std::string dir) : m_dir(std::move(dir)) {
  if (m_dir.empty()) throw std::invalid_argument("bench directory must not be empty");
  while (m_dir.size() > 1 && m_dir.back() == '/') m_dir.pop_back();
  bool created = false;
  // An existing entry is accepted but not counted as created, which keeps its mode unchanged here
  // and spares it the destructor's rmdir.
  if (::mkdir(m_dir.c_str(), 0755) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    throwErrno("mkdir " + m_dir);
  }
  prepareDir(created);
}

void Bench::prepareDir(bool created) {
  m_createdDir = created;
  // mkdtemp makes the directory 0700; a client running as another user
  // (exclusive-access tests use uid 65534) must be able to resolve the links.
  if (created && ::chmod(m_dir.c_str(), 0755) != 0) {
    // Saved first, since rmdir may overwrite errno.
    const int err = errno;
    ::rmdir(m_dir.c_str());
    throw std::system_error(err, std::generic_category(), "chmod " + m_dir);
  }
}

Bench::~Bench() {
  // Each removes its own link.
  for (auto& instrument : m_instruments) instrument.reset();
  m_instruments.clear();
  for (const auto& link : m_extraLinks) ::unlink(link.c_str());
  if (m_usb) {
    std::error_code ignored;
    // Must come before the rmdir of a given directory below, which succeeds only on an empty one.
    std::filesystem::remove_all(usbRoot(), ignored);
    ::unsetenv("VELORN_SYS_ROOT");
  }
  if (m_private) {
    std::error_code ignored;  // remove_all does not follow the links into /dev
    std::filesystem::remove_all(m_dir, ignored);
    if (!m_lockDir.empty()) std::filesystem::remove_all(m_lockDir, ignored);
  } else if (m_createdDir) {
    ::rmdir(m_dir.c_str());
  }
}

void Bench::addUsbAdapter(int com, const UsbAdapter& a) {
  namespace fs = std::filesystem;
  const Instrument* instrument = find(com);
  const auto colon = a.location.find(':');
  if (!instrument || colon == std::string::npos)
    throw std::invalid_argument("addUsbAdapter: no instrument at COM" + std::to_string(com) +
                                " or no interface in '" + a.location + "'");
  const fs::path root = usbRoot();
  // The pty's name as sysfs would know it: /dev/pts/5 is class/tty/5.
  const std::string tty = fs::path(instrument->ptyPath()).filename().string();
  // With location "1-1.2:1.0" the device directory is "1-1.2" and the interface directory inside
  // it "1-1.2:1.0".
  const fs::path device =
      root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / a.location.substr(0, colon);
  const fs::path port = device / a.location / ("ttyUSB" + std::to_string(com));
  fs::create_directories(port / "tty" / tty);
  auto write = [](const fs::path& p, const std::string& text) {
    if (FILE* f = std::fopen(p.c_str(), "w")) {
      std::fputs((text + "\n").c_str(), f);
      std::fclose(f);
    }
  };
  write(device / "idVendor", a.vid);
  write(device / "idProduct", a.pid);
  // An empty string leaves its file out altogether instead of writing a blank one.
  if (!a.manufacturer.empty()) write(device / "manufacturer", a.manufacturer);
  if (!a.product.empty()) write(device / "product", a.product);
  if (!a.serial.empty()) write(device / "serial", a.serial);
  fs::create_directories(root / "sys/class/tty" / tty);
  // create_symlink throws if the link exists, so a pty can be given one adapter only.
  fs::create_symlink(port, root / "sys/class/tty" / tty / "device");
  fs::create_directories(root / "dev/serial/by-id");
  fs::create_directories(root / "dev/serial/by-path");
  if (!a.serial.empty()) {
    // As udev names it: blanks in the strings become '_'.
    std::string name = "usb-" + a.manufacturer + "_" + a.product + "_" + a.serial + "-if00-port0";
    std::replace(name.begin(), name.end(), ' ', '_');
    fs::create_symlink(instrument->ptyPath(), root / "dev/serial/by-id" / name);
  }
  // For "1-1.2:1.0", substr(2) drops "1-" and the link is named
  // pci-0000:00:14.0-usb-0:1.2:1.0-port0.
  fs::create_symlink(
      instrument->ptyPath(),
      root / "dev/serial/by-path" / ("pci-0000:00:14.0-usb-0:" + a.location.substr(2) + "-port0"));
  m_usb = true;
  ::setenv("VELORN_SYS_ROOT", root.c_str(), 1);
}

std::string Bench::linkPath(int com) const {
  return m_dir + "/com" + std::to_string(com);
}

Instrument& Bench::add(InstrumentConfig cfg) {
  if (find(cfg.com))
    throw std::invalid_argument("COM" + std::to_string(cfg.com) + " is already on the bench");
  // The vector holds pointers, so the returned reference stays valid when later additions make it
  // grow.
  m_instruments.push_back(std::make_unique<Instrument>(m_dir, std::move(cfg)));
  return *m_instruments.back();
}

Instrument* Bench::find(int com) {
  for (auto& i : m_instruments)
    if (i->com() == com) return i.get();
  return nullptr;
}

void Bench::addLink(int com, const std::string& target) {
  if (com < 0) throw std::invalid_argument("COM number must not be negative");
  const std::string link = linkPath(com);
  // The link is recorded only once symlink has succeeded; if the name is taken this throws, and
  // the destructor won't delete an entry that was there before.
  if (::symlink(target.c_str(), link.c_str()) != 0) throwErrno("symlink " + link);
  m_extraLinks.push_back(link);
}

void Bench::addFile(const std::string& path) {
  // Only noted for removal: the file is neither created nor checked here.
  m_extraLinks.push_back(path);
}

void Bench::setEnv() const {
  if (::setenv("VELORN_COM_DIR", m_dir.c_str(), 1) != 0) throwErrno("setenv VELORN_COM_DIR");
  if (!m_lockDir.empty() && ::setenv("VELORN_LOCK_DIR", m_lockDir.c_str(), 1) != 0)
    throwErrno("setenv VELORN_LOCK_DIR");
}

}  // namespace velorn::sim
