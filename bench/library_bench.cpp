// Per-call cost of the library: many 4 KiB buffers compressed through one
// reused Codec and through the free functions (a Codec each), and one
// whole file each way. Build it against an installed vossel:
//
//   c++ -O2 -std=c++20 bench/library_bench.cpp $(pkg-config --cflags --libs vossel)
//   ./a.out FILE
#include <vossel/vossel.h>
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
  auto us = [](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
  std::printf("%zu pieces of 4 KiB: codec %.1f us each, free function %.1f us each\n", pieces.size(),
              us(t0, t1) / pieces.size(), us(t1, t2) / pieces.size());
  std::printf("whole %zu bytes: compress %.1f MB/s, decompress %.1f MB/s, ok=%d\n", data.size(),
              data.size() / us(t3, t4), data.size() / us(t4, t5), back == data);
  return out == 0 || back != data;
}
