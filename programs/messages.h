// A file's messages on standard error: written at once, or, while several
// files are converted at the same time, held and written in the order of
// the files, each file's when all before it are done.
#pragma once

#include <string>

#ifdef _WIN32
#define VOSSEL_PRINTF_FORMAT(f, a)
#else
#define VOSSEL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace vossel::driver {

class Messages {
 public:
  explicit Messages(bool held = false) : held_(held) {}

  // One message, in printf's format.
  void say(const char* format, ...) VOSSEL_PRINTF_FORMAT(2, 3);
  // "NAME: text\n" with the system's text for `error`, as perror() prints it.
  void system_error(const std::string& name, int error);

  bool held() const { return held_; }

  // Keeps room for `size` more bytes free after what is held, now and
  // after each message, as far as memory allows (it throws std::bad_alloc
  // when it cannot be had now): the report of a file whose memory ran out
  // on a worker thread is then held without memory.
  void keep_room(std::size_t size);

  // Writes what is held, and whatever comes after it at once.
  void release();
  // Forgets what is held and anything that comes after it: the messages of
  // a file that a run one file at a time would not have come to.
  void discard();

 private:
  void put(const char* text, std::size_t size);
  void put(const std::string& text) { put(text.data(), text.size()); }
  void top_up();

  bool held_;
  bool discarded_ = false;
  std::string text_;
  std::size_t room_ = 0;
};

}  // namespace vossel::driver
