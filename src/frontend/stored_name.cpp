/*
 * Checks archive names before extraction and makes control bytes visible in messages; both work
 * byte by byte and keep no state.
 */
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_safe_stored_name(const char* name) {
  if (is_separator(name[0])) return false;
  char c = name[0];
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':') return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      // Only a component of exactly two dots is refused: "a/../b" fails, while "a/..b" and "..."
      // pass.
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

std::string shown_name(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(name.size());
  for (char ch : name) {
    // Unsigned, so bytes from 0x80 up compare above 0x20 and pass unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      s += ch;
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else {
      s += "\\x";
      // High digit first: 0x1B becomes \x1b.
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

}  // namespace zorvix
