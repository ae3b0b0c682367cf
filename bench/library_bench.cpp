// Per-call cost of the library: many 4 KiB buffers compressed through one
// reused Codec and through the free functions (a Codec each), one whole
// file each way, and the same decompression through a Decompressor fed
// 4 KiB pieces into 64 KiB of room (what streaming costs over the
// whole-buffer call), then the whole file each way with Settings::threads
// at 1, 2, 4, 8 and 0 (one for each core). Build it against an installed
// vossel:
//
//   c++ -O2 -std=c++20 bench/library_bench.cpp $(pkg-config --cflags --libs vossel)
//   ./a.out FILE
#include <vossel/vossel.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library_bench FILE\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), {});
  std::vector<std::vector<std::uint8_t>> pieces;
  for (std::size_t i = 0; i + 4096 <= data.size() && pieces.size() < 2000; i += 4096)
    pieces.emplace_back(data.begin() + i, data.begin() + i + 4096);
  auto t0 = std::chrono::steady_clock::now();
  vossel::Codec codec;
  std::size_t out = 0;
  for (auto& p : pieces) { std::vector<std::uint8_t> o; codec.compress(p, o); out += o.size(); }
  auto t1 = std::chrono::steady_clock::now();
  for (auto& p : pieces) { std::vector<std::uint8_t> o; vossel::compress(p, o); out += o.size(); }
  auto t2 = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> whole, back;
  auto t3 = std::chrono::steady_clock::now();
  vossel::compress(data, whole);
  auto t4 = std::chrono::steady_clock::now();
  vossel::decompress(whole, back);
  auto t5 = std::chrono::steady_clock::now();
  // Streaming against the whole-buffer call, both on objects that have
  // done the same work once, so that neither pays for its memory.
  std::vector<std::uint8_t> again;
  codec.decompress(whole, again);
  again.clear();
  auto t6 = std::chrono::steady_clock::now();
  codec.decompress(whole, again);
  auto t7 = std::chrono::steady_clock::now();
  vossel::Decompressor d;
  std::vector<std::uint8_t> room(64 * 1024);
  std::size_t streamed = 0;
  bool same = true;
  const auto take = [&](const vossel::Step& s) {
    const auto n = static_cast<std::ptrdiff_t>(s.written);
    const auto at = static_cast<std::ptrdiff_t>(streamed);
    same = same && std::equal(room.begin(), room.begin() + n, back.begin() + at);
    streamed += s.written;
  };
  const auto stream = [&] {
    d.reset();
    streamed = 0;
    for (std::size_t i = 0; i < whole.size(); i += 4096) {
      std::span<const std::uint8_t> piece(whole.data() + i, std::min<std::size_t>(4096, whole.size() - i));
      vossel::Step s;
      do {
        s = d.update(piece, room);
        piece = piece.subspan(s.read);
        take(s);
      } while (s.state == vossel::State::needs_room);
    }
    for (vossel::Step s; (s = d.finish(room), take(s), s.state == vossel::State::needs_room);) {
    }
  };
  stream();
  auto t8 = std::chrono::steady_clock::now();
  stream();
  auto t9 = std::chrono::steady_clock::now();
  auto us = [](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
  std::printf("%zu pieces of 4 KiB: codec %.1f us each, free function %.1f us each\n", pieces.size(),
              us(t0, t1) / pieces.size(), us(t1, t2) / pieces.size());
  std::printf("whole %zu bytes: compress %.1f MB/s, decompress %.1f MB/s, ok=%d\n", data.size(),
              data.size() / us(t3, t4), data.size() / us(t4, t5), back == data);
  const bool streamed_ok = same && streamed == back.size() && d.status() == vossel::Status::ok;
  std::printf("decompress again: whole buffer on a kept Codec %.1f MB/s, a Decompressor fed 4 KiB "
              "pieces into 64 KiB of room %.1f MB/s (%.0f%% of the whole-buffer time), ok=%d\n",
              static_cast<double>(data.size()) / us(t6, t7), static_cast<double>(data.size()) / us(t8, t9),
              100 * us(t8, t9) / us(t6, t7),
              streamed_ok && again == data);
  // Threads, in memory so that no file system bounds the speed: each count
  // compresses the whole file and decodes both its own stream and the
  // one-thread stream. The parallel layout must be one set of bytes
  // whatever the count.
  std::vector<std::uint8_t> layout;
  bool threads_ok = true;
  for (const unsigned t : {1u, 2u, 4u, 8u, 0u}) {
    vossel::Settings s;
    s.threads = t;
    std::vector<std::uint8_t> packed, plain, plain_one;
    const auto c0 = std::chrono::steady_clock::now();
    vossel::compress(data, packed, s);
    const auto c1 = std::chrono::steady_clock::now();
    vossel::decompress(packed, plain, s);
    const auto c2 = std::chrono::steady_clock::now();
    vossel::decompress(whole, plain_one, s);
    const auto c3 = std::chrono::steady_clock::now();
    bool ok = plain == data && plain_one == data;
    if (t != 1) {
      if (layout.empty()) layout = packed;
      ok = ok && packed == layout;
    }
    threads_ok = threads_ok && ok;
    const double mb = static_cast<double>(data.size());
    std::printf("threads=%u: compress %.1f MB/s (%zu bytes, %.4f x the one-thread stream), decompress "
                "%.1f MB/s, decompress the one-thread stream %.1f MB/s, ok=%d\n",
                t, mb / us(c0, c1), packed.size(), static_cast<double>(packed.size()) / static_cast<double>(whole.size()),
                mb / us(c1, c2), mb / us(c2, c3), ok);
  }
  return out == 0 || back != data || !streamed_ok || again != data || !threads_ok;
}
