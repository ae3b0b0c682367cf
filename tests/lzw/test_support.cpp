/*
 * Gives the tests a plain model of the LZW stream format, a driver that checks the converters call
 * by call, input data and a digest. In the model, reference_encode() turns input into codes with
 * their widths, ReferencePacker lays them out in groups, ReferenceReader takes the groups apart
 * and reference_decode() rebuilds the bytes, so packer and reader must agree on where a group
 * ends. run_on() feeds one stream through a Driver, which notes the first broken promise in
 * Conversion::problem. data_input() serves corpus files and generated samples by name from caches
 * that last as long as the process. The packer's buffer also outlives a stream, so filler depends
 * on what was packed before.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace vossel {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Settings, not in that of the tests.
void PrintTo(const Settings& s, std::ostream* os) { *os << lzw::test::settings_name(s); }
}  // namespace vossel

namespace vossel::lzw::test {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Settings settings_for(int maxbits, bool block, bool no_header) {
  Settings s;
  s.maxbits = maxbits;
  s.block_mode = block;
  s.header = !no_header;
  return s;
}

// The result also ends up in parameterized test names, so it keeps to letters, digits and
// underscores: 12 bits in block mode without a header gives "12bits_block_noheader". The thread
// count is not part of it.
std::string settings_name(const Settings& s) {
  return std::to_string(s.maxbits) + (s.block_mode ? "bits_block" : "bits_noblock") +
         (s.header ? "" : "_noheader");
}

// ---------------------------------------------------------------------------

std::uint16_t reference_code_limit(int maxbits) {
  // The limit is the last code that still gets an entry, not the first one refused. At 16 bits it
  // lies 4096 below the largest code of that width, so the table counts as full before the width
  // is used up; the other widths use all of their codes, as 9 bits do with 511.
  switch (maxbits) {
    case 12: return 4095;
    case 13: return 8191;
    case 14: return 16383;
    case 15: return 32767;
    case 16: return 61439;
    default: return static_cast<std::uint16_t>((1u << maxbits) - 1);
  }
}

// Writes one group of at most eight codes, lowest bit first. Eight codes of 16 bits are 128 bits,
// which is just what the image holds. A whole group takes `width` bytes however few codes are in
// it: three codes of 9 bits fill 27 bits, so 4 bytes are used and 5 bytes of filler follow.
void ReferencePacker::emit(const std::vector<std::uint16_t>& group, unsigned width, bool whole,
                           Bytes& out, std::vector<std::size_t>* needed) {
  // Lay the bits out one by one into a zeroed image of the group. The bytes
  // that hold code bits replace those of the buffer; the rest of the buffer
  // keeps what earlier groups left there and becomes the filler.
  std::array<std::uint8_t, 16> image{};
  for (std::size_t i = 0; i < group.size(); ++i) {
    for (unsigned b = 0; b < width; ++b) {
      if ((group[i] >> b) & 1u) {
        // Codes follow one another without gaps: at 9 bits the second code starts at bit 9, which
        // is bit 1 of byte 1.
        const std::size_t bit = i * width + b;
        image[bit / 8] = static_cast<std::uint8_t>(image[bit / 8] | (1u << (bit % 8)));
      }
    }
  }
  const std::size_t used = (group.size() * width + 7) / 8;
  std::copy_n(image.begin(), used, buffer_.begin());
  const std::size_t start = out.size();
  // For each code, the size the output must have before all bits of that code are there. After a
  // 3-byte header the first 9-bit code needs 3 + 2 = 5 bytes and the eighth 3 + 9 = 12. Filler
  // counts for no code, and entries are appended, so they line up with the codes only if the
  // vector came in empty.
  if (needed != nullptr) {
    for (std::size_t i = 0; i < group.size(); ++i)
      needed->push_back(start + ((i + 1) * width + 7) / 8);
  }
  out.insert(out.end(), buffer_.begin(), buffer_.begin() + (whole ? width : used));
}

// Splits the codes into groups of eight, or fewer where the width changes. The first code always
// differs from the starting width of 0, but the group is still empty then and nothing is written.
// buffer_ is not cleared here, so a packer used for a second stream can put bytes of the first
// into its filler.
void ReferencePacker::pack(const std::vector<Code>& codes, Bytes& out,
                           std::vector<std::size_t>* needed) {
  std::vector<std::uint16_t> group;
  unsigned width = 0;
  for (const Code& c : codes) {
    if (c.width != width) {
      // A group cut short by a new width is still padded to its full size, because the reader
      // skips to the end of the group when it is asked for another width. If the eighth code has
      // just gone out, the group is empty and no padding is added.
      if (!group.empty()) emit(group, width, true, out, needed);
      group.clear();
      width = c.width;
    }
    group.push_back(c.value);
    if (group.size() == 8) {
      emit(group, width, true, out, needed);
      group.clear();
    }
  }
  // The last group ends with the byte that holds its last code bit, so no filler follows the end
  // of the data.
  if (!group.empty()) emit(group, width, false, out, needed);
}

// Greedy LZW: `pending` is the code of the longest string matched so far, and a byte that cannot
// extend it sends that code out and makes an entry for string plus byte. In block mode "aaaa"
// gives 97, then 257 for "aa" (the entry just made), then 97 for the last byte, with lengths 1, 2
// and 1. The lengths add up to the size of the input.
Encoded reference_encode(std::span<const std::uint8_t> input, int maxbits, bool block) {
  Encoded e;
  // The code below takes input[0] as its first string, so empty input has to leave here, with no
  // codes at all.
  if (input.empty()) return e;
  const std::uint32_t limit = reference_code_limit(maxbits);
  // In block mode 256 is the clear code and entries start behind it; without block mode 256 is an
  // ordinary entry.
  const std::uint32_t first_free = block ? 257 : 256;
  std::unordered_map<std::uint32_t, std::uint16_t> dict;  // (prefix << 8 | byte) -> code
  // Length of the string each code stands for. The initial 1 is right for the single bytes; an
  // entry's length is set when the entry is made, so a clear need not reset the old ones.
  std::vector<std::size_t> length(65536, 1);
  unsigned width = 9;
  std::uint32_t max_code = 511;
  std::uint32_t next = first_free;

  // Takes the width by reference, so a code is recorded at the width in force at the moment of the
  // call. The order of emit() and the width changes below therefore matters.
  auto emit = [&](std::uint32_t code, std::size_t len) {
    e.codes.push_back({static_cast<std::uint16_t>(code), width});
    e.lengths.push_back(len);
    e.longest = std::max(e.longest, len);
  };

  std::uint32_t pending = input[0];
  bool have_pending = true;
  std::size_t i = 1;
  while (i < input.size()) {
    const std::uint8_t byte = input[i++];
    const std::uint32_t key = pending << 8 | byte;
    if (auto it = dict.find(key); it != dict.end()) {
      pending = it->second;
      continue;
    }
    emit(pending, length[pending]);
    // The code went out before its entry is made, so a widening counts only from the next code on.
    // When entry 512 is made, max_code goes from 511 to 1023 and the width from 9 to 10, yet the
    // code that caused it was still sent at 9 bits. Since nothing is assigned past the limit, the
    // width cannot grow beyond maxbits.
    if (next <= limit) {
      dict[key] = static_cast<std::uint16_t>(next);
      length[next] = length[pending] + 1;
      if (next > max_code) {
        max_code = 2 * max_code + 1;
        ++width;
      }
      ++next;
      pending = byte;
    } else if (!block) {
      // Without clear codes a full table stays as it is: strings are still looked up in it, and a
      // miss only starts the next string at this byte.
      pending = byte;
    } else {
      // On a full table in block mode the byte that did not fit goes out as a code of its own, and
      // the clear code follows. Both still have the old width, so the reset to 9 bits must come
      // after them. The clear code has length 0, as it stands for no input.
      emit(byte, 1);
      emit(256, 0);
      dict.clear();
      width = 9;
      max_code = 511;
      next = first_free;
      // The offset of the first byte after the clear. It equals the input size when the clear is
      // the last code.
      e.block_starts.push_back(i);
      if (i == input.size()) {
        // `pending` still holds a code that was already sent, and without this flag it would go
        // out a second time after the loop.
        have_pending = false;
        break;
      }
      pending = input[i++];
    }
  }
  if (have_pending) emit(pending, length[pending]);
  return e;
}

// The same object may compress several streams, and the filler carries over between them through
// packer_. The third header byte joins the width and the block flag, so 16 bits in block mode
// gives 0x90. As the header is in `out` before packing, the offsets in `needed` count it too. The
// codes are moved to the caller only after the packer has read them.
Bytes ReferenceCompressor::compress(std::span<const std::uint8_t> input, const Settings& s,
                                    Encoded* encoded, std::vector<std::size_t>* needed) {
  Bytes out;
  if (s.header) out = {0x1F, 0x9D, static_cast<std::uint8_t>(s.maxbits | (s.block_mode ? 0x80 : 0))};
  Encoded e = reference_encode(input, s.maxbits, s.block_mode);
  packer_.pack(e.codes, out, needed);
  if (encoded != nullptr) *encoded = std::move(e);
  return out;
}

// Returns the next code at the width asked for, or false when the data has no more. A change of
// width, or too few bits left in the group, drops the rest of the group with any filler in it and
// loads up to `width` bytes, the size of a whole group.
bool ReferenceReader::read(unsigned width, std::uint32_t& code) {
  if (width != width_ || group_.size() * 8 < bit_ + width) {
    // A new group; at the end of the data the last one stays for cut_short.
    const std::size_t take = std::min<std::size_t>(width, data_.size() - pos_);
    // Leaves width_, group_ and bit_ as they were, so that cut_short() can look at the bits behind
    // the last code.
    if (take == 0) return false;
    width_ = width;
    group_.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  data_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
    pos_ += take;
    bit_ = 0;
    // A last group too short for even one code, such as a single byte at 9 bits, stays loaded with
    // bit_ at 0, and cut_short() then finds a whole unread byte.
    if (group_.size() * 8 < width) return false;
  }
  code = 0;
  for (unsigned b = 0; b < width; ++b, ++bit_) {
    if ((group_[bit_ / 8] >> (bit_ % 8)) & 1u) code |= 1u << b;
  }
  return true;
}

// Meant for after read() has returned false. The packer ends a stream in the byte of its last code
// and leaves the spare bits zero, so a whole byte left over, or a 1 among fewer bits, means part
// of a code. Three codes of 9 bits come in 32 bits: the 5 bits left must be zero.
bool ReferenceReader::cut_short() const {
  const std::size_t bits = group_.size() * 8;
  if (bits >= bit_ + 8) return true;
  for (std::size_t b = bit_; b < bits; ++b) {
    if ((group_[b / 8] >> (b % 8)) & 1u) return true;
  }
  return false;
}

Decoded reference_decode(std::span<const std::uint8_t> codes, int maxbits, bool block) {
  Decoded d;
  ReferenceReader reader(codes);
  // Kept from call to call, which spares the fuzzer a large allocation per
  // input: a stream reads only entries it has assigned itself (a code at or
  // past the next free one is refused or handled apart), so what an earlier
  // call left behind is never read.
  static thread_local std::vector<Bytes> table = [] {
    std::vector<Bytes> t(65536);
    for (unsigned b = 0; b < 256; ++b) t[b] = {static_cast<std::uint8_t>(b)};
    return t;
  }();

  DecoderCodes c(maxbits, block);
  bool starts_block = true;
  Bytes previous;
  std::uint32_t code = 256;
  for (;;) {
    // The starting values of `code` and `starts_block` send the first pass through here as if a
    // clear had been read. In block mode the flag stays true and every later 256 starts a block;
    // without it the flag drops to false and 256 is looked up like any other entry.
    if (code == 256 && starts_block) {
      c.start_block();
      starts_block = block;
      if (!reader.read(c.width, code)) break;
      // A block starts with no entries, so its first code can only be a single byte; a second
      // clear code right after a clear is refused too. The output decoded so far is kept in the
      // result.
      if (code > 255) {
        d.status = Status::bad_token;
        return d;
      }
      previous = table[code];
      d.output.push_back(static_cast<std::uint8_t>(code));
    } else {
      Bytes s;
      // The code may name the entry that is about to be made, whose string is the previous one
      // plus its own first byte: after "a", code 257 in a fresh block means "aa". Anything beyond
      // that has no string yet. A frozen table makes no entries, so there each code is looked up.
      if (!c.frozen && code >= c.next) {
        if (code > c.next) {
          d.status = Status::bad_token;
          return d;
        }
        s = previous;
        s.push_back(previous[0]);
      } else {
        s = table[code];
      }
      d.output.insert(d.output.end(), s.begin(), s.end());
      // The entry is the previous string plus the first byte of this one, so `s` has to be known
      // first. c.assigned() comes last because the lines above it store at c.next. `previous`
      // serves only to make entries and can stay behind once the table is frozen.
      if (!c.frozen) {
        table[c.next] = previous;
        table[c.next].push_back(s[0]);
        previous = s;
        c.assigned();
      }
    }
    if (!reader.read(c.width, code)) break;
  }
  d.truncated = reader.cut_short();
  return d;
}

// ---------------------------------------------------------------------------

Bytes random_bytes(std::size_t n, std::uint32_t seed, unsigned alphabet) {
  // `alphabet` must be from 1 to 256; 16 gives the values 0 to 15. The standard fixes the output
  // of mt19937 but not how the distribution maps it, so another standard library may give other
  // bytes for the same seed.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> dist(0, alphabet - 1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(dist(rng));
  return out;
}

// Whole words are added until the size is reached, then the last one is cut. No word is longer
// than 7 bytes, so the reserve of n + 16 is enough for the overrun.
Bytes word_text(std::size_t n, std::uint32_t seed) {
  static const char* const words[] = {
      "the ",   "code ",   "table ", "of ",     "string ", "a ",      "prefix ", "byte ",
      "stream ", "group ", "width ", "clear\n", "block ",  "filler ", "and ",    "LZW, "};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> dist(0, std::size(words) - 1);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = words[dist(rng)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

// The noise in the middle matters: a code of noise stands for hardly more than one byte, so 20,000
// bytes fill the 3839 entries of a 12-bit table several times and bring a clear each time.
Bytes many_block_stream(std::uint32_t seed) {
  Bytes text = word_text(100'000, seed);
  const Bytes noise = random_bytes(20'000, seed + 1);
  text.insert(text.begin() + 50'000, noise.begin(), noise.end());
  Bytes out;
  vossel::compress(text, out, settings_for(12, true));
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// Piece and room sizes for one run: as large as allowed, or drawn from
// 1..limit by a small generator that gives the same sizes everywhere.
class Sizes {
 public:
  // Seed 0 turns the generator off, and next() then returns the limit itself.
  explicit Sizes(std::uint32_t seed) : state_(seed), random_(seed != 0) {}
  std::size_t next(std::size_t limit) {
    if (!random_ || limit <= 1) return std::max<std::size_t>(limit, 1);
    // A linear congruential step modulo 2^64. Its low bits repeat after short periods, so only the
    // upper 31 are used. With a limit of 10, a shifted value of 25 gives 1 + 5 = 6; the result is
    // never 0, so each call has at least one byte of room.
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return 1 + static_cast<std::size_t>(state_ >> 33) % limit;
  }

 private:
  std::uint64_t state_;
  bool random_;
};

// Feeds one stream to a Compressor or Decompressor as a caller would, and
// checks every step against what the objects promise.
template <class Converter>
class Driver {
 public:
  // The counts go on from where the object stands.
  Driver(Converter& c, const Feed& feed, Conversion& run)
      : c_(c), feed_(feed), sizes_(feed.seed), run_(run),
        room_(std::max<std::size_t>(feed.room, 1) + kGuard), read_(c.bytes_in()), written_(c.bytes_out()) {}

  // Runs the stream in order: update() for each piece, finish() until it is done, then calls after
  // the end that must change nothing. The first broken promise ends the run early, and the status
  // and counts in run_ are then not filled in.
  void go(std::span<const std::uint8_t> input) {
    while (!input.empty() && run_.problem.empty()) {
      std::span<const std::uint8_t> piece = input.first(std::min(input.size(), sizes_.next(feed_.piece)));
      const std::size_t given = piece.size();
      Step step;
      // needs_room means that the same piece has more to give, so the rest of it is offered again
      // with new room before another piece is cut.
      do {
        step = call(false, piece);
        piece = piece.subspan(step.read);
      } while (step.state == State::needs_room && run_.problem.empty());
      input = input.subspan(given - piece.size());
      if (step.state != State::needs_input) break;
      check(piece.empty(), "needs_input with input left");
      // Nothing may be waiting behind needs_input.
      if (!feed_.lagging) {
        // An update() without input shows whether output was held back. Converters that may hold
        // some back are run with feed_.lagging set, which skips this.
        const Step probe = call(false, {});
        check(probe.written == 0 && probe.state == State::needs_input, "output waiting behind needs_input");
      }
    }
    if (!run_.problem.empty()) return;
    finishing_ = true;
    // A failed object is not asked to finish, but it still goes through the calls after the end
    // below.
    if (c_.state() != State::failed) {
      Step step;
      do step = call(true, {});
      while (step.state == State::needs_room && run_.problem.empty());
    }
    const State end = c_.state();
    check(end == State::finished || end == State::failed, "no end after finish()");
    // After the end, nothing more is read or written.
    static const std::uint8_t more[] = {0x1F, 0x9D, 0x90, 0x61, 0x00};
    // The bytes begin with a valid header, so an object that took them for a new stream would show
    // it in its counts or state.
    const Step after = call(false, more);
    check(after.read == 0 && after.written == 0 && after.state == end, "update() after the end did something");
    const Step again = call(true, {});
    check(again.written == 0 && again.state == end, "finish() after the end did something");

    run_.status = c_.status();
    run_.bytes_in = c_.bytes_in();
    run_.bytes_out = c_.bytes_out();
    // Decided at compile time, so Compressor needs no stream_settings().
    if constexpr (std::is_same_v<Converter, Decompressor>) run_.stream_settings = c_.stream_settings();
    const bool complete = run_.status == Status::ok || run_.status == Status::no_savings;
    check((end == State::finished) == complete, "the end state does not match the status");
  }

 private:
  static constexpr std::size_t kGuard = 16;
  static constexpr std::uint8_t kGuardByte = 0xE5;

  // Makes one call and checks it. The room is drawn anew for each call and the guard bytes are
  // laid right behind it: with 5 bytes of room, bytes 5 to 20 are the guard. They must be written
  // each time, as the place may have held output in an earlier call.
  Step call(bool finish, std::span<const std::uint8_t> piece) {
    ++calls_;
    const std::size_t room = sizes_.next(feed_.room);
    std::fill_n(room_.begin() + static_cast<std::ptrdiff_t>(room), kGuard, kGuardByte);
    const std::span<std::uint8_t> out(room_.data(), room);
    const Step step = finish ? c_.finish(out) : c_.update(piece, out);
    check(step.read <= piece.size(), "read more than it was given");
    check(step.written <= room, "wrote more than its room");
    check(std::all_of(room_.begin() + static_cast<std::ptrdiff_t>(room),
                      room_.begin() + static_cast<std::ptrdiff_t>(room + kGuard),
                      [](std::uint8_t b) { return b == kGuardByte; }),
          "wrote past its room");
    check(step.state == c_.state(), "the step's state differs from state()");
    check(finishing_ || step.state != State::finished, "finished before finish()");
    // The loops in go() repeat while the state is needs_room, so a call that reports it without
    // any progress could keep them going for ever.
    check(step.state != State::needs_room || step.read > 0 || step.written > 0,
          "needs_room after a call that did nothing");
    // Both counts are clamped, so a step that reports too much is noted as a problem and does not
    // make the copy run past room_.
    read_ += std::min(step.read, piece.size());
    run_.output.insert(run_.output.end(), room_.begin(),
                       room_.begin() + static_cast<std::ptrdiff_t>(std::min(step.written, room)));
    check(c_.bytes_in() == read_, "bytes_in() differs from the bytes read");
    // written_ is the object's count before the run, so an object that has already converted
    // something can be driven too. The output in run_ must be empty at the start, as run_on() sees
    // to.
    check(c_.bytes_out() == written_ + run_.output.size(), "bytes_out() differs from the bytes written");
    return step;
  }

  // Keeps only the first problem, since later ones are often its consequences. Calls are counted
  // from 1.
  void check(bool ok, const char* what) {
    if (!ok && run_.problem.empty())
      run_.problem = std::string(what) + " (call " + std::to_string(calls_) + ")";
  }

  Converter& c_;
  const Feed& feed_;
  Sizes sizes_;
  Conversion& run_;
  Bytes room_;
  std::uint64_t read_;
  std::uint64_t written_;  // before the run
  std::size_t calls_ = 0;
  bool finishing_ = false;
};

}  // namespace

// Does not reset the object: it runs with the settings and counts it has. compress_run() and
// decompress_run() reset it first.
Conversion run_on(Compressor& c, std::span<const std::uint8_t> input, const Feed& feed) {
  Conversion run;
  Driver<Compressor>(c, feed, run).go(input);
  return run;
}

Conversion run_on(Decompressor& d, std::span<const std::uint8_t> stream, const Feed& feed) {
  Conversion run;
  Driver<Decompressor>(d, feed, run).go(stream);
  return run;
}

Conversion compress_run(Compressor& c, std::span<const std::uint8_t> input, const Settings& s,
                        const Feed& feed) {
  c.reset(s);
  return run_on(c, input, feed);
}

Conversion decompress_run(Decompressor& d, std::span<const std::uint8_t> stream, const Settings& s,
                          const Feed& feed) {
  d.reset(s);
  return run_on(d, stream, feed);
}

// ---------------------------------------------------------------------------

std::optional<std::filesystem::path> corpus_dir() {
  std::filesystem::path dir(VOSSEL_CORPUS_DIR);
  std::error_code ec;
  // With the error code a path that cannot be examined counts as no corpus instead of throwing.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  const auto dir = corpus_dir();
  if (!dir) return files;
  for (const char* sub : {"calgary", "benchmark-mix"}) {
    std::error_code ec;
    // If a subfolder cannot be opened, the error code leaves the loop with nothing to visit, and
    // the other one is still listed.
    for (const auto& entry : std::filesystem::directory_iterator(*dir / sub, ec)) {
      if (entry.is_regular_file()) files.push_back(std::string(sub) + "/" + entry.path().filename().string());
    }
  }
  // The order of a directory listing is unspecified; sorting keeps the order of the tests the same
  // from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

const Bytes& corpus_file(const std::string& relative) {
  // References to the elements of a std::map stay valid as others are added, so callers may keep
  // what they get. The map has no lock, so calls must come from one thread at a time.
  static std::map<std::string, Bytes> cache;
  auto it = cache.find(relative);
  if (it != cache.end()) return it->second;
  const auto dir = corpus_dir();
  if (!dir) throw std::runtime_error("corpus folder missing");
  std::ifstream file(*dir / relative, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read corpus file " + relative);
  Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return cache.emplace(relative, std::move(data)).first->second;
}

// ---------------------------------------------------------------------------
// Generated samples.

namespace {

// Raw mt19937 output as 32-bit values; where `rng() % n` picks, its slight
// bias toward small values does no harm.
class SampleRng {
 public:
  explicit SampleRng(std::uint32_t seed) : engine_(seed) {}
  // The standard fixes this sequence, so the samples are the same bytes on every platform. Adding,
  // dropping or reordering a draw in a sample changes everything after it.
  std::uint32_t operator()() { return static_cast<std::uint32_t>(engine_()); }

 private:
  std::mt19937 engine_;
};

// Lowest byte first, for up to 8 bytes: 0x00012000 in four bytes is 00 20 01 00.
void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

// Words from a short list with long repeated strings: compresses well, so
// its 1.5 MB fill the 16-bit table about three times.
Bytes sample_words() {
  static const char* const vocabulary[] = {
      "the ",    "of ",     "and ",     "to ",      "in ",     "a ",        "is ",     "that ",
      "for ",    "it ",     "as ",      "was ",     "with ",   "be ",       "by ",     "on ",
      "not ",    "he ",     "this ",    "are ",     "or ",     "his ",      "from ",   "at ",
      "which ",  "but ",    "have ",    "an ",      "had ",    "they ",     "you ",    "were ",
      "their ",  "one ",    "all ",     "we ",      "can ",    "her ",      "has ",    "there ",
      "been ",   "if ",     "more ",    "when ",    "will ",   "would ",    "who ",    "so ",
      "table\n", "code, ",  "stream. ", "window\n", "block; ", "compress ", "string ", "prefix\n",
      "width ",  "group\t", "filler ",  "clear\n",  "byte ",   "suffix ",   "hash ",   "LZW.\n"};
  SampleRng rng(20261222);
  Bytes out;
  while (out.size() < 1536 * 1024) {
    // Squaring skews the choice toward the front of the list, as in prose.
    const std::uint32_t r = rng() % 64;
    // Values of r from 0 to 7 all give index 0, so the first word comes up once in eight draws,
    // while 63 gives index 62.
    const char* w = vocabulary[r * r / 64];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(1536 * 1024);
  return out;
}

// Sentences as a book has them: a capital to start each one, commas,
// now and then a number, lines wrapped before 72 columns and a blank line
// between paragraphs. The vocabulary is larger than that of the words
// sample, so strings stay shorter and the table fills sooner.
Bytes sample_prose(std::size_t n, std::uint32_t seed) {
  static const char* const vocabulary[] = {
      "the",     "of",      "and",     "to",      "a",       "in",      "that",    "it",
      "was",     "he",      "she",     "I",       "you",     "his",     "her",     "with",
      "as",      "for",     "had",     "on",      "at",      "not",     "be",      "they",
      "said",    "all",     "but",     "so",      "from",    "were",    "what",    "there",
      "one",     "would",   "when",    "little",  "out",     "up",      "them",    "could",
      "very",    "time",    "about",   "into",    "know",    "like",    "again",   "then",
      "great",   "old",     "thought", "door",    "house",   "long",    "before",  "after",
      "never",   "himself", "herself", "through", "water",   "garden",  "window",  "morning",
      "evening", "turned",  "looked",  "began",   "nothing", "something", "people", "country",
      "letter",  "mother",  "father",  "friend",  "road",    "night",   "silence", "voice",
      "answered", "replied", "asked",  "quite",   "perhaps", "certainly", "whether", "between",
      "against", "without", "another", "because", "thing",   "moment",  "light",   "heart",
      "table",   "stream",  "prefix",  "string",  "question", "answer", "reason",  "matter",
      "remember", "believe", "understand", "minute", "hundred", "thousand", "twenty", "seven",
      "Alice",   "London",  "Thomas",  "Mrs",     "Captain", "Elizabeth", "Holmes", "Watson"};
  constexpr std::uint32_t kWords = std::size(vocabulary);
  SampleRng rng(seed);
  Bytes out;
  out.reserve(n + 128);
  std::size_t column = 0;
  // Puts the separator before the word, not after it, so that no line ends in a space. At column
  // 66 a word of 5 letters still fits, as 66 + 1 + 5 is 72, and one of 6 starts a new line. Column
  // 0 needs no separator.
  const auto put = [&](std::string_view word, bool capital) {
    if (column > 0 && column + 1 + word.size() > 72) {
      out.push_back('\n');
      column = 0;
    } else if (column > 0) {
      out.push_back(' ');
      ++column;
    }
    const std::size_t start = out.size();
    out.insert(out.end(), word.begin(), word.end());
    // `start` was taken after the separator and so points at the word itself. Numbers and names
    // that already have a capital stay as they are.
    if (capital && out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<std::uint8_t>(out[start] - 'a' + 'A');
    column += word.size();
  };
  while (out.size() < n) {
    const std::uint32_t sentences = 2 + rng() % 6;
    for (std::uint32_t s = 0; s < sentences; ++s) {
      const std::uint32_t words = 3 + rng() % 14;
      for (std::uint32_t w = 0; w < words; ++w) {
        std::string word;
        if (rng() % 40 == 0) {
          word = std::to_string(rng() % 2000);
        } else {
          const std::uint32_t r = rng() % kWords;
          word = vocabulary[r * r / kWords];
        }
        // The last word is left out here because it gets the sentence's end mark below. That mark
        // is "!" once in 20 sentences, "?" twice and "." otherwise.
        if (w + 1 < words && rng() % 9 == 0) word += rng() % 4 == 0 ? ";" : ",";
        if (w + 1 == words) {
          const std::uint32_t r = rng() % 20;
          word += r == 0 ? "!" : r < 3 ? "?" : ".";
        }
        put(word, w == 0);
      }
    }
    // The first newline ends the line and the second makes the blank one; with the column at 0 the
    // next word follows directly.
    out.insert(out.end(), {'\n', '\n'});
    column = 0;
  }
  out.resize(n);
  return out;
}

// Fixed 32-byte records as a table file holds them: a sequence number and
// a time stamp (little-endian, slowly rising), a small counter, a type
// from a short list, a name field from a short table, zero padding, a
// measurement whose low bits are noise, and a check value that is all
// noise.
Bytes sample_records(std::size_t n, std::uint32_t seed) {
  static const char names[][13] = {"anchor      ", "beacon      ", "cable       ", "delta       ",
                                   "ember       ", "falcon      ", "granite     ", "harbour     ",
                                   "island      ", "juniper     ", "kestrel     ", "lantern     "};
  static const std::uint8_t types[] = {0x01, 0x02, 0x04, 0x10, 0x80};
  SampleRng rng(seed);
  Bytes out;
  out.reserve(n + 32);
  std::uint32_t time = 1'700'000'000;
  for (std::uint32_t id = 1000; out.size() < n; ++id) {
    put_le(out, id, 4);
    time += rng() % 90;
    put_le(out, time, 4);
    put_le(out, rng() % 16, 2);
    out.push_back(types[rng() % std::size(types)]);
    const char* name = names[rng() % std::size(names)];
    // Each name is padded to 12 characters, and its terminating zero is left out. The fields add
    // up to 4 + 4 + 2 + 1 + 12 + 3 + 4 + 2 = 32 bytes, so a change to one of them moves all later
    // records.
    out.insert(out.end(), name, name + 12);
    put_le(out, 0, 3);
    put_le(out, 0x00012000u + (rng() & 0x3FFu), 4);
    put_le(out, rng() >> 16, 2);
  }
  out.resize(n);
  return out;
}

// Little-endian 32-bit counts: binary data with slowly changing bytes.
Bytes sample_counter() {
  Bytes out;
  // The count stops at 262,143, so the highest byte of each value is 0 and the one below it goes
  // no further than 3.
  for (std::uint32_t i = 0; out.size() < 1024 * 1024; ++i) put_le(out, i, 4);
  return out;
}

// Every byte value equally likely: the output grows, and the table fills
// fastest.
Bytes sample_noise() {
  SampleRng rng(7);
  Bytes out(300 * 1024);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
  return out;
}

// Random over four letters, as a genome is: little to find but the
// alphabet, so strings grow slowly and evenly.
Bytes sample_dna() {
  SampleRng rng(11);
  Bytes out(200 * 1024);
  // The top two bits give an index from 0 to 3, which never reaches the string's terminating zero.
  for (auto& b : out) b = static_cast<std::uint8_t>("ACGT"[rng() >> 30]);
  return out;
}

// Runs of one byte, as a bitmap has them: runs of the background up to 200
// bytes long, between shorter ones of any other value.
Bytes sample_runs() {
  SampleRng rng(13);
  Bytes out;
  while (out.size() < 512 * 1024) {
    const bool background = rng() % 2 == 0;
    const auto value = static_cast<std::uint8_t>(background ? 0 : rng() >> 24);
    // Background runs have 1 to 200 bytes, the others 1 to 16. Two background runs in a row join
    // into a longer one.
    const std::size_t length = 1 + rng() % (background ? 200 : 16);
    out.insert(out.end(), length, value);
  }
  out.resize(512 * 1024);
  return out;
}

// Runs of a few bytes: a pattern of two to six random bytes repeated up to
// a few thousand bytes, then the next.
Bytes sample_patterns() {
  SampleRng rng(17);
  Bytes out;
  while (out.size() < 300 * 1024) {
    std::uint8_t pattern[6];
    // From 2 to 6 bytes, which is what the array holds. The length is a multiple of k, at most 6 *
    // 600 = 3600, so a pattern ends on a whole repeat unless the final resize cuts it.
    const std::size_t k = 2 + rng() % 5;
    for (std::size_t i = 0; i < k; ++i) pattern[i] = static_cast<std::uint8_t>(rng() >> 24);
    const std::size_t length = k * (1 + rng() % 600);
    for (std::size_t i = 0; i < length; ++i) out.push_back(pattern[i % k]);
  }
  out.resize(300 * 1024);
  return out;
}

struct SampleMaker {
  const char* name;
  // A plain function pointer, so the table can hold functions and lambdas without captures, and no
  // sample is made before sample() calls it.
  Bytes (*make)();
};

// The two small ones fill the 12-bit table but none from 13 bits up, as
// the small corpus files do; the empty and one-byte inputs are edge cases
// the corpus lacks.
const SampleMaker kSamples[] = {
    {"generated/words", sample_words},
    {"generated/prose", [] { return sample_prose(3 * 1024 * 1024, 1); }},
    {"generated/prose_small", [] { return sample_prose(20 * 1024, 2); }},
    {"generated/records", [] { return sample_records(256 * 1024, 3); }},
    {"generated/records_small", [] { return sample_records(20 * 1024, 4); }},
    {"generated/counter", sample_counter},
    {"generated/noise", sample_noise},
    {"generated/dna", sample_dna},
    {"generated/zeros", [] { return Bytes(1024 * 1024, 0); }},
    {"generated/runs", sample_runs},
    {"generated/patterns", sample_patterns},
    {"generated/empty", [] { return Bytes(); }},
    {"generated/one_byte", [] { return bytes_of("x"); }},
};

// data_input() tells samples from corpus files by this prefix alone, so every name in kSamples
// must start with it and no corpus subfolder may have that name.
constexpr std::string_view kSamplePrefix = "generated/";

}  // namespace

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  for (const SampleMaker& s : kSamples) names.emplace_back(s.name);
  return names;
}

const Bytes& sample(const std::string& name) {
  // Each process makes only the samples it uses (ctest runs one test per
  // process), and each once.
  static std::map<std::string, Bytes> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  for (const SampleMaker& s : kSamples) {
    if (name == s.name) return made.emplace(name, s.make()).first->second;
  }
  throw std::runtime_error("no sample named " + name);
}

// Only gathers names: no file is read and no sample made, which keeps it cheap to call while tests
// are being registered. Without a corpus the samples alone remain.
std::vector<std::string> data_inputs() {
  std::vector<std::string> all = corpus_files();
  for (std::string& name : sample_names()) all.push_back(std::move(name));
  return all;
}

const Bytes& data_input(const std::string& name) {
  return name.starts_with(kSamplePrefix) ? sample(name) : corpus_file(name);
}

}  // namespace vossel::lzw::test

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4), kept small: the golden checksums only need a digest
// that anyone can recompute with sha256sum.

namespace vossel::lzw::test {

namespace {

constexpr std::uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must be from 1 to 31, since a shift by 32 is undefined for a 32-bit value.
std::uint32_t rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Mixes exactly 64 bytes at `p` into the state `h`, reading them as big-endian words on any
// machine. All sums wrap modulo 2^32, as the algorithm needs.
void sha256_block(std::uint32_t h[8], const std::uint8_t* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
           std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The eighth working variable is called k because h is the state itself.
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256Round[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move along from the last to the first, so each takes its neighbour's old
    // value; `e` needs `d` before that is overwritten.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> data) {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::size_t i = 0;
  // Leaves `i` at a multiple of 64 and 0 to 63 bytes for the padded tail.
  for (; i + 64 <= data.size(); i += 64) sha256_block(h, data.data() + i);
  // The tail, a 1 bit, zeros, and the length in bits in the last 8 bytes.
  std::uint8_t last[128] = {};
  const std::size_t rest = data.size() - i;
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (rest > 0) std::memcpy(last, data.data() + i, rest);
  last[rest] = 0x80;
  // The marker byte and the length take 9 bytes. A rest of 55 still fits one block with 55 + 9 =
  // 64, while 56 needs a second.
  const std::size_t tail = rest + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  // Big-endian, so the lowest byte goes last: for 3 bytes of data the length is 24 bits and
  // last[63] becomes 0x18.
  for (int b = 0; b < 8; ++b) last[tail - 1 - static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
  for (std::size_t off = 0; off < tail; off += 64) sha256_block(h, last + off);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Takes each word from its highest four bits down and keeps leading zeros, so the text is always
  // 64 digits long.
  for (std::uint32_t v : h)
    for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(v >> shift) & 0xF];
  return hex;
}

}  // namespace vossel::lzw::test
