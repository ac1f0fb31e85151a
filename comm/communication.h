// The query exchange: a mnemonic becomes a line on the wire, a reply becomes
// trimmed text.
//
// SendQuery and ReadResponse are the exchange for anyone driving a TVXComPort
// of their own: one query out, one trimmed reply back. The scan takes the same
// steps through SendBytesNoting and the component's Read, because it keeps what
// each exchange flushed and read (the raw bytes, whether the read was cut or
// ended on its terminator), and may send bytes that are no query's line.
#pragma once

#include <string>

class TVXComPort;

/// Sends @p query ("*IDN") as "*IDN?" CR LF on @p port: waits 20 ms, flushes both
/// queues, and writes nothing while a read is in progress (a read that pumps
/// messages can reach here). A closed port is opened by the write.
void SendQuery(TVXComPort& port, const std::string& query);
/// Reads one reply from @p port into @p response, trailing blanks and control
/// characters removed (empty when nothing else came).
void ReadResponse(TVXComPort& port, std::u16string& response);

/// SendQuery's steps (wait, flush, write unless a read is in progress) for any
/// bytes @p wire, sent as they are.
/// @return what was waiting in the input queue when the wait ended: bytes the
///         flush discards, which no query of this exchange asked for.
std::string SendBytesNoting(TVXComPort& port, const std::string& wire);

namespace velorn {

/// The wire form of a query mnemonic: mnemonic, "?", CR LF.
std::string queryWireBytes(const std::string& query);

/// Reply bytes as display text: through the ANSI code page, trailing characters
/// with codes up to 32 removed.
std::u16string replyText(const std::string& bytes);

}  // namespace velorn
