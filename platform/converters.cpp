/*
 * Serializes every iconv open and close under one lock, which is also held across fork().
 */
#include "platform/converters.h"

#include <pthread.h>

#include <mutex>

namespace platform {
namespace {

std::mutex& ConverterLock() {
  static std::mutex& lock = *[] {
    static std::mutex made;
    // The lock is taken before fork and released in both parent and child, so neither process
    // inherits it held.
    pthread_atfork([] { made.lock(); }, [] { made.unlock(); }, [] { made.unlock(); });
    return &made;
  }();
  return lock;
}

}  // namespace

iconv_t OpenConverter(const char* to, const char* from) {
  const std::lock_guard<std::mutex> hold(ConverterLock());
  return iconv_open(to, from);
}

void CloseConverter(iconv_t converter) {
  const std::lock_guard<std::mutex> hold(ConverterLock());
  iconv_close(converter);
}

}  // namespace platform
