#include "platform/ports.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/posix/ports_p.h"

namespace velorn::posix {
namespace {

namespace fs = std::filesystem;

std::string attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

// The link in @p dir (by-id or by-path) that leads to @p device.
std::string linkTo(const fs::path& device, const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (fs::canonical(it->path(), ec2) == device && !ec2) return it->path().string();
  }
  return {};
}

// The kernel keeps ttyS entries for UARTs it only reserved; their type is 0
// (unknown port) and opening them fails or reaches nothing.
bool isPlaceholderUart(const fs::path& device, const SysPaths& paths) {
  const std::string name = device.filename().string();
  if (name.rfind("ttyS", 0) != 0) return false;
  const fs::path tty = fs::path(paths.sysfs) / "class/tty" / name;
  std::error_code ec;
  if (!fs::exists(tty / "type", ec)) return false;
  return attribute(tty, "type") == "0";
}

}  // namespace

std::optional<VxUsbInfo> usbInfo(const std::string& devicePath, const SysPaths& paths) {
  std::error_code ec;
  const fs::path device = fs::canonical(devicePath, ec);
  if (ec) return std::nullopt;
  fs::path dir =
      fs::canonical(fs::path(paths.sysfs) / "class/tty" / device.filename() / "device", ec);
  if (ec) return std::nullopt;
  const fs::path top = fs::canonical(paths.sysfs, ec);
  if (ec) return std::nullopt;
  // The tty's device is the USB interface (or a child of it); the USB device
  // with the ids is one of its ancestors. Stop at the sysfs root.
  fs::path below;  // the directory on the way just below the current one
  for (; dir != top && dir.has_relative_path(); below = dir, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    VxUsbInfo info;
    info.vid = attribute(dir, "idVendor");
    info.pid = attribute(dir, "idProduct");
    info.manufacturer = attribute(dir, "manufacturer");
    info.product = attribute(dir, "product");
    info.serial = attribute(dir, "serial");
    info.byId = linkTo(device, paths.byIdDir);
    // The interface below the device is named bus-ports:config.interface.
    const std::string interface = below.filename().string();
    info.location = interface.find(':') != std::string::npos ? interface : dir.filename().string();
    return info;
  }
  return std::nullopt;
}

SysPaths sysPathsFromEnv() {
  const char* root = std::getenv("VELORN_SYS_ROOT");
  // The machine's own ports are always described by the machine's own sysfs.
  if (!root || !*root || !comDirFromEnv()) return {};
  const std::string r = root;
  return {r + "/sys", r + "/dev/serial/by-id", r + "/dev/serial/by-path"};
}

std::vector<VxComPort> describeComMap(const std::vector<ComEntry>& map, const SysPaths& paths) {
  std::vector<VxComPort> ports;
  ports.reserve(map.size());
  for (const auto& entry : map) {
    VxComPort port;
    port.number = entry.number;
    port.device = entry.path;
    port.openName = VxComOpenName(entry.number);
    std::error_code ec;
    const fs::path device = fs::canonical(entry.path, ec);
    port.exists = !ec;
    if (port.exists) {
      port.noHardware = isPlaceholderUart(device, paths);
      port.usb = usbInfo(entry.path, paths);
      port.byPath = linkTo(device, paths.byPathDir);
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace velorn::posix

int VxNamePort(const std::string& path, std::string& why) {
  errno = 0;
  if (const auto number = velorn::posix::nameDevice(path)) return *number;
  why = path + ": " + std::strerror(errno ? errno : ENOENT);
  return 0;
}

std::vector<VxComPort> VxListComPorts() {
  return velorn::posix::describeComMap(velorn::posix::comMap(), velorn::posix::sysPathsFromEnv());
}

std::string VxVisaResourceName(int, const std::string& device) {
  return "ASRL" + device + "::INSTR";
}

std::string VxComDeviceOf(int number) {
  const auto path = velorn::posix::resolveCom(number);
  if (!path) return {};
  std::error_code ec;
  const std::string real = std::filesystem::canonical(*path, ec).string();
  if (ec) return *path + " (dangling: " + ec.message() + ")";
  return real == *path ? real : *path + " -> " + real;
}

std::string VxComSearchDescription() {
  if (const char* dir = velorn::posix::comDirFromEnv()) {
    const std::string problem = velorn::posix::comDirProblem(dir);
    return std::string("VELORN_COM_DIR is set, and ") + dir +
           (problem.empty() ? " holds no links com1 to com100" : " " + problem) +
           " (unset it to scan the machine's own ports)";
  }
  return "no /dev/ttyS*, /dev/ttyUSB* or /dev/ttyACM* devices (is the adapter plugged in and "
         "its driver loaded? see: dmesg)";
}
