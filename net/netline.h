// A serial port behind a serial device server, as a Line: an RFC 2217 client
// that sets rate and format in-band on one connection, or a raw TCP port whose
// rate is fixed by the server.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/address.h"
#include "platform/failure.h"
#include "platform/win32/winapi.h"
#include "serial/line.h"

namespace velorn {

/// How long the network may take.
struct NetTimings {
  DWORD connectMs = 1000;  // the connect, name lookup included
  DWORD answerMs = 1000;   // a server's answer to a setting (RFC 2217)
};

/// A line to @p address; nothing happens until open().
std::unique_ptr<Line> makeNetLine(const NetAddress& address, const NetTimings& timings);

/// What --list says of a network target: connected or not, what it speaks.
struct NetProbe {
  bool connects = false;
  VxFailure failure;           // why it did not connect, or why it hung up at once
  bool telnet = false;         // the server opened with telnet negotiation (RFC 2217)
  bool comPortOption = false;  // it agreed to COM-PORT-OPTION
  std::string signature;       // its SIGNATURE, where it gave one
};

/// Connects to @p address, listens for what the server says first (within
/// @p timings.answerMs), asks an RFC 2217 server for its signature, and closes
/// again; writes no data byte to the port.
NetProbe probeNetTarget(const NetAddress& address, const NetTimings& timings);

}  // namespace velorn
