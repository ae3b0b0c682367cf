// The layer over the WebAssembly module: the instance (made once, by the
// top-level await below), the C settings struct, errors, and Codec, one
// push object of the C interface (vossel_compressor or
// vossel_decompressor) with its input and output buffers in the module's
// memory. Everything else in src/ stands on Codec.
import createVosselModule from '../dist/vossel_wasm.mjs';

const wasm = await createVosselModule();

// The values of vossel_status and vossel_state used here, as
// include/vossel/vossel_c.h fixes them. (The push objects never return
// VOSSEL_OUTPUT_TOO_SMALL; VOSSEL_NO_SAVINGS is no failure: the stream is
// complete, and the bytes those of the command, whose exit code 9 it is.)
const OK = 0;
const NO_MEMORY = 2;
const NEEDS_INPUT = 0;
const FINISHED = 2;
const FAILED = 3;

// The VosselError code of each failure status; a status not listed here
// (read and write errors, which these functions never return) is 'internal'.
const CODES = new Map([
  [NO_MEMORY, 'no_memory'],
  [5, 'bad_token'],
  [6, 'not_compressed'],
  [7, 'too_many_bits'],
  [8, 'bad_settings'],
  [9, 'truncated'],
]);

function cString(ptr) {
  const heap = wasm.HEAPU8;
  let end = ptr;
  while (heap[end] !== 0) end++;
  let s = '';
  for (let i = ptr; i < end; i++) s += String.fromCharCode(heap[i]);
  return s;
}

/** The version of the library inside the module, such as "4.10". */
export const version = cString(wasm._vossel_version());

export class VosselError extends Error {
  /**
   * @param {string} code one of the codes above
   * @param {string} message
   * @param {number} bytesWritten the output handed on before the failure
   */
  constructor(code, message, bytesWritten = 0) {
    super(message);
    this.name = 'VosselError';
    this.code = code;
    this.bytesWritten = bytesWritten;
  }
}

function statusError(status, bytesWritten) {
  const code = CODES.get(status) ?? 'internal';
  return new VosselError(code, `vossel: ${cString(wasm._vossel_status_text(status))}`, bytesWritten);
}

// vossel_settings on wasm32: size_t size; int maxbits, block_mode, header;
// unsigned threads. The size vossel_settings_init() writes is checked
// against this layout once, here.
const SETTINGS_SIZE = 20;
{
  const p = wasm._malloc(64);
  wasm._vossel_settings_init(p);
  const size = wasm.HEAPU32[p >>> 2];
  wasm._free(p);
  if (size !== SETTINGS_SIZE) throw new Error(`vossel: unexpected vossel_settings size ${size}`);
}

const OPTION_NAMES = new Set(['maxBits', 'blockMode', 'header', 'threads']);

function badSettings(message) {
  return new VosselError('bad_settings', `vossel: ${message}`, 0);
}

// The stream settings of `options` (undefined: the defaults), checked for
// their types here; their ranges are the library's to judge (maxBits 12..16
// to compress, 0..16 for a stream without header).
function settingsOf(options) {
  if (options === undefined || options === null) options = {};
  if (typeof options !== 'object') throw badSettings('the options must be an object');
  for (const name of Object.keys(options)) {
    if (!OPTION_NAMES.has(name)) throw badSettings(`unknown option ${name}`);
  }
  const { maxBits = 16, blockMode = true, header = true, threads = 1 } = options;
  if (!Number.isInteger(maxBits)) throw badSettings('maxBits must be an integer');
  if (typeof blockMode !== 'boolean') throw badSettings('blockMode must be true or false');
  if (typeof header !== 'boolean') throw badSettings('header must be true or false');
  if (!Number.isInteger(threads) || threads < 0 || threads > 0xffffffff)
    throw badSettings('threads must be an integer of 0 or more');
  return { maxBits, blockMode, header, threads };
}

// The bytes of a BufferSource, without a copy; a TypeError (as the
// platform's streams throw) for anything else.
export function bytesOf(data, what = 'the data') {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || Object.prototype.toString.call(data) === '[object ArrayBuffer]' ||
      (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
    return new Uint8Array(data);
  throw new TypeError(`vossel: ${what} must be an ArrayBuffer or an ArrayBuffer view`);
}

const IN_ROOM = 64 * 1024;
// The output pieces: the streams hand on one such piece at a time, each a
// copy into a new Uint8Array. In Chromium, reading a 100 MB stream through
// VosselDecompressionStream took 1.1 to 1.2 times as long with pieces of
// 64 KiB as with 256 KiB (bench/js_bench.mjs); 512 KiB and 1 MiB gained a
// few per cent more.
const OUT_ROOM = 256 * 1024;

// One conversion on a push object, whose handle and buffers a
// FinalizationRegistry frees should its owner drop it unfinished. free()
// lets go of them (done by itself at the end and on failure).
const registry = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry((release) => release())
  : null;

export class Codec {
  constructor(kind, options) {
    const s = settingsOf(options);
    const c = kind === 'compress' ? 'compressor' : 'decompressor';
    this._update = wasm[`_vossel_${c}_update`];
    this._finish = wasm[`_vossel_${c}_finish`];
    this._status = wasm[`_vossel_${c}_status`];
    this.bytesWritten = 0;
    const block = wasm._malloc(SETTINGS_SIZE + 8 + IN_ROOM + OUT_ROOM);
    if (block === 0) throw statusError(NO_MEMORY, 0);
    const words = wasm.HEAPU32;
    const w = block >>> 2;
    words[w] = SETTINGS_SIZE;
    words[w + 1] = s.maxBits;
    words[w + 2] = s.blockMode ? 1 : 0;
    words[w + 3] = s.header ? 1 : 0;
    words[w + 4] = s.threads;
    const handle = wasm[`_vossel_${c}_create`](block);
    if (handle === 0) {
      wasm._free(block);
      throw statusError(NO_MEMORY, 0);
    }
    this._handle = handle;
    this._block = block;
    this._used = block + SETTINGS_SIZE;  // in_used, out_used (size_t each)
    this._in = this._used + 8;
    this._out = this._in + IN_ROOM;
    const free = wasm[`_vossel_${c}_free`];
    const release = () => { free(handle); wasm._free(block); };
    this._release = release;
    if (registry) registry.register(this, release, this);
    const reserve = wasm[`_vossel_${c}_reserve`](handle);
    if (reserve !== OK) {
      this.free();
      throw statusError(reserve, 0);
    }
  }

  free() {
    if (this._handle === 0) return;
    if (registry) registry.unregister(this);
    this._release();
    this._handle = 0;
  }

  _fail() {
    const error = statusError(this._status(this._handle), this.bytesWritten);
    this.free();
    return error;
  }

  _check() {
    if (this._handle === 0) throw new Error('vossel: the conversion has ended');
  }

  _piece(n) {
    this.bytesWritten += n;
    return wasm.HEAPU8.subarray(this._out, this._out + n);
  }

  /**
   * Converts `bytes` (a Uint8Array): yields each piece of output made from
   * it, a view of the module's memory that holds until the next call into
   * the module (copy it before anything else runs), and returns when all of
   * it is taken and handed out. Throws the VosselError of a failure, after
   * yielding the output before it.
   */
  *feed(bytes) {
    for (let offset = 0; offset < bytes.length;) {
      this._check();
      const n = Math.min(IN_ROOM, bytes.length - offset);
      wasm.HEAPU8.set(bytes.subarray(offset, offset + n), this._in);
      offset += n;
      let taken = 0;
      for (;;) {
        this._check();
        const state = this._update(this._handle, this._in + taken, n - taken, this._used,
                                   this._out, OUT_ROOM, this._used + 4);
        const words = wasm.HEAPU32;
        taken += words[this._used >>> 2];
        const written = words[(this._used >>> 2) + 1];
        if (written > 0) yield this._piece(written);
        if (state === FAILED) throw this._fail();
        if (state === NEEDS_INPUT) break;
      }
    }
  }

  /** Ends the data: yields the rest of the output, then frees the handle. */
  *finish() {
    for (;;) {
      this._check();
      const state = this._finish(this._handle, this._out, OUT_ROOM, this._used + 4);
      const written = wasm.HEAPU32[(this._used >>> 2) + 1];
      if (written > 0) yield this._piece(written);
      if (state === FAILED) throw this._fail();
      if (state === FINISHED) break;
    }
    this.free();
  }
}

// A whole conversion, synchronous: the input is copied into the module a
// piece at a time, the output is made into one buffer in the module's
// memory, grown as needed, and copied out once at the end. An output that
// cannot have its room there (the memory stops at 2 GiB) is a VosselError
// 'no_memory', as a failure of the library's own allocations is.
export function convertWhole(kind, bytes, options) {
  const codec = new Codec(kind, options);
  // A first guess (compressed text is about half its size, and expands
  // about four times), at most 64 MiB: the buffer doubles from there.
  const guess = kind === 'compress' ? bytes.length / 2 : 4 * bytes.length;
  let capacity = Math.min(Math.ceil(guess), 64 << 20) + OUT_ROOM;
  let out = wasm._malloc(capacity);
  if (out === 0) {
    codec.free();
    throw statusError(NO_MEMORY, 0);
  }
  let written = 0;
  try {
    // Room for at least `OUT_ROOM` more bytes, or false.
    const grow = () => {
      for (const next of [capacity * 2, capacity + Math.max(OUT_ROOM, capacity >>> 3), written + OUT_ROOM]) {
        if (next > 0x7fffffff || next <= capacity) continue;
        const p = wasm._realloc(out, next);
        if (p !== 0) {
          out = p;
          capacity = next;
          return true;
        }
      }
      return false;
    };
    const noRoom = () => statusError(NO_MEMORY, written);
    const used = codec._used;
    for (let offset = 0, input_done = false; ;) {
      let n = 0;
      if (!input_done) {
        n = Math.min(IN_ROOM, bytes.length - offset);
        wasm.HEAPU8.set(bytes.subarray(offset, offset + n), codec._in);
        offset += n;
        input_done = offset === bytes.length;
      }
      let taken = 0;
      for (;;) {
        if (capacity - written < OUT_ROOM && !grow()) throw noRoom();
        const state = codec._update(codec._handle, codec._in + taken, n - taken, used,
                                    out + written, capacity - written, used + 4);
        taken += wasm.HEAPU32[used >>> 2];
        written += wasm.HEAPU32[(used >>> 2) + 1];
        codec.bytesWritten = written;
        if (state === FAILED) throw codec._fail();
        if (state === NEEDS_INPUT) break;
      }
      if (input_done) break;
    }
    for (;;) {
      if (capacity - written < OUT_ROOM && !grow()) throw noRoom();
      const state = codec._finish(codec._handle, out + written, capacity - written, used + 4);
      written += wasm.HEAPU32[(used >>> 2) + 1];
      codec.bytesWritten = written;
      if (state === FAILED) throw codec._fail();
      if (state === FINISHED) break;
    }
    return wasm.HEAPU8.slice(out, out + written);
  } finally {
    wasm._free(out);
    codec.free();
  }
}

// The size of the module's WebAssembly memory now, in bytes (it grows as
// needed, up to 2 GiB, and never shrinks).
export function wasmMemoryBytes() {
  return wasm.HEAPU8.buffer.byteLength;
}

