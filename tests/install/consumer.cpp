// A one-file program on an installed (or add_subdirectory'd) vossel: it
// builds only if both headers are where the build flags say, links only if
// the library exports what the header declares, and checks that the
// library it runs with is the version its header announced.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vossel/version.h>
#include <vossel/vossel.h>

int main() {
  const std::string expected = std::to_string(VOSSEL_VERSION_MAJOR) + "." +
                               std::to_string(VOSSEL_VERSION_MINOR);
  if (expected != VOSSEL_VERSION_STRING || std::strcmp(vossel::version(), VOSSEL_VERSION_STRING) != 0) {
    std::fprintf(stderr, "consumer: header says %s (%s), library says %s\n", VOSSEL_VERSION_STRING,
                 expected.c_str(), vossel::version());
    return 1;
  }
  const char text[] = "abababababababab abababababababab abababababababab";
  const std::vector<std::uint8_t> plain(text, text + sizeof text - 1);
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> unpacked;
  const vossel::Result c = vossel::compress(plain, packed);
  const vossel::Result d = vossel::decompress(packed, unpacked);
  if (!c.complete() || !d.complete() || unpacked != plain || packed.size() >= plain.size()) {
    std::fprintf(stderr, "consumer: round trip failed (%s, %s)\n", vossel::describe(c.status),
                 vossel::describe(d.status));
    return 1;
  }
  std::printf("consumer: vossel %s, %zu bytes to %zu and back\n", vossel::version(), plain.size(),
              packed.size());
  return 0;
}
