/* vossel for C: the library's whole-buffer conversions, push objects,
 * checkpoints and scanner behind opaque handles, with plain types only.
 * C99 or later, and C++. Link the same library as the C++ API, with the
 * C compiler too: a static library needs the C++ runtime beside it, which
 * `pkg-config --static --libs vossel` and the CMake package add. In a
 * shared library these functions have the symbol version VOSSEL_C_4.
 *
 *   vossel_settings s;
 *   vossel_settings_init(&s);               // maxbits 16, block mode, header
 *   size_t cap = vossel_compress_bound(n, &s), used;
 *   uint8_t* out = malloc(cap);
 *   int st = vossel_compress(&s, data, n, out, cap, &used);
 *   if (st != VOSSEL_OK && st != VOSSEL_NO_SAVINGS) ... vossel_status_text(st)
 *
 * Nothing here throws or aborts: every failure is a status, and a create
 * that cannot have its memory returns NULL. The rules of the C++ API
 * (include/vossel/vossel.h) hold for each function of the same name: use a
 * handle from one thread at a time; different handles may be used at once.
 */
#ifndef VOSSEL_C_H
#define VOSSEL_C_H

#include <stddef.h>
#include <stdint.h>

/* VOSSEL_C_API marks what a shared build of the library exports. A
 * Windows program that links the DLL defines VOSSEL_SHARED (the CMake
 * package and pkg-config file do it). */
#if defined(_WIN32) && defined(VOSSEL_SHARED)
#if defined(VOSSEL_BUILDING)
#define VOSSEL_C_API __declspec(dllexport)
#else
#define VOSSEL_C_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VOSSEL_C_API __attribute__((visibility("default")))
#else
#define VOSSEL_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a conversion ended, as vossel::Status, with the same meanings and
 * fixed values; VOSSEL_OUTPUT_TOO_SMALL only from the one-call functions. */
enum vossel_status {
  VOSSEL_OK = 0,             /* done; the output is complete */
  VOSSEL_NO_SAVINGS = 1,     /* compressed, complete and valid, but larger than the input */
  VOSSEL_NO_MEMORY = 2,      /* the working memory could not be had */
  VOSSEL_READ_ERROR = 3,     /* (not from these functions: they read memory) */
  VOSSEL_WRITE_ERROR = 4,    /* (not from these functions: they write memory) */
  VOSSEL_BAD_TOKEN = 5,      /* an invalid code; the output before it is there */
  VOSSEL_NOT_COMPRESSED = 6, /* the data does not begin with the magic bytes */
  VOSSEL_TOO_MANY_BITS = 7,  /* the header asks for codes wider than 16 bits */
  VOSSEL_BAD_SETTINGS = 8,   /* maxbits out of range, or a settings size too small */
  VOSSEL_TRUNCATED = 9,      /* the data was cut short; the output before the cut is there */
  VOSSEL_OUTPUT_TOO_SMALL = 10 /* the output buffer is full and more is to come */
};

/* Where a piece-by-piece conversion stands after a call, as vossel::State. */
enum vossel_state {
  VOSSEL_NEEDS_INPUT = 0, /* all input taken and all output handed out */
  VOSSEL_NEEDS_ROOM = 1,  /* call again with room (and the input not taken) */
  VOSSEL_FINISHED = 2,    /* finish() is done and the output complete */
  VOSSEL_FAILED = 3       /* stopped: the handle's status says why */
};

/* A short English description of a status ("invalid code in the
 * compressed data"); never NULL, also for a value not listed above. */
VOSSEL_C_API const char* vossel_status_text(int status);

/* The version of the library the program runs with, such as "4.10". */
VOSSEL_C_API const char* vossel_version(void);

/* How a stream is written, or how a stream without header was written (as
 * vossel::Settings). `size` is sizeof the struct the caller knows; fields
 * may be added at the end in later versions, and the library reads only
 * those within `size` (later ones keep their defaults). Fill it with
 * vossel_settings_init() and change what you need. A NULL settings pointer
 * means the defaults. */
typedef struct vossel_settings {
  size_t size;      /* sizeof(vossel_settings); less than this one's is VOSSEL_BAD_SETTINGS */
  int maxbits;      /* the widest code: 12..16 to compress (default 16) */
  int block_mode;   /* nonzero: a clear code whenever the table is full (default 1) */
  int header;       /* nonzero: the three-byte header (default 1) */
  unsigned threads; /* 1 (default) one thread, 0 one for each core, N for N */
} vossel_settings;

VOSSEL_C_API void vossel_settings_init(vossel_settings* settings);

/* The most bytes vossel_compress() may write for `in_size` bytes of input
 * with these settings (NULL: the defaults); SIZE_MAX when that does not
 * fit in a size_t. */
VOSSEL_C_API size_t vossel_compress_bound(size_t in_size, const vossel_settings* settings);

/* One whole conversion from `in` into the caller's `out`. The status is
 * VOSSEL_OK or VOSSEL_NO_SAVINGS (compression) when the output is
 * complete; VOSSEL_OUTPUT_TOO_SMALL when `out_capacity` bytes were filled
 * and more were to come (grow the buffer and call again: a compression
 * buffer of vossel_compress_bound() bytes is always enough); otherwise the
 * failure. `*out_size` (which may be NULL) is the bytes written in every
 * case, for a damaged stream those decoded before the damage. */
VOSSEL_C_API int vossel_compress(const vossel_settings* settings, const uint8_t* in,
                                 size_t in_size, uint8_t* out, size_t out_capacity,
                                 size_t* out_size);
VOSSEL_C_API int vossel_decompress(const vossel_settings* settings, const uint8_t* in,
                                   size_t in_size, uint8_t* out, size_t out_capacity,
                                   size_t* out_size);

/* Push objects, as vossel::Compressor and vossel::Decompressor. update()
 * takes what it can of `in` (*in_used bytes from its front: give the rest
 * again) and writes *out_used bytes to the front of `out`; finish() says the
 * data has ended, and is called again while it returns VOSSEL_NEEDS_ROOM.
 * Both return a vossel_state; on VOSSEL_FAILED, ..._status() says why.
 * in_used and out_used may be NULL; in and out may be NULL with a size of
 * 0. reset() starts a new stream on the same memory, with new settings or
 * (NULL) those it had, whatever state the handle was in. free() takes
 * NULL too. */
typedef struct vossel_compressor vossel_compressor;

VOSSEL_C_API vossel_compressor* vossel_compressor_create(const vossel_settings* settings);
VOSSEL_C_API void vossel_compressor_free(vossel_compressor* c);
VOSSEL_C_API void vossel_compressor_reset(vossel_compressor* c, const vossel_settings* settings);
/* Gets the working memory now: VOSSEL_OK, VOSSEL_NO_MEMORY or VOSSEL_BAD_SETTINGS. */
VOSSEL_C_API int vossel_compressor_reserve(vossel_compressor* c);
VOSSEL_C_API int vossel_compressor_update(vossel_compressor* c, const uint8_t* in, size_t in_size,
                                          size_t* in_used, uint8_t* out, size_t out_capacity,
                                          size_t* out_used);
VOSSEL_C_API int vossel_compressor_finish(vossel_compressor* c, uint8_t* out, size_t out_capacity,
                                          size_t* out_used);
VOSSEL_C_API int vossel_compressor_state(const vossel_compressor* c);
VOSSEL_C_API int vossel_compressor_status(const vossel_compressor* c);
VOSSEL_C_API uint64_t vossel_compressor_bytes_in(const vossel_compressor* c);
VOSSEL_C_API uint64_t vossel_compressor_bytes_out(const vossel_compressor* c);

typedef struct vossel_decompressor vossel_decompressor;

VOSSEL_C_API vossel_decompressor* vossel_decompressor_create(const vossel_settings* settings);
VOSSEL_C_API void vossel_decompressor_free(vossel_decompressor* d);
VOSSEL_C_API void vossel_decompressor_reset(vossel_decompressor* d,
                                            const vossel_settings* settings);
VOSSEL_C_API int vossel_decompressor_reserve(vossel_decompressor* d);
VOSSEL_C_API int vossel_decompressor_update(vossel_decompressor* d, const uint8_t* in,
                                            size_t in_size, size_t* in_used, uint8_t* out,
                                            size_t out_capacity, size_t* out_used);
VOSSEL_C_API int vossel_decompressor_finish(vossel_decompressor* d, uint8_t* out,
                                            size_t out_capacity, size_t* out_used);
VOSSEL_C_API int vossel_decompressor_state(const vossel_decompressor* d);
VOSSEL_C_API int vossel_decompressor_status(const vossel_decompressor* d);
VOSSEL_C_API uint64_t vossel_decompressor_bytes_in(const vossel_decompressor* d);
VOSSEL_C_API uint64_t vossel_decompressor_bytes_out(const vossel_decompressor* d);
/* The stream's settings, once known (for a stream with header once its
 * header has been read): fills the fields of *out within out->size (set
 * it first, e.g. by vossel_settings_init()) and returns 1; else 0. */
VOSSEL_C_API int vossel_decompressor_stream_settings(const vossel_decompressor* d,
                                                     vossel_settings* out);

/* A place in a stream where decoding can start afresh, as
 * vossel::Checkpoint: decompressing the data from bytes_in on as a stream
 * without header, with the stream's maxbits and block mode, gives the
 * stream's output from bytes_out on. */
typedef struct vossel_checkpoint {
  uint64_t bytes_in;  /* where its codes begin, from the first byte given */
  uint64_t bytes_out; /* the output of the stream before it */
} vossel_checkpoint;

/* Off when created; reset() keeps the choice and forgets the checkpoints
 * not yet taken. */
VOSSEL_C_API void vossel_decompressor_keep_checkpoints(vossel_decompressor* d, int on);
/* Copies up to `capacity` of the checkpoints noted and not yet taken, in
 * stream order, to `out` and returns how many; the rest wait for the next
 * call (call until it returns less than `capacity`). */
VOSSEL_C_API size_t vossel_decompressor_take_checkpoints(vossel_decompressor* d,
                                                         vossel_checkpoint* out, size_t capacity);

/* Follows a stream's codes without making their strings, as
 * vossel::Scanner: the same status, bytes_out and checkpoints as a
 * decompressor, faster. update() takes all of its input and returns the
 * status; finish() returns VOSSEL_OK or VOSSEL_TRUNCATED, or the failure
 * met before. */
typedef struct vossel_scanner vossel_scanner;

VOSSEL_C_API vossel_scanner* vossel_scanner_create(const vossel_settings* settings);
VOSSEL_C_API void vossel_scanner_free(vossel_scanner* s);
VOSSEL_C_API void vossel_scanner_reset(vossel_scanner* s, const vossel_settings* settings);
VOSSEL_C_API int vossel_scanner_update(vossel_scanner* s, const uint8_t* in, size_t in_size);
VOSSEL_C_API int vossel_scanner_finish(vossel_scanner* s);
VOSSEL_C_API int vossel_scanner_status(const vossel_scanner* s);
VOSSEL_C_API uint64_t vossel_scanner_bytes_in(const vossel_scanner* s);
VOSSEL_C_API uint64_t vossel_scanner_bytes_out(const vossel_scanner* s);
VOSSEL_C_API int vossel_scanner_stream_settings(const vossel_scanner* s, vossel_settings* out);
VOSSEL_C_API size_t vossel_scanner_take_checkpoints(vossel_scanner* s, vossel_checkpoint* out,
                                                    size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* VOSSEL_C_H */
