// The ANSI code page of the system the program runs on (GetACP), through the
// system's own conversions. Nothing a device sends is lost on the way: the whole
// text through MultiByteToWideChar would either fail at the first byte the page
// cannot read (MB_ERR_INVALID_CHARS) or swallow a broken pair of a double-byte
// page, and the byte after it, into one default character. So each character is
// read on its own, and kept only when it goes back to the same bytes; any other
// byte becomes its stand-in.
#include <windows.h>

#include <algorithm>

#include "platform/vcl/sysutils.h"

namespace velorn {
namespace {

struct Page {
  UINT id;
  UINT maxBytes;  // of one character
};

const Page& page() {
  // The system's page changes only with a restart.
  static const Page p = [] {
    Page p{GetACP(), 1};
    CPINFO info;
    if (GetCPInfo(p.id, &info)) p.maxBytes = info.MaxCharSize;
    return p;
  }();
  return p;
}

// One character's bytes in the page, or nothing when the page lacks it. No best
// fit: a character the page lacks must not go out as a look-alike (U+221E as '8').
std::optional<std::string> encode(const wchar_t* units, int count) {
  const bool utf8 = page().id == CP_UTF8;  // which takes neither the flag nor a default
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(page().id, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                    sizeof bytes, nullptr, utf8 ? nullptr : &usedDefault);
  if (n <= 0 || usedDefault) return std::nullopt;
  return std::string(bytes, n);
}

bool isPair(std::u16string_view text, std::size_t i) {
  return i + 1 < text.size() && IS_HIGH_SURROGATE(text[i]) && IS_LOW_SURROGATE(text[i + 1]);
}

// Reads the character at the start of @p bytes into @p out: its length in bytes,
// or 0 when no character of the page stands there.
std::size_t readOne(std::string_view bytes, std::u16string& out) {
  const std::size_t most = std::min<std::size_t>(page().maxBytes, bytes.size());
  for (std::size_t len = 1; len <= most; ++len) {
    wchar_t units[2];
    const int n = MultiByteToWideChar(page().id, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(len), units, 2);
    const std::u16string_view got(reinterpret_cast<const char16_t*>(units), n > 0 ? n : 0);
    if (n != 1 && !(n == 2 && isPair(got, 0))) continue;
    if (encode(units, n) != bytes.substr(0, len)) continue;
    out += got;
    return len;
  }
  return 0;
}

}  // namespace

std::u16string ansiToText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Every ANSI page is ASCII below 0x80.
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
    } else if (const std::size_t len = readOne(bytes.substr(i), out)) {
      i += len;
    } else {
      out += static_cast<char16_t>(0xDC00 + b);
      ++i;
    }
  }
  return out;
}

std::string textToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (const auto byte = standInByte(text, i)) {
      out += static_cast<char>(*byte);
      continue;
    }
    const int count = isPair(text, i) ? 2 : 1;
    const wchar_t units[2] = {static_cast<wchar_t>(c),
                              count == 2 ? static_cast<wchar_t>(text[i + 1]) : L'\0'};
    i += count - 1;
    if (count == 1 && c >= 0xD800 && c <= 0xDFFF) {
      out += '?';  // half a character
    } else if (const auto bytes = encode(units, count)) {
      out += *bytes;
    } else if (c <= 0x9F && !IsDBCSLeadByteEx(page().id, static_cast<BYTE>(c))) {
      // A C1 control the page lacks keeps its byte, as on Windows-1252 elsewhere.
      out += static_cast<char>(c);
    } else {
      out += '?';
    }
  }
  return out;
}

std::string ansiPageName() {
  const UINT id = page().id;
  if (id == 874 || (id >= 1250 && id <= 1258)) return "Windows-" + std::to_string(id);
  if (id == CP_UTF8) return "UTF-8";
  return "code page " + std::to_string(id);
}

}  // namespace velorn
