/*
 * Cuts an instrument's reply at its first three commas into a record of trimmed fields, and tests
 * such a record against one where blank fields match anything.
 */
#include "comm/identity.h"

#include <algorithm>

namespace velorn {
namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameField(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so "3440" does not match "34401".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Identity splitIdentity(std::string_view reply) {
  Identity id;
  std::string* fields[] = {&id.maker, &id.model, &id.serial, &id.firmware};
  for (std::size_t i = 0; i < 4; ++i) {
    // On the fourth pass no comma is sought: "A,B,C,1.0,x" leaves "1.0,x" in firmware. With "A,B"
    // the loop ends after the second pass and serial and firmware stay empty.
    const auto comma = i < 3 ? reply.find(',') : std::string_view::npos;
    *fields[i] = std::string(trimBlanks(reply.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    reply.remove_prefix(comma + 1);
  }
  return id;
}

bool identityMatches(const Identity& wanted, const Identity& id) {
  const std::pair<const std::string*, const std::string*> fields[] = {
      {&wanted.maker, &id.maker},
      {&wanted.model, &id.model},
      {&wanted.serial, &id.serial},
      {&wanted.firmware, &id.firmware}};
  return std::all_of(std::begin(fields), std::end(fields), [](const auto& f) {
    return f.first->empty() || sameField(*f.first, *f.second);
  });
}

}  // namespace velorn
