// iconv's converters, opened and closed so that a forked process never
// finds the C library's converter list locked.
//
// The C library takes a lock of its own over its list of converters while
// one is opened or closed. A process forked while another thread holds it
// (the engine forks its libpff trial processes from its working threads)
// waits on that lock for ever at its first conversion. Opens and closes
// made here hold a lock of ours, which a fork takes first and releases on
// both sides of it, so no thread is inside one when the process forks.
// Every open and close of a converter in the program goes through these.
#pragma once

#include <iconv.h>

namespace platform {

// iconv_open and iconv_close, as above.
iconv_t OpenConverter(const char* to, const char* from);
void CloseConverter(iconv_t converter);

}  // namespace platform
