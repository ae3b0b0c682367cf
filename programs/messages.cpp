#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vossel::driver {

void Messages::say(const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::string text;
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  put(text);
}

void Messages::system_error(const std::string& name, int error) {
  put(name + ": " + std::strerror(error) + "\n");
}

void Messages::put(const std::string& text) {
  if (discarded_) return;
  if (held_) {
    text_ += text;
  } else {
    // One write for the whole message, as one formatted print makes it.
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void Messages::release() {
  held_ = false;
  if (!text_.empty() && !discarded_) std::fwrite(text_.data(), 1, text_.size(), stderr);
  text_.clear();
}

void Messages::discard() {
  discarded_ = true;
  text_.clear();
}

}  // namespace vossel::driver
