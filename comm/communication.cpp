/*
 * Carries out one query exchange on a serial component: quiet wait, flush, write, then a read
 * trimmed to text. The overloads without a port look the component up through a replaceable
 * locator and hand over to the ones that take a port; when there is none, sending does nothing and
 * reading gives an empty reply.
 */
#include "comm/communication.h"

#include "platform/vcl/sysutils.h"
#include "platform/win32/winapi.h"
#include "serial/vxcomport.h"

namespace {

// A function-local static exists from its first use, so the locator can be set even during static
// initialisation.
std::function<TVXComPort*()>& locator() {
  static std::function<TVXComPort*()> l;
  return l;
}

TVXComPort* mainComPort() {
  return locator() ? locator()() : nullptr;
}

constexpr DWORD kQuietBeforeQueryMs = 20;

}  // namespace

namespace velorn {

void setMainComPortLocator(std::function<TVXComPort*()> l) {
  locator() = std::move(l);
}

std::string queryWireBytes(const std::string& query) {
  return textToAnsi(ansiToText(query + "?") + u"\r\n");
}

std::u16string replyText(const std::string& bytes) {
  std::u16string text = ansiToText(bytes);
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] <= 32) --end;
  text.resize(end);
  return text;
}

}  // namespace velorn

namespace {

// The order matters: bytes arriving during the wait are still caught, and TakeQueued must precede
// Flush or there would be nothing left to report.
void sendAfterQuiet(TVXComPort& port, const std::string& wire, std::string* discarded) {
  Sleep(kQuietBeforeQueryMs);
  if (discarded) *discarded = port.TakeQueued();
  port.Flush();
  if (port.InUse()) return;
  port.Write(wire);
}

}  // namespace

void SendQuery(TVXComPort& port, const std::string& query) {
  sendAfterQuiet(port, velorn::queryWireBytes(query), nullptr);
}

std::string SendBytesNoting(TVXComPort& port, const std::string& wire) {
  std::string discarded;
  sendAfterQuiet(port, wire, &discarded);
  return discarded;
}

void ReadResponse(TVXComPort& port, std::u16string& response) {
  response = velorn::replyText(port.Read());
}

void SendQuery(const std::string& query) {
  if (TVXComPort* port = mainComPort()) SendQuery(*port, query);
}

void ReadResponse(std::u16string& response) {
  if (TVXComPort* port = mainComPort())
    ReadResponse(*port, response);
  else
    response.clear();
}
