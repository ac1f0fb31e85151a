// The query exchange: a mnemonic becomes a line on the wire, a reply becomes
// trimmed text.
//
// SendQuery(query) and ReadResponse(reply) are the exchange as the window's
// code calls it: on the main window's component (MainForm->ComPort), with no
// port parameter. The forms that take a TVXComPort are the same exchange for
// anyone driving a component of their own. The scan takes the same steps
// through SendBytesNoting and the component's Read, because it keeps what each
// exchange flushed and read (the raw bytes, whether the read was cut or ended
// on its terminator), and may send bytes that are no query's line.
#pragma once

#include <functional>
#include <string>

class TVXComPort;

/// Sends @p query ("*IDN") as "*IDN?" CR LF on the main window's port: waits 20 ms,
/// flushes both queues, and writes nothing while a read is in progress.
void SendQuery(const std::string& query);
/// Reads one reply from the main window's port into @p response, trailing blanks
/// and control characters removed.
void ReadResponse(std::u16string& response);

/// The same exchange on @p port (for code without a main window). A closed port
/// is opened by the write; the reply is empty when nothing else came.
void SendQuery(TVXComPort& port, const std::string& query);
void ReadResponse(TVXComPort& port, std::u16string& response);

/// SendQuery's steps (wait, flush, write unless a read is in progress) for any
/// bytes @p wire, sent as they are.
/// @return what was waiting in the input queue when the wait ended: bytes the
///         flush discards, which no query of this exchange asked for.
std::string SendBytesNoting(TVXComPort& port, const std::string& wire);

namespace velorn {

/// How the exchange finds the main window's component: TMainForm sets it when the
/// window is made (the exchange cannot depend on the window's code).
void setMainComPortLocator(std::function<TVXComPort*()> locator);

/// The wire form of a query mnemonic: mnemonic, "?", CR LF.
std::string queryWireBytes(const std::string& query);

/// Reply bytes as display text: through the ANSI code page, trailing characters
/// with codes up to 32 removed.
std::u16string replyText(const std::string& bytes);

}  // namespace velorn
