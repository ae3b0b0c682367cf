// vossel._vossel: the library's Compressor, Decompressor and Scanner for
// Python, and the whole-buffer functions. The package (vossel/__init__.py)
// gives them the shape of the standard library's compression modules and
// turns the statuses into exceptions; this layer moves bytes.
//
// Input is read in place through the buffer protocol, and output is
// written straight into the bytes object that is returned, grown as it
// fills. The codec runs without the GIL; each object has a lock, taken
// after the GIL is let go, so that two Python threads using one object
// take turns instead of corrupting it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <vossel/vossel.h>

namespace py = pybind11;

namespace {

// A bytes-like object's bytes, held (and so kept alive and unmoved) for
// as long as this lives.
class InputBuffer {
 public:
  explicit InputBuffer(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~InputBuffer() { PyBuffer_Release(&view_); }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// A bytes object written in place, grown as the output needs. Growing
// takes the GIL, which the caller has let go.
class OutputBytes {
 public:
  OutputBytes(std::size_t first, std::size_t limit) : limit_(limit) {
    object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(std::min(first, limit)));
    if (object_ == nullptr) throw py::error_already_set();
    capacity_ = std::min(first, limit);
    advise();
  }
  ~OutputBytes() { Py_XDECREF(object_); }
  OutputBytes(const OutputBytes&) = delete;
  OutputBytes& operator=(const OutputBytes&) = delete;

  // The room after what is written; empty once the limit is reached.
  // Without the GIL: takes it to grow.
  std::span<std::uint8_t> room() {
    if (used_ == capacity_ && capacity_ < limit_) {
      py::gil_scoped_acquire gil;
      const std::size_t grown = std::min(limit_, std::max<std::size_t>(capacity_ * 2, 64 * 1024));
      if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(grown)) != 0) {
        object_ = nullptr;
        failed_ = true;
        return {};
      }
      capacity_ = grown;
      advise();
    }
    return {data() + used_, capacity_ - used_};
  }
  void wrote(std::size_t n) { used_ += n; }
  std::size_t used() const { return used_; }
  bool full() const { return used_ == limit_; }
  // Growing failed: MemoryError is set.
  bool failed() const { return failed_; }

  // The bytes written, as a bytes object; with the GIL.
  py::bytes take() {
    if (failed_) throw py::error_already_set();
    if (used_ != capacity_ && _PyBytes_Resize(&object_, static_cast<Py_ssize_t>(used_)) != 0) {
      object_ = nullptr;
      throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
  }

 private:
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object_)); }

  // A large output is written once, front to back: in huge pages it
  // costs a page fault for every 2 MiB instead of every 4 KiB, which for
  // fast streams is a good part of the time. Only a hint.
  void advise() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
    if (capacity_ < 4 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + capacity_) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  }

  PyObject* object_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t limit_;
  bool failed_ = false;
};

constexpr std::size_t kUnlimited = static_cast<std::size_t>(PY_SSIZE_T_MAX);

std::size_t output_limit(Py_ssize_t max_length) {
  return max_length < 0 ? kUnlimited : static_cast<std::size_t>(max_length);
}

vossel::Settings make_settings(int maxbits, bool block_mode, bool header, unsigned threads) {
  vossel::Settings s;
  s.maxbits = maxbits;
  s.block_mode = block_mode;
  s.header = header;
  s.threads = threads;
  return s;
}

py::object settings_tuple(const std::optional<vossel::Settings>& s) {
  if (!s) return py::none();
  return py::make_tuple(s->maxbits, s->block_mode);
}

py::list checkpoint_list(const std::vector<vossel::Checkpoint>& points) {
  py::list list;
  for (const vossel::Checkpoint& c : points) list.append(py::make_tuple(c.bytes_in, c.bytes_out));
  return list;
}

int code(vossel::Status status) { return static_cast<int>(status); }
int code(vossel::State state) { return static_cast<int>(state); }

// Runs `step(input, room)` until the input is all taken and nothing more
// waits, or the output reaches its limit, or the conversion stops.
// Returns the input taken.
template <class Step>
std::size_t pump(std::span<const std::uint8_t> input, OutputBytes& out, Step step) {
  std::size_t taken = 0;
  for (;;) {
    const std::span<std::uint8_t> room = out.room();
    if (out.failed()) return taken;
    const vossel::Step s = step(input.subspan(taken), room);
    taken += s.read;
    out.wrote(s.written);
    if (s.state != vossel::State::needs_room || out.full()) return taken;
  }
}

// ---------------------------------------------------------------------------

class Compressor {
 public:
  Compressor(int maxbits, bool block_mode, bool header, unsigned threads)
      : compressor_(make_settings(maxbits, block_mode, header, threads)) {}

  // With `last`, the stream ends after this data: its end follows in the
  // same bytes object.
  py::bytes compress(const py::handle& data, bool last) {
    InputBuffer in(data);
    const std::span<const std::uint8_t> bytes = in.bytes();
    OutputBytes out(bytes.size() / 2 + 1024, kUnlimited);
    {
      py::gil_scoped_release nogil;
      std::lock_guard lock(mutex_);
      // At the end with nothing to give, straight to finish(): on several
      // threads update() would only say that more is coming.
      const std::size_t taken = bytes.empty() && last ? 0 : pump(bytes, out, [&](auto input, auto room) {
        return compressor_.update(input, room);
      });
      if (last && taken == bytes.size() && !out.failed() && compressor_.state() != vossel::State::failed)
        pump({}, out, [&](auto, auto room) { return compressor_.finish(room); });
    }
    return out.take();
  }

  py::bytes flush() { return compress(py::bytes(), true); }

  void reset() {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    compressor_.reset();
  }
  int status() const { return code(compressor_.status()); }
  int state() const { return code(compressor_.state()); }
  std::uint64_t bytes_in() const { return compressor_.bytes_in(); }
  std::uint64_t bytes_out() const { return compressor_.bytes_out(); }

 private:
  vossel::Compressor compressor_;
  std::mutex mutex_;
};

// Takes input as it comes: what the decompressor cannot take yet (its
// output limit was reached) is kept here and given first next time.
class Decompressor {
 public:
  Decompressor(int maxbits, bool block_mode, bool header, unsigned threads, bool checkpoints)
      : decompressor_(make_settings(maxbits, block_mode, header, threads)), checkpoints_(checkpoints) {
    decompressor_.keep_checkpoints(checkpoints);
  }

  // With `last`, the data ends with this piece: what finish() would give
  // follows in the same bytes object, which saves joining two.
  py::bytes decompress(const py::handle& data, Py_ssize_t max_length, bool last) {
    InputBuffer in(data);
    const std::span<const std::uint8_t> bytes = in.bytes();
    const std::size_t limit = output_limit(max_length);
    OutputBytes out(std::min(limit, bytes.size() * 4 + 64 * 1024), limit);
    {
      py::gil_scoped_release nogil;
      std::lock_guard lock(mutex_);
      auto step = [&](auto input, auto room) { return decompressor_.update(input, room); };
      if (pending_.empty()) {
        // At the end with nothing to give, straight to finish(), as in
        // Compressor::compress.
        const std::size_t taken = bytes.empty() && last ? 0 : pump(bytes, out, step);
        pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end());
      } else {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        const std::size_t taken = pump(pending_, out, step);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
      }
      if (failed()) pending_.clear();
      if (last && pending_.empty() && !out.full() && !out.failed() && !failed())
        pump({}, out, [&](auto, auto room) { return decompressor_.finish(room); });
    }
    return out.take();
  }

  // The end of the data: what is still to come out, up to max_length.
  py::bytes finish(Py_ssize_t max_length) { return decompress(py::bytes(), max_length, true); }

  void reset() {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    pending_.clear();
    decompressor_.reset();
    decompressor_.keep_checkpoints(checkpoints_);
  }

  py::list take_checkpoints() {
    std::vector<vossel::Checkpoint> points;
    {
      py::gil_scoped_release nogil;
      std::lock_guard lock(mutex_);
      decompressor_.take_checkpoints(points);
    }
    return checkpoint_list(points);
  }

  // Nothing held: neither input not yet taken nor output waiting.
  bool needs_input() const {
    return pending_.empty() && decompressor_.state() == vossel::State::needs_input;
  }
  std::size_t pending() const { return pending_.size(); }
  int status() const { return code(decompressor_.status()); }
  int state() const { return code(decompressor_.state()); }
  std::uint64_t bytes_in() const { return decompressor_.bytes_in(); }
  std::uint64_t bytes_out() const { return decompressor_.bytes_out(); }
  py::object stream_settings() const { return settings_tuple(decompressor_.stream_settings()); }

 private:
  bool failed() const { return decompressor_.state() == vossel::State::failed; }

  vossel::Decompressor decompressor_;
  bool checkpoints_;
  std::vector<std::uint8_t> pending_;
  std::mutex mutex_;
};

class Scanner {
 public:
  Scanner(int maxbits, bool block_mode, bool header) : scanner_(make_settings(maxbits, block_mode, header, 1)) {}

  int update(const py::handle& data) {
    InputBuffer in(data);
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    return code(scanner_.update(in.bytes()));
  }
  int finish() {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    return code(scanner_.finish());
  }
  py::list take_checkpoints() {
    std::vector<vossel::Checkpoint> points;
    {
      py::gil_scoped_release nogil;
      std::lock_guard lock(mutex_);
      scanner_.take_checkpoints(points);
    }
    return checkpoint_list(points);
  }
  int status() const { return code(scanner_.status()); }
  std::uint64_t bytes_in() const { return scanner_.bytes_in(); }
  std::uint64_t bytes_out() const { return scanner_.bytes_out(); }
  py::object stream_settings() const { return settings_tuple(scanner_.stream_settings()); }

 private:
  vossel::Scanner scanner_;
  std::mutex mutex_;
};

// ---------------------------------------------------------------------------

// (status, output): the whole stream of `data`.
py::tuple compress(const py::handle& data, int maxbits, bool block_mode, bool header, unsigned threads) {
  Compressor c(maxbits, block_mode, header, threads);
  py::bytes out = c.compress(data, true);
  return py::make_tuple(c.status(), out);
}

// (status, output, bytes_in): the output is everything decoded, also
// before an error.
py::tuple decompress(const py::handle& data, int maxbits, bool block_mode, bool header, unsigned threads) {
  Decompressor d(maxbits, block_mode, header, threads, false);
  py::bytes out = d.decompress(data, -1, true);
  return py::make_tuple(d.status(), out, d.bytes_in());
}

}  // namespace

PYBIND11_MODULE(_vossel, m) {
  m.doc() = "The vossel codec; use the package vossel, which wraps it.";
  m.attr("LIBRARY_VERSION") = vossel::version();

  struct Name {
    const char* name;
    vossel::Status status;
  };
  for (const Name& n : {Name{"OK", vossel::Status::ok}, Name{"NO_SAVINGS", vossel::Status::no_savings},
                        Name{"NO_MEMORY", vossel::Status::no_memory},
                        Name{"READ_ERROR", vossel::Status::read_error},
                        Name{"WRITE_ERROR", vossel::Status::write_error},
                        Name{"BAD_TOKEN", vossel::Status::bad_token},
                        Name{"NOT_COMPRESSED", vossel::Status::not_compressed},
                        Name{"TOO_MANY_BITS", vossel::Status::too_many_bits},
                        Name{"BAD_SETTINGS", vossel::Status::bad_settings},
                        Name{"TRUNCATED", vossel::Status::truncated}})
    m.attr(n.name) = code(n.status);
  m.attr("STATE_NEEDS_INPUT") = code(vossel::State::needs_input);
  m.attr("STATE_NEEDS_ROOM") = code(vossel::State::needs_room);
  m.attr("STATE_FINISHED") = code(vossel::State::finished);
  m.attr("STATE_FAILED") = code(vossel::State::failed);

  m.def(
      "describe", [](int status) { return vossel::describe(static_cast<vossel::Status>(status)); },
      py::arg("status"));
  m.def("compress", &compress, py::arg("data"), py::arg("maxbits"), py::arg("block_mode"), py::arg("header"),
        py::arg("threads"));
  m.def("decompress", &decompress, py::arg("data"), py::arg("maxbits"), py::arg("block_mode"),
        py::arg("header"), py::arg("threads"));

  py::class_<Compressor>(m, "Compressor")
      .def(py::init<int, bool, bool, unsigned>(), py::arg("maxbits"), py::arg("block_mode"), py::arg("header"),
           py::arg("threads"))
      .def("compress", &Compressor::compress, py::arg("data"), py::arg("last") = false)
      .def("flush", &Compressor::flush)
      .def("reset", &Compressor::reset)
      .def_property_readonly("status", &Compressor::status)
      .def_property_readonly("state", &Compressor::state)
      .def_property_readonly("bytes_in", &Compressor::bytes_in)
      .def_property_readonly("bytes_out", &Compressor::bytes_out);

  py::class_<Decompressor>(m, "Decompressor")
      .def(py::init<int, bool, bool, unsigned, bool>(), py::arg("maxbits"), py::arg("block_mode"),
           py::arg("header"), py::arg("threads"), py::arg("checkpoints") = false)
      .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1,
           py::arg("last") = false)
      .def("finish", &Decompressor::finish, py::arg("max_length") = -1)
      .def("take_checkpoints", &Decompressor::take_checkpoints)
      .def_property_readonly("needs_input", &Decompressor::needs_input)
      .def_property_readonly("pending", &Decompressor::pending)
      .def_property_readonly("status", &Decompressor::status)
      .def_property_readonly("state", &Decompressor::state)
      .def_property_readonly("bytes_in", &Decompressor::bytes_in)
      .def_property_readonly("bytes_out", &Decompressor::bytes_out)
      .def_property_readonly("stream_settings", &Decompressor::stream_settings);

  py::class_<Scanner>(m, "Scanner")
      .def(py::init<int, bool, bool>(), py::arg("maxbits"), py::arg("block_mode"), py::arg("header"))
      .def("update", &Scanner::update, py::arg("data"))
      .def("finish", &Scanner::finish)
      .def("take_checkpoints", &Scanner::take_checkpoints)
      .def_property_readonly("status", &Scanner::status)
      .def_property_readonly("bytes_in", &Scanner::bytes_in)
      .def_property_readonly("bytes_out", &Scanner::bytes_out)
      .def_property_readonly("stream_settings", &Scanner::stream_settings);
}
