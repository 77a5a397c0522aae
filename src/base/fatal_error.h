// The single failure that ends a run. It unwinds to the entry routine, which
// prints the message (if any) on a line of its own.
#pragma once

namespace zorvix {

struct FatalError {
  // A constant NUL-terminated text, or null when the explanation was already
  // printed (a system error text, for example).
  const char* message;
};

[[noreturn]] inline void fatal_error(const char* message) { throw FatalError{message}; }

}  // namespace zorvix
