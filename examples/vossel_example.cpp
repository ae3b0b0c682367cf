// A small program on the vossel library.
//
//   vossel_example pack IN OUT      compress file IN into file OUT
//   vossel_example unpack IN OUT    decompress file IN into file OUT
//   vossel_example                  compress and decompress a text in memory
//
// Exit code 0 on success, 1 on a usage or file error, 2 when the
// conversion failed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <vossel/vossel.h>

namespace {

// What a caller may do with each outcome.
int report(const char* what, const vossel::Result& r) {
  switch (r.status) {
    case vossel::Status::ok:
      std::printf("%s: %llu bytes in, %llu bytes out\n", what,
                  static_cast<unsigned long long>(r.bytes_in),
                  static_cast<unsigned long long>(r.bytes_out));
      return 0;
    case vossel::Status::no_savings:
      // The stream is complete and correct, only larger than the input.
      std::printf("%s: %llu bytes in, %llu bytes out (larger)\n", what,
                  static_cast<unsigned long long>(r.bytes_in),
                  static_cast<unsigned long long>(r.bytes_out));
      return 0;
    case vossel::Status::not_compressed:
    case vossel::Status::too_many_bits:
    case vossel::Status::bad_token:
    case vossel::Status::truncated:  // OUT holds what came before the damage
      std::fprintf(stderr, "%s: the input is not a usable stream: %s\n", what,
                   vossel::describe(r.status));
      return 2;
    case vossel::Status::no_memory:
    case vossel::Status::read_error:
    case vossel::Status::write_error:
    case vossel::Status::bad_settings:
      break;
  }
  std::fprintf(stderr, "%s: %s\n", what, vossel::describe(r.status));
  return 2;
}

int convert_file(bool pack, const char* in_name, const char* out_name) {
  std::FILE* in = std::fopen(in_name, "rb");
  if (in == nullptr) {
    std::perror(in_name);
    return 1;
  }
  std::FILE* out = std::fopen(out_name, "wb");
  if (out == nullptr) {
    std::perror(out_name);
    std::fclose(in);
    return 1;
  }
  vossel::FileSource source(in);
  vossel::FileSink sink(out);
  vossel::Result r = pack ? vossel::compress(source, sink) : vossel::decompress(source, sink);
  std::fclose(in);
  // Buffered bytes reach the file only here, so a failing close is a
  // failed write.
  if (std::fclose(out) != 0 && r.complete()) r.status = vossel::Status::write_error;
  return report(pack ? "pack" : "unpack", r);
}

int in_memory() {
  const char* text =
      "It was the best of times, it was the worst of times, it was the age of wisdom, "
      "it was the age of foolishness, it was the epoch of belief, it was the epoch of "
      "incredulity, it was the season of Light, it was the season of Darkness.";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const std::span<const std::uint8_t> plain(bytes, std::strlen(text));

  // One Codec for both conversions keeps its tables in between.
  vossel::Codec codec;
  std::vector<std::uint8_t> packed;
  vossel::Settings settings;
  settings.maxbits = 12;
  if (int rc = report("compress", codec.compress(plain, packed, settings))) return rc;

  std::vector<std::uint8_t> unpacked;
  const vossel::Result r = codec.decompress(packed, unpacked);
  if (int rc = report("decompress", r)) return rc;
  std::printf("header: maxbits %d, block mode %s\n", r.settings.maxbits,
              r.settings.block_mode ? "on" : "off");
  if (!std::equal(plain.begin(), plain.end(), unpacked.begin(), unpacked.end())) {
    std::fprintf(stderr, "round trip differs\n");
    return 2;
  }
  std::printf("round trip ok (vossel %s)\n", vossel::version());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return in_memory();
  if (argc == 4) {
    const std::string_view mode = argv[1];
    if (mode == "pack" || mode == "unpack") return convert_file(mode == "pack", argv[2], argv[3]);
  }
  std::fprintf(stderr, "usage: vossel_example [pack|unpack IN OUT]\n");
  return 1;
}
