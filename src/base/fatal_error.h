// The single failure that ends a run. It unwinds to the entry routine, which
// prints the message (if any) on a line of its own.
#pragma once

#include <deque>
#include <mutex>
#include <string>

namespace zorvix {

struct FatalError {
  // A constant NUL-terminated text, or null when the explanation was already
  // printed (a system error text, for example).
  const char* message;
};

[[noreturn]] inline void fatal_error(const char* message) { throw FatalError{message}; }

// A fatal error with a message made at run time. The error carries only a
// pointer, and may be raised on one thread and reported on another after
// the first has ended, so every such text is kept for the whole process.
[[noreturn]] inline void fatal_text(const std::string& text) {
  static std::mutex lock;
  static std::deque<std::string> texts;  // a deque keeps its elements in place
  const char* kept;
  {
    std::lock_guard<std::mutex> hold(lock);
    texts.push_back(text);
    kept = texts.back().c_str();
  }
  fatal_error(kept);
}

}  // namespace zorvix
