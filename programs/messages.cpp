#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace vossel::driver {

void Messages::say(const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0 || discarded_) {
    va_end(again);
    return;
  }
  const auto size = static_cast<std::size_t>(n);
  if (size < sizeof small) {
    put(small, size);
  } else if (held_) {
    // Formatted where it is held, in the room kept there if it fits.
    const std::size_t at = text_.size();
    text_.resize(at + size + 1);
    std::vsnprintf(text_.data() + at, size + 1, format, again);
    text_.resize(at + size);
    top_up();
  } else {
    std::string text(size + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    put(text.data(), size);
  }
  va_end(again);
}

void Messages::keep_room(std::size_t size) {
  room_ = size;
  if (held_ && !discarded_ && text_.capacity() - text_.size() < room_) text_.reserve(text_.size() + room_);
}

void Messages::system_error(const std::string& name, int error) {
  put(name + ": " + std::strerror(error) + "\n");
}

void Messages::put(const char* text, std::size_t size) {
  if (discarded_) return;
  if (!held_) {
    // One write for the whole message, as one formatted print makes it.
    if (size != 0) std::fwrite(text, 1, size, stderr);
    return;
  }
  if (size != 0) text_.append(text, size);
  top_up();
}

void Messages::top_up() {
  if (text_.capacity() - text_.size() >= room_) return;
  try {
    text_.reserve(text_.size() + room_);
  } catch (const std::bad_alloc&) {
    // What is left of the room serves; the next message may find more.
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
