// Short notices of the models about what they met in the data ("JPEG 64x48 ",
// "BMP 320x200 "), shown in the line of the file being compressed. The front
// end says where they go; until it does they are dropped, so the library
// prints nothing of its own.
#pragma once

namespace zorvix {

using NoticeSink = void (*)(const char* text);
void set_notice_sink(NoticeSink sink);

// Formats as printf does and hands the text to the sink.
void notice(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace zorvix
