// The ports Windows knows: the serial device map in the registry, with the
// details Plug and Play holds for each (friendly name, USB ids, serial number).
#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <map>
#include <string>

#include "platform/ports.h"
#include "platform/vcl/sysutils.h"

namespace {

using velorn::wideToUtf8;

// GUID_DEVINTERFACE_COMPORT, spelled out so no header has to define it.
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// HARDWARE\DEVICEMAP\SERIALCOMM: one value per present port, named after the
// kernel device, holding the COM name.
std::map<int, VxComPort> serialDeviceMap() {
  std::map<int, VxComPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256;
    wchar_t data[256] = {};
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegEnumValueW(key, i, name, &nameLen, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::wstring com(data);
    const int number = VxComNumber(com);
    if (!number) continue;
    VxComPort port;
    port.number = number;
    port.device = wideToUtf8(std::wstring(name, nameLen));
    port.openName = L"\\\\.\\" + com;
    ports[number] = std::move(port);
  }
  RegCloseKey(key);
  return ports;
}

std::wstring deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
  wchar_t buf[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf),
                                         sizeof buf - sizeof(wchar_t), nullptr))
    return {};
  return buf;  // a multi-string's first entry, or the string
}

// The digits after "VID_" (or "PID_") in an id such as USB\VID_0403&PID_6001\A50
// or FTDIBUS\VID_0403+PID_6001+A50A\0000.
std::string idAfter(const std::wstring& id, const wchar_t* tag) {
  const auto at = id.find(tag);
  if (at == std::wstring::npos || at + 8 > id.size()) return {};
  std::string hex = wideToUtf8(id.substr(at + 4, 4));
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
  return hex;
}

// A USB device's instance id ends in its serial number when it has one; Windows
// makes up an id with '&' in it otherwise.
std::string serialFromInstanceId(const std::wstring& id) {
  if (id.rfind(L"USB\\", 0) == 0) {
    const auto slash = id.rfind(L'\\');
    const std::wstring tail = id.substr(slash + 1);
    return tail.find(L'&') == std::wstring::npos ? wideToUtf8(tail) : std::string();
  }
  // FTDI's bus: VID_xxxx+PID_yyyy+SERIALA\0000, the last letter naming the port.
  const auto plus = id.rfind(L'+');
  const auto slash = id.rfind(L'\\');
  if (plus == std::wstring::npos || slash == std::wstring::npos || slash < plus + 2) return {};
  return wideToUtf8(id.substr(plus + 1, slash - plus - 2));
}

void addPlugAndPlayDetails(std::map<int, VxComPort>& ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t portName[64] = {};
    DWORD bytes = sizeof portName - sizeof(wchar_t);
    DWORD type = 0;
    const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                        reinterpret_cast<BYTE*>(portName), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    const auto it = named ? ports.find(VxComNumber(portName)) : ports.end();
    if (it == ports.end()) continue;
    VxComPort& port = it->second;
    port.friendlyName = wideToUtf8(deviceProperty(set, dev, SPDRP_FRIENDLYNAME));
    wchar_t instance[512] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &dev, instance, 512, nullptr)) continue;
    const std::wstring id(instance);
    const std::string vid = idAfter(id, L"VID_");
    if (vid.empty()) continue;
    VxUsbInfo usb;
    usb.vid = vid;
    usb.pid = idAfter(id, L"PID_");
    usb.manufacturer = wideToUtf8(deviceProperty(set, dev, SPDRP_MFG));
    usb.product = wideToUtf8(deviceProperty(set, dev, SPDRP_DEVICEDESC));
    usb.serial = serialFromInstanceId(id);
    port.usb = std::move(usb);
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<VxComPort> VxListComPorts() {
  auto ports = serialDeviceMap();
  addPlugAndPlayDetails(ports);
  std::vector<VxComPort> list;
  list.reserve(ports.size());
  for (auto& [number, port] : ports) list.push_back(std::move(port));
  return list;
}

int VxNamePort(const std::string& path, std::string& why) {
  if (const int number = VxComNumber(velorn::utf8ToWide(path))) return number;
  why = path + ": Windows names a serial port COMn or \\\\.\\COMn";
  return 0;
}

std::string VxVisaResourceName(int com, const std::string&) {
  return "ASRL" + std::to_string(com) + "::INSTR";
}

std::string VxComDeviceOf(int number) {
  wchar_t target[512] = {};
  const std::wstring name = L"COM" + std::to_wstring(number);
  if (!QueryDosDeviceW(name.c_str(), target, 511)) return {};
  return velorn::wideToUtf8(target);  // the first of the targets
}

std::string VxComSearchDescription() {
  return "the system lists no COM ports (is the adapter plugged in and its driver installed? "
         "see the Device Manager)";
}
