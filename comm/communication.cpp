#include "comm/communication.h"

#include "platform/vcl/sysutils.h"
#include "platform/win32/winapi.h"
#include "serial/vxcomport.h"

namespace velorn {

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

constexpr DWORD kQuietBeforeQueryMs = 20;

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
