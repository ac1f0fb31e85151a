// A private directory for one test, under $TMPDIR (the tests' own, which is
// checked for leftovers) or /tmp, removed with all it holds.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velorn::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    const char* tmp = ::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // Thrown, not asserted: a test must not go on to write beside a path it lacks.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary directory at " + tmpl);
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;  // a test that left a directory unsearchable still gets to end
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace velorn::testing
