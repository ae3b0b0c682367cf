/* The C interface, from C: round trips in one call and in pieces, also
 * of the corpus's files, the command's bytes, every status, the bound,
 * checkpoints and the scanner, and handles reset and reused.
 *
 *   capi_tests COMMAND WORK_DIR [CORPUS_DIR]
 *
 * COMMAND is the vossel command whose bytes the library's must equal,
 * WORK_DIR a folder for its files, CORPUS_DIR a folder of real files (in
 * folders of their own): without it those round trips are skipped, and the
 * program says so. Needs only the installed headers and library: the
 * install test builds it with the C compiler against each installed kind. */
#define _POSIX_C_SOURCE 200809L /* opendir, stat, WEXITSTATUS */

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <vossel/version.h>
#include <vossel/vossel_c.h>

static int failures = 0;
static const char* command_path;
static const char* work_dir;
static const char* corpus_dir;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

typedef struct {
  uint8_t* data;
  size_t size;
} buffer;

static uint64_t rng_state = 88172645463325252ull;
static uint32_t next_random(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return (uint32_t)(rng_state >> 32);
}

static buffer make(size_t size) {
  buffer b;
  b.data = malloc(size ? size : 1);
  b.size = size;
  if (b.data == NULL) abort();
  return b;
}

/* Words from a small vocabulary with numbers: compresses well, fills the
 * tables, and makes clear codes in block mode. */
static buffer text_like(size_t size) {
  static const char* words[] = {"the ", "stream ", "of ", "codes ", "table ", "clear ",
                                "block ", "vossel ", "\n", "data, ", "group ", "width "};
  buffer b = make(size);
  size_t i = 0;
  while (i < size) {
    char piece[32];
    const uint32_t r = next_random();
    int n = r % 5 == 0 ? snprintf(piece, sizeof piece, "%u ", r % 100000u)
                       : snprintf(piece, sizeof piece, "%s", words[r % 12u]);
    for (int k = 0; k < n && i < size; ++k) b.data[i++] = (uint8_t)piece[k];
  }
  return b;
}

static buffer random_bytes(size_t size) {
  buffer b = make(size);
  for (size_t i = 0; i < size; ++i) b.data[i] = (uint8_t)next_random();
  return b;
}

static vossel_settings settings_of(int maxbits, int block_mode, int header) {
  vossel_settings s;
  vossel_settings_init(&s);
  s.maxbits = maxbits;
  s.block_mode = block_mode;
  s.header = header;
  return s;
}

static buffer compress_all(const vossel_settings* s, buffer in) {
  buffer out = make(vossel_compress_bound(in.size, s));
  const int st = vossel_compress(s, in.data, in.size, out.data, out.size, &out.size);
  CHECK(st == VOSSEL_OK || st == VOSSEL_NO_SAVINGS);
  return out;
}

static int same(buffer a, buffer b) {
  return a.size == b.size && (a.size == 0 || memcmp(a.data, b.data, a.size) == 0);
}

/* Pushes `in` through the compressor `c` or the decompressor `d` in pieces
 * of `piece` bytes, with output room of `room` bytes each call (0: cycling
 * through odd sizes); returns the output and the final status in *status. */
static buffer push_rooms(vossel_compressor* c, vossel_decompressor* d, buffer in, size_t piece,
                         size_t room_size, int* status) {
  static const size_t rooms[] = {1, 3, 7, 61, 509, 4093};
  size_t capacity = 1 << 16, size = 0, turn = 0, at = 0;
  uint8_t* out = malloc(capacity);
  int state = VOSSEL_NEEDS_INPUT;
  for (int finishing = 0; state != VOSSEL_FINISHED && state != VOSSEL_FAILED;) {
    const size_t room = room_size ? room_size : rooms[turn++ % 6];
    while (out != NULL && size + room > capacity) out = realloc(out, capacity *= 2);
    if (out == NULL) abort();
    size_t n = in.size - at < piece ? in.size - at : piece, used = 0, written = 0;
    if (!finishing) {
      state = c ? vossel_compressor_update(c, in.data + at, n, &used, out + size, room, &written)
                : vossel_decompressor_update(d, in.data + at, n, &used, out + size, room, &written);
      at += used;
      if (state == VOSSEL_NEEDS_INPUT && at == in.size) finishing = 1;
    } else {
      state = c ? vossel_compressor_finish(c, out + size, room, &written)
                : vossel_decompressor_finish(d, out + size, room, &written);
    }
    CHECK(written <= room && used <= n);
    size += written;
  }
  *status = c ? vossel_compressor_status(c) : vossel_decompressor_status(d);
  buffer b = {out, size};
  return b;
}

static buffer push(vossel_compressor* c, vossel_decompressor* d, buffer in, size_t piece,
                   int* status) {
  return push_rooms(c, d, in, piece, 0, status);
}

static buffer read_file(const char* path) {
  buffer b = {NULL, 0};
  FILE* f = fopen(path, "rb");
  CHECK(f != NULL);
  if (f == NULL) return make(0);
  size_t capacity = 1 << 16, n;
  b = make(capacity);
  b.size = 0;
  while ((n = fread(b.data + b.size, 1, capacity - b.size, f)) > 0) {
    b.size += n;
    if (b.size == capacity) {
      b.data = realloc(b.data, capacity *= 2);
      if (b.data == NULL) abort();
    }
  }
  CHECK(!ferror(f));
  fclose(f);
  return b;
}

/* What the command writes for `in` with these options, as a filter. */
static buffer command_output(buffer in, const char* options) {
  char plain_path[1024], packed_path[1024], command[4096];
  snprintf(plain_path, sizeof plain_path, "%s/plain", work_dir);
  snprintf(packed_path, sizeof packed_path, "%s/packed.Z", work_dir);
  FILE* f = fopen(plain_path, "wb");
  CHECK(f != NULL && fwrite(in.data, 1, in.size, f) == in.size && fclose(f) == 0);
  snprintf(command, sizeof command, "'%s' -c %s < '%s' > '%s'", command_path, options, plain_path,
           packed_path);
  /* 9: complete, but larger than the input. */
  const int rc = system(command);
  CHECK(rc != -1 && WIFEXITED(rc) && (WEXITSTATUS(rc) == 0 || WEXITSTATUS(rc) == 9));
  buffer out = read_file(packed_path);
  CHECK((rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 9) == (in.size > 0 && out.size > in.size));
  return out;
}

static void test_known_stream_and_the_commands_bytes(void) {
  static const uint8_t abc_stream[] = {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01};
  uint8_t out[64];
  size_t n = 0;
  CHECK(vossel_compress(NULL, (const uint8_t*)"abc", 3, out, sizeof out, &n) == VOSSEL_NO_SAVINGS);
  CHECK(n == sizeof abc_stream && memcmp(out, abc_stream, n) == 0);
  CHECK(vossel_decompress(NULL, abc_stream, sizeof abc_stream, out, sizeof out, &n) == VOSSEL_OK);
  CHECK(n == 3 && memcmp(out, "abc", 3) == 0);

  /* The command writes the same bytes for the same settings. */
  static const struct {
    int maxbits, block_mode, header;
    const char* options;
  } cases[] = {{16, 1, 1, ""}, {12, 1, 1, "-b12"}, {13, 0, 1, "-b13 -C"}, {14, 1, 0, "-b14 -n"}};
  buffer text = text_like(300000);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    buffer expected = command_output(text, cases[i].options);
    vossel_settings s = settings_of(cases[i].maxbits, cases[i].block_mode, cases[i].header);
    buffer packed = compress_all(&s, text);
    CHECK(same(packed, expected));
    free(expected.data);
    free(packed.data);
  }
  free(text.data);
}

static void test_round_trips(void) {
  buffer inputs[] = {text_like(70000), random_bytes(20000), make(0), text_like(1)};
  for (size_t k = 0; k < sizeof inputs / sizeof inputs[0]; ++k) {
    for (int maxbits = 12; maxbits <= 16; ++maxbits) {
      for (int mode = 0; mode < 4; ++mode) {
        vossel_settings s = settings_of(maxbits, mode & 1, mode >> 1);
        buffer packed = compress_all(&s, inputs[k]);
        buffer back = make(inputs[k].size);
        CHECK(vossel_decompress(&s, packed.data, packed.size, back.data, back.size, &back.size) ==
              VOSSEL_OK);
        CHECK(same(back, inputs[k]));
        free(packed.data);
        free(back.data);
      }
    }
  }
  for (size_t k = 0; k < sizeof inputs / sizeof inputs[0]; ++k) free(inputs[k].data);
}

/* Compresses `in` through `c` and the stream back through `d` (both reset
 * to the settings they were made with), with input in pieces of `piece`
 * bytes and output rooms of `room` (0: cycling): the stream is `expected`,
 * the status says whether it saved anything, and the counts and the
 * bytes back agree. */
static void round_trip_in_pieces(vossel_compressor* c, vossel_decompressor* d, buffer in,
                                 buffer expected, size_t piece, size_t room) {
  const int before = failures;
  int status = -1;
  vossel_compressor_reset(c, NULL);
  buffer packed = push_rooms(c, NULL, in, piece, room, &status);
  CHECK(status == (packed.size > in.size ? VOSSEL_NO_SAVINGS : VOSSEL_OK));
  CHECK(same(packed, expected));
  CHECK(vossel_compressor_bytes_in(c) == in.size);
  CHECK(vossel_compressor_bytes_out(c) == packed.size);
  vossel_decompressor_reset(d, NULL);
  buffer back = push_rooms(NULL, d, packed, piece, room, &status);
  CHECK(status == VOSSEL_OK && same(back, in));
  CHECK(vossel_decompressor_bytes_in(d) == packed.size);
  CHECK(vossel_decompressor_bytes_out(d) == in.size);
  if (failures != before) fprintf(stderr, "  (pieces of %zu, rooms of %zu)\n", piece, room);
  free(packed.data);
  free(back.data);
}

/* Pieces of every size from 1 byte to 1 KiB, then a step of 61 bytes to
 * 4 KiB and the whole input, with output rooms of the same size or of odd
 * sizes in turn, on handles reused by reset: the same bytes as one call,
 * and back. */
static void test_pieces(void) {
  buffer inputs[] = {text_like(9000), random_bytes(5000)};
  vossel_settings s = settings_of(12, 1, 1);
  vossel_compressor* c = vossel_compressor_create(&s);
  vossel_decompressor* d = vossel_decompressor_create(NULL);
  CHECK(c != NULL && d != NULL);
  for (size_t k = 0; k < 2; ++k) {
    buffer expected = compress_all(&s, inputs[k]);
    for (size_t piece = 1; piece <= 4096; piece += piece < 1024 ? 1 : 61) {
      round_trip_in_pieces(c, d, inputs[k], expected, piece, piece);
      round_trip_in_pieces(c, d, inputs[k], expected, piece, 0);
    }
    round_trip_in_pieces(c, d, inputs[k], expected, inputs[k].size, inputs[k].size);
    free(expected.data);
  }
  vossel_compressor_free(c);
  vossel_decompressor_free(d);
  free(inputs[0].data);
  free(inputs[1].data);
}

/* The corpus's files, CORPUS_DIR/<folder>/<file>. */
enum { most_corpus_files = 200 };
typedef struct {
  char path[1024];
  off_t size;
} corpus_file;

static int smaller(const void* a, const void* b) {
  const off_t x = ((const corpus_file*)a)->size, y = ((const corpus_file*)b)->size;
  return x < y ? -1 : x > y;
}

static size_t list_corpus(corpus_file* files) {
  size_t n = 0;
  DIR* top = opendir(corpus_dir);
  if (top == NULL) return 0;
  for (struct dirent* group; (group = readdir(top)) != NULL;) {
    if (group->d_name[0] == '.') continue;
    char folder[512];
    snprintf(folder, sizeof folder, "%s/%s", corpus_dir, group->d_name);
    DIR* inside = opendir(folder);
    if (inside == NULL) continue;
    for (struct dirent* e; (e = readdir(inside)) != NULL && n < most_corpus_files;) {
      struct stat st;
      snprintf(files[n].path, sizeof files[n].path, "%s/%s", folder, e->d_name);
      if (e->d_name[0] != '.' && stat(files[n].path, &st) == 0 && S_ISREG(st.st_mode))
        files[n++].size = st.st_size;
    }
    closedir(inside);
  }
  closedir(top);
  qsort(files, n, sizeof files[0], smaller);
  return n;
}

/* Every corpus file: the command's bytes, back in one call, and in pieces
 * (input and output room of the same size): the three smallest files in
 * every size from 1 byte to 128, every file in a few sizes from 1 byte to
 * 1 MiB. */
static void test_corpus(void) {
  static corpus_file files[most_corpus_files];
  const size_t n = corpus_dir ? list_corpus(files) : 0;
  if (n == 0) {
    printf("capi: no corpus folder%s%s; its round trips skipped\n", corpus_dir ? " in " : " given",
           corpus_dir ? corpus_dir : "");
    return;
  }
  static const size_t sizes[] = {1, 2, 3, 61, 4093, 65536, 1 << 20};
  vossel_compressor* c = vossel_compressor_create(NULL);
  vossel_decompressor* d = vossel_decompressor_create(NULL);
  for (size_t i = 0; i < n; ++i) {
    const int before = failures;
    buffer plain = read_file(files[i].path);
    buffer packed = compress_all(NULL, plain);
    buffer expected = command_output(plain, "");
    CHECK(same(packed, expected));
    buffer back = make(plain.size);
    CHECK(vossel_decompress(NULL, packed.data, packed.size, back.data, back.size, &back.size) ==
          VOSSEL_OK);
    CHECK(same(back, plain));
    for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k)
      round_trip_in_pieces(c, d, plain, packed, sizes[k], sizes[k]);
    for (size_t piece = 4; i < 3 && piece <= 128; ++piece)
      round_trip_in_pieces(c, d, plain, packed, piece, piece);
    if (failures != before) fprintf(stderr, "  (%s)\n", files[i].path);
    free(back.data);
    free(expected.data);
    free(packed.data);
    free(plain.data);
  }
  vossel_compressor_free(c);
  vossel_decompressor_free(d);
  printf("capi: %zu corpus files of %s round-tripped\n", n, corpus_dir);
}

static void test_statuses(void) {
  static const uint8_t abc[] = {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01};
  static const uint8_t bad_code[] = {0x1F, 0x9D, 0x90, 0x61, 0xFE, 0x03}; /* 'a', then 511 */
  static const uint8_t too_many[] = {0x1F, 0x9D, 0x91, 0x61, 0x00};
  static const struct {
    const uint8_t* data;
    size_t size;
    int status;
    size_t out;
  } cases[] = {
      {bad_code, sizeof bad_code, VOSSEL_BAD_TOKEN, 1},
      {abc, sizeof abc - 1, VOSSEL_TRUNCATED, 2},
      {(const uint8_t*)"plain text", 10, VOSSEL_NOT_COMPRESSED, 0},
      {abc, 1, VOSSEL_NOT_COMPRESSED, 0},
      {too_many, sizeof too_many, VOSSEL_TOO_MANY_BITS, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    uint8_t out[16];
    size_t n = 99;
    CHECK(vossel_decompress(NULL, cases[i].data, cases[i].size, out, sizeof out, &n) ==
          cases[i].status);
    CHECK(n == cases[i].out && memcmp(out, "abc", n) == 0);
    /* The push object fails the same way, after the same output, in
     * pieces of any size; so does the scanner, at the same bytes_out. */
    vossel_decompressor* d = vossel_decompressor_create(NULL);
    buffer in = {(uint8_t*)cases[i].data, cases[i].size};
    for (size_t piece = 1; piece <= cases[i].size; ++piece) {
      int status = -1;
      vossel_decompressor_reset(d, NULL);
      buffer back = push_rooms(NULL, d, in, piece, piece, &status);
      CHECK(status == cases[i].status && back.size == cases[i].out);
      CHECK(vossel_decompressor_state(d) == VOSSEL_FAILED);
      free(back.data);
    }
    vossel_decompressor_free(d);
    vossel_scanner* sc = vossel_scanner_create(NULL);
    for (size_t at = 0; at < cases[i].size; ++at) vossel_scanner_update(sc, cases[i].data + at, 1);
    CHECK(vossel_scanner_finish(sc) == cases[i].status);
    CHECK(vossel_scanner_status(sc) == cases[i].status && vossel_scanner_bytes_out(sc) == cases[i].out);
    vossel_scanner_free(sc);
  }

  /* Settings out of range, and a settings struct too small. */
  uint8_t out[64];
  size_t n = 99;
  vossel_settings s = settings_of(11, 1, 1);
  CHECK(vossel_compress(&s, abc, 3, out, sizeof out, &n) == VOSSEL_BAD_SETTINGS && n == 0);
  s = settings_of(17, 1, 0);
  CHECK(vossel_decompress(&s, abc, sizeof abc, out, sizeof out, &n) == VOSSEL_BAD_SETTINGS);
  /* The same out of range through the handles. */
  {
    vossel_settings low = settings_of(11, 1, 1);
    vossel_compressor* c = vossel_compressor_create(&low);
    vossel_decompressor* d = vossel_decompressor_create(&s);
    vossel_scanner* sc = vossel_scanner_create(&s);
    CHECK(c != NULL && d != NULL && sc != NULL);
    CHECK(vossel_compressor_update(c, abc, 3, NULL, out, sizeof out, NULL) == VOSSEL_FAILED);
    CHECK(vossel_compressor_status(c) == VOSSEL_BAD_SETTINGS);
    CHECK(vossel_decompressor_update(d, abc + 3, 4, NULL, out, sizeof out, NULL) == VOSSEL_FAILED);
    CHECK(vossel_decompressor_status(d) == VOSSEL_BAD_SETTINGS);
    CHECK(vossel_scanner_update(sc, abc + 3, 4) == VOSSEL_BAD_SETTINGS);
    CHECK(vossel_scanner_finish(sc) == VOSSEL_BAD_SETTINGS);
    vossel_compressor_free(c);
    vossel_decompressor_free(d);
    vossel_scanner_free(sc);
  }
  s = settings_of(16, 1, 1);
  s.size = sizeof s - 1;
  CHECK(vossel_compress(&s, abc, 3, out, sizeof out, &n) == VOSSEL_BAD_SETTINGS);
  CHECK(vossel_decompress(&s, abc, sizeof abc, out, sizeof out, &n) == VOSSEL_BAD_SETTINGS);
  vossel_compressor* c = vossel_compressor_create(&s);
  size_t used = 9;
  CHECK(vossel_compressor_update(c, abc, 3, &used, out, sizeof out, &n) == VOSSEL_FAILED);
  CHECK(used == 0 && n == 0 && vossel_compressor_status(c) == VOSSEL_BAD_SETTINGS);
  CHECK(vossel_compressor_reserve(c) == VOSSEL_BAD_SETTINGS);
  vossel_compressor_reset(c, NULL); /* still the refused settings */
  CHECK(vossel_compressor_finish(c, out, sizeof out, &n) == VOSSEL_FAILED);
  s.size = sizeof s;
  vossel_compressor_reset(c, &s);
  CHECK(vossel_compressor_reserve(c) == VOSSEL_OK);
  vossel_compressor_free(c);
  vossel_scanner* sc = vossel_scanner_create(&(vossel_settings){.size = 4});
  CHECK(vossel_scanner_update(sc, abc, sizeof abc) == VOSSEL_BAD_SETTINGS);
  vossel_scanner_free(sc);

  /* Output too small: what fits is written and said; a larger buffer then
   * takes the whole, in both directions. */
  buffer text = text_like(5000);
  buffer packed = compress_all(NULL, text);
  for (size_t capacity = 0; capacity < packed.size; capacity += 397) {
    buffer part = make(capacity);
    CHECK(vossel_compress(NULL, text.data, text.size, part.data, capacity, &n) ==
          VOSSEL_OUTPUT_TOO_SMALL);
    CHECK(n == capacity && memcmp(part.data, packed.data, n) == 0);
    free(part.data);
  }
  buffer back = make(text.size - 1);
  CHECK(vossel_decompress(NULL, packed.data, packed.size, back.data, back.size, &n) ==
        VOSSEL_OUTPUT_TOO_SMALL);
  CHECK(n == back.size && memcmp(back.data, text.data, n) == 0);
  free(back.data);
  back = make(text.size);
  CHECK(vossel_decompress(NULL, packed.data, packed.size, back.data, back.size, &n) == VOSSEL_OK);
  CHECK(n == text.size && memcmp(back.data, text.data, n) == 0);
  free(back.data);
  free(packed.data);
  free(text.data);

  /* Every status has its own words; an unknown one has some. */
  for (int a = VOSSEL_OK; a <= VOSSEL_OUTPUT_TOO_SMALL; ++a)
    for (int b = a + 1; b <= VOSSEL_OUTPUT_TOO_SMALL + 1; ++b)
      CHECK(strcmp(vossel_status_text(a), vossel_status_text(b)) != 0);
  CHECK(vossel_status_text(-1) != NULL && strcmp(vossel_status_text(-1), vossel_status_text(99)) == 0);
  CHECK(strcmp(vossel_version(), VOSSEL_VERSION_STRING) == 0);
}

/* Incompressible data at every maxbits, with and without block mode, fits
 * the bound exactly given, also on several threads. */
static void test_bound(void) {
  static const size_t sizes[] = {0, 1, 2, 7, 255, 4096, 70000, 300000};
  for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
    buffer in = random_bytes(sizes[k]);
    for (int maxbits = 12; maxbits <= 16; ++maxbits) {
      for (int block_mode = 0; block_mode <= 1; ++block_mode) {
        vossel_settings s = settings_of(maxbits, block_mode, 1);
        buffer out = make(vossel_compress_bound(in.size, &s));
        size_t n = 0;
        const int st = vossel_compress(&s, in.data, in.size, out.data, out.size, &n);
        CHECK(st == (sizes[k] == 0 ? VOSSEL_OK : VOSSEL_NO_SAVINGS));
        CHECK(n <= out.size);
        free(out.data);
      }
    }
    free(in.data);
  }
  buffer in = random_bytes(3u << 20);
  vossel_settings s = settings_of(16, 1, 1);
  s.threads = 3;
  buffer out = make(vossel_compress_bound(in.size, &s));
  CHECK(vossel_compress(&s, in.data, in.size, out.data, out.size, &out.size) == VOSSEL_NO_SAVINGS);
  free(out.data);
  free(in.data);
  CHECK(vossel_compress_bound(SIZE_MAX / 2, NULL) == SIZE_MAX);
}

static size_t take_all(vossel_decompressor* d, vossel_scanner* sc, vossel_checkpoint* out,
                       size_t capacity) {
  size_t n = 0, got;
  do {
    const size_t room = capacity - n < 3 ? capacity - n : 3; /* three at a time */
    got = d ? vossel_decompressor_take_checkpoints(d, out + n, room)
            : vossel_scanner_take_checkpoints(sc, out + n, room);
    n += got;
  } while (got == 3);
  return n;
}

/* A decompressor's checkpoints, the scanner's and decoding from one. */
static void test_checkpoints_and_scanner(void) {
  buffer text = text_like(400000);
  vossel_settings s = settings_of(12, 1, 1);
  buffer packed = compress_all(&s, text);
  enum { most = 1000 };
  vossel_checkpoint from_d[most], from_s[most];

  for (int damaged = 0; damaged <= 1; ++damaged) {
    buffer in = packed;
    if (damaged) in.size = packed.size * 2 / 3; /* cut in the middle */
    vossel_decompressor* d = vossel_decompressor_create(NULL);
    vossel_decompressor_keep_checkpoints(d, 1);
    int status = -1;
    buffer back = push(NULL, d, in, 777, &status);
    const size_t nd = take_all(d, NULL, from_d, most);

    vossel_scanner* sc = vossel_scanner_create(NULL);
    for (size_t at = 0; at < in.size; at += 1000)
      vossel_scanner_update(sc, in.data + at, in.size - at < 1000 ? in.size - at : 1000);
    CHECK(vossel_scanner_finish(sc) == status && vossel_scanner_status(sc) == status);
    CHECK(vossel_scanner_bytes_out(sc) == back.size && vossel_scanner_bytes_in(sc) == in.size);
    const size_t ns = take_all(NULL, sc, from_s, most);
    CHECK(nd > 5 && nd == ns);
    for (size_t i = 0; i < nd && i < ns; ++i)
      CHECK(from_d[i].bytes_in == from_s[i].bytes_in && from_d[i].bytes_out == from_s[i].bytes_out);
    vossel_settings got;
    vossel_settings_init(&got);
    CHECK(vossel_scanner_stream_settings(sc, &got) == 1 && got.maxbits == 12 && got.block_mode);
    vossel_scanner_free(sc);

    /* From the middle checkpoint on, as a stream without header. */
    const vossel_checkpoint at = from_d[nd / 2];
    vossel_settings raw = settings_of(12, 1, 0);
    buffer tail = make(back.size);
    CHECK(vossel_decompress(&raw, in.data + at.bytes_in, in.size - (size_t)at.bytes_in, tail.data,
                            tail.size, &tail.size) == status);
    CHECK(tail.size == back.size - at.bytes_out &&
          memcmp(tail.data, back.data + at.bytes_out, tail.size) == 0);
    free(tail.data);
    free(back.data);
    CHECK(status == (damaged ? VOSSEL_TRUNCATED : VOSSEL_OK));

    /* reset forgets the checkpoints not taken and keeps the choice. */
    vossel_decompressor_reset(d, NULL);
    back = push(NULL, d, in, 1 << 16, &status);
    CHECK(vossel_decompressor_take_checkpoints(d, from_s, 1) == 1);
    vossel_decompressor_reset(d, NULL);
    CHECK(vossel_decompressor_take_checkpoints(d, from_s, most) == 0);
    free(back.data);
    vossel_decompressor_free(d);
  }
  free(packed.data);
  free(text.data);
}

/* A handle reset with other settings and reused, also after a failure;
 * the stream's settings as read from the header. */
static void test_reset_and_reuse(void) {
  buffer text = text_like(30000);
  vossel_settings a = settings_of(13, 0, 1), b = settings_of(15, 1, 0);
  buffer expect_a = compress_all(&a, text), expect_b = compress_all(&b, text);
  vossel_compressor* c = vossel_compressor_create(&a);
  int status;
  buffer got = push(c, NULL, text, 5000, &status);
  CHECK(same(got, expect_a));
  free(got.data);
  vossel_compressor_reset(c, &b);
  got = push(c, NULL, text, 3333, &status);
  CHECK(same(got, expect_b));
  free(got.data);
  vossel_compressor_reset(c, NULL);
  got = push(c, NULL, text, 100000, &status);
  CHECK(same(got, expect_b));
  free(got.data);
  vossel_compressor_free(c);

  vossel_decompressor* d = vossel_decompressor_create(NULL);
  vossel_settings seen;
  vossel_settings_init(&seen);
  CHECK(vossel_decompressor_stream_settings(d, &seen) == 0);
  buffer junk = {(uint8_t*)"not a stream", 12};
  got = push(NULL, d, junk, 4, &status);
  CHECK(status == VOSSEL_NOT_COMPRESSED);
  free(got.data);
  vossel_decompressor_reset(d, NULL);
  got = push(NULL, d, expect_a, 100, &status);
  CHECK(status == VOSSEL_OK && same(got, text));
  CHECK(vossel_decompressor_stream_settings(d, &seen) == 1);
  CHECK(seen.maxbits == 13 && seen.block_mode == 0 && seen.header == 1);
  free(got.data);
  vossel_decompressor_reset(d, &b);
  got = push(NULL, d, expect_b, 100, &status);
  CHECK(status == VOSSEL_OK && same(got, text));
  free(got.data);
  vossel_decompressor_free(d);
  vossel_compressor_free(NULL);
  vossel_decompressor_free(NULL);
  vossel_scanner_free(NULL);
  free(expect_a.data);
  free(expect_b.data);
  free(text.data);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s COMMAND WORK_DIR [CORPUS_DIR]\n", argv[0]);
    return 2;
  }
  command_path = argv[1];
  work_dir = argv[2];
  corpus_dir = argc > 3 ? argv[3] : NULL;
  test_known_stream_and_the_commands_bytes();
  test_round_trips();
  test_pieces();
  test_corpus();
  test_statuses();
  test_bound();
  test_checkpoints_and_scanner();
  test_reset_and_reuse();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  puts("all checks passed");
  return 0;
}
