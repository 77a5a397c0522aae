// TextBuffer: a tracked, growable NUL-terminated string. count() is the length
// plus one, the terminator always stored; capacity grows by doubling.
#pragma once

#include <cstring>

#include "base/tracked_array.h"

namespace zorvix {

class TextBuffer {
 public:
  TextBuffer(MemoryTally& tally, const char* s = "") : chars_(tally, 1) { append(s); }

  void append(const char* s) {
    int32_t n = chars_.count();
    if (n > 0) --n;
    for (; *s; ++s) n = put(n, *s);
    put(n, '\0');
  }

  void assign(const char* s) {
    size_t len = std::strlen(s);
    chars_.resize(int32_t(len + 1));
    std::memcpy(chars_.data(), s, len + 1);
  }

  // Raw resize, used to receive the header read back from an archive.
  void resize(int32_t n) { chars_.resize(n); }

  char* data() { return chars_.data(); }
  const char* c_str() const { return chars_.data(); }
  int32_t count() const { return chars_.count(); }
  int32_t reserved() const { return chars_.reserved(); }
  int32_t length() const { return chars_.count() > 0 ? chars_.count() - 1 : 0; }

 private:
  // Stores c at index n, growing to max(2n, 1) when full; returns n + 1.
  int32_t put(int32_t n, char c) {
    if (n == chars_.reserved()) {
      chars_.resize(n * 2 > 1 ? n * 2 : 1);
    }
    chars_.resize(n + 1);
    chars_[size_t(n)] = c;
    return n + 1;
  }

  TrackedArray<char> chars_;
};

}  // namespace zorvix
