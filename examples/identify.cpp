// Asks the instrument on one COM port who it is, through the component TVXComPort.
// usage: identify COM-NUMBER [BAUD]        e.g. identify 3 9600
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/vxcomport.h"

int main(int argc, char** argv) {
  const int com = argc > 1 ? std::atoi(argv[1]) : 0;
  if (com < 1) {
    std::fprintf(stderr, "usage: identify COM-NUMBER [BAUD]\n");
    return 2;
  }
  TVXComPort port(nullptr);  // no owner: this program destroys it, which closes the port
  port.SetPort(com);
  port.SetBaud(argc > 2 ? std::atoi(argv[2]) : 9600);
  port.SetParity(parNone);
  port.SetHandshaking(hsNone);
  port.SetEndOfResponse("#13");  // a reply ends with CR; "#13#10" would wait for CR LF
  port.SetResponseTime(500);     // ms a reply may take to complete
  // While ShowErrors is on (the default) the component reports a failed open
  // itself, with the system's reason: without a window, as a line on stderr.
  if (!port.Open()) {
    std::printf("COM%d did not open.\n", com);
    return 1;
  }
  port.SetShowErrors(false);  // from here on, results and TimedOut tell what happened
  if (!port.Write("*IDN?\r\n")) {
    std::printf("The query could not be sent to COM%d.\n", com);
    return 1;
  }
  std::string reply = port.Read();
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
  if (reply.empty()) {
    std::printf("No answer from COM%d at %d baud within %u ms.\n", com, port.Baud(),
                unsigned(port.ResponseTime()));
    return 1;
  }
  if (port.TimedOut()) std::printf("COM%d answered, but without a line end: ", com);
  std::printf("%s\n", reply.c_str());
  return 0;
}
