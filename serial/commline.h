// A COM port as a Line: the comm API, opened by number.
#pragma once

#include "platform/trace.h"
#include "serial/line.h"

namespace velorn {

class CommLine final : public Line {
 public:
  explicit CommLine(int number) : m_number(number) {}
  ~CommLine() override { close(); }
  CommLine(const CommLine&) = delete;
  CommLine& operator=(const CommLine&) = delete;

  bool open() override;
  void close() override;
  bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
  void apply(const LineSettings& settings) override;
  RateOutcome rateOutcome() const override { return {}; }
  bool appliesInPlace() const override { return false; }
  void purge() override;
  std::optional<std::size_t> queued() override;
  std::size_t read(char* into, std::size_t most) override;
  bool readByte(char& byte, const Deadline& deadline) override;
  std::size_t write(std::string_view bytes, DWORD withinMs) override;
  const VxFailure& failure() const override { return m_failure; }
  HANDLE handle() const override { return m_handle; }

 private:
  /// Traces the failure of @p call, taken from the thread's last error.
  void traceFailed(const char* call) const;

  int m_number;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  VxFailure m_failure;
  PortTrace m_trace;  // on from an open while tracing is; every call asks it first
};

/// The DCB flag word for a handshake mode (0x0001, 0x3005 or 0x1011).
DWORD handshakeFlags(THandshake mode);

/// Replaces a DCB's whole flag word (fBinary .. fDummy2) with @p flags.
void setDcbFlags(DCB& dcb, DWORD flags);

/// @return a DCB's whole flag word.
DWORD dcbFlags(const DCB& dcb);

}  // namespace velorn
