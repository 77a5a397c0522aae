/*
 * Formats a notice on the stack and passes it to the sink held in an atomic pointer.
 */
#include "model/notice.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zorvix {

namespace {

std::atomic<NoticeSink> sink{nullptr};

}  // namespace

void set_notice_sink(NoticeSink s) { sink.store(s); }

void notice(const char* format, ...) {
  // Loaded once, so the pointer tested is the pointer called.
  const NoticeSink s = sink.load();
  if (!s) return;
  // Longer notices are cut to 127 characters.
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  s(text);
}

}  // namespace zorvix
