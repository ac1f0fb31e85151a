// What the fuzz targets share: turning libFuzzer's bytes into the inputs the
// parsers take, a strict UTF-8 check, and stopping on a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A broken property is a finding: stop so that libFuzzer keeps the input.
#define FUZZ_REQUIRE(cond, what)                                                       \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "property broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace velorn::fuzz {

inline std::string bytesOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

/// Little-endian pairs of bytes as UTF-16 code units (an odd last byte is dropped).
inline std::u16string unitsOf(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return text;
}

/// NUL-separated arguments, as they would sit in argv.
inline std::vector<std::string> argumentsOf(std::string_view bytes) {
  std::vector<std::string> args;
  for (;;) {
    const auto nul = bytes.find('\0');
    args.emplace_back(bytes.substr(0, nul));
    if (nul == std::string_view::npos) return args;
    bytes.remove_prefix(nul + 1);
  }
}

/// argv for a program named @p program followed by @p args; valid while @p args lives.
inline std::vector<const char*> argvOf(const char* program, const std::vector<std::string>& args) {
  std::vector<const char*> argv{program};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return argv;
}

/// A command line that gave no options to run with: help or version (status 0,
/// something on stdout, nothing on stderr), or bad usage (status 2 and one line
/// "<program>: reason" on stderr).
inline void requireHelpOrOneLineUsage(std::string_view program, int exitCode,
                                      const std::string& out, const std::string& err) {
  if (exitCode == 0) {
    FUZZ_REQUIRE(!out.empty() && err.empty(), "help or version printed nothing");
    return;
  }
  FUZZ_REQUIRE(exitCode == 2, "bad usage without status 2");
  FUZZ_REQUIRE(err.starts_with(std::string(program) + ": ") && err.back() == '\n' &&
                   err.find('\n') == err.size() - 1,
               "a usage error is not one line on stderr");
}

/// Well-formed UTF-8 as the standard defines it: shortest form, no surrogates,
/// nothing above U+10FFFF.
inline bool isStrictUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp, min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += len;
  }
  return true;
}

/// UTF-16 without lone surrogates.
inline bool isWellFormedUtf16(std::u16string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] >= 0xDC00 && t[i] < 0xE000) return false;
    if (t[i] >= 0xD800 && t[i] < 0xDC00) {
      if (i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] >= 0xE000) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace velorn::fuzz
