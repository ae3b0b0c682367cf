// vossel for browsers, bundlers and Node: whole-buffer conversions and
// stream pairs shaped like the platform's CompressionStream and
// DecompressionStream. The WebAssembly module is instantiated by a
// top-level await when this module is first imported.
import { Codec, VosselError, bytesOf, convertWhole, version, wasmMemoryBytes } from './core.js';

export { VosselError, version, wasmMemoryBytes };

/** Compresses all of `data` into one stream. */
export function compress(data, options) {
  return convertWhole('compress', bytesOf(data), options);
}

/** Decompresses one whole stream. */
export function decompress(data, options) {
  return convertWhole('decompress', bytesOf(data), options);
}

// A writable side that feeds the codec and a readable side that hands its
// output on, one piece (at most 256 KiB) at a time: the codec makes the
// next piece only once the reader has room for it, even within a single
// input chunk, so that what it holds stays bounded however much one chunk
// expands to.
class Pair {
  constructor(kind, options) {
    const codec = new Codec(kind, options);
    let controller;        // the readable side's
    let sinkController;    // the writable side's
    let wanted = null;     // { resolve, reject } while a piece waits for room
    let stopped = null;    // why no more output is wanted (cancel, abort)
    const stop = (reason) => {
      if (stopped === null) stopped = reason;
      codec.free();
      const w = wanted;
      wanted = null;
      if (w) w.reject(stopped);
    };
    // null when the reader has room now, else a promise of it.
    const room = () => {
      if (stopped !== null) return Promise.reject(stopped);
      if (controller.desiredSize > 0) return null;
      return new Promise((resolve, reject) => { wanted = { resolve, reject }; });
    };
    const pump = async (pieces) => {
      for (const piece of pieces) {
        // Copied out of the module's memory before anything else runs.
        const copy = piece.slice();
        const wait = room();
        if (wait) await wait;
        controller.enqueue(copy);
      }
    };
    const fail = (error) => {
      stop(error);
      try { controller.error(error); } catch { /* already closed or errored */ }
    };
    this.readable = new ReadableStream({
      start(c) { controller = c; },
      pull() {
        const w = wanted;
        wanted = null;
        if (w) w.resolve();
      },
      cancel(reason) {
        stop(reason ?? new Error('vossel: the readable side was cancelled'));
      },
    }, { highWaterMark: 1 });
    this.writable = new WritableStream({
      start(c) {
        sinkController = c;
        // An abort while a write waits for the reader ends that write
        // (the platform waits for it before it calls abort()).
        sinkController.signal?.addEventListener('abort', () => {
          fail(sinkController.signal.reason ?? new Error('vossel: the writable side was aborted'));
        });
      },
      async write(chunk) {
        try {
          await pump(codec.feed(bytesOf(chunk, 'each chunk')));
        } catch (error) {
          fail(error);
          throw error;
        }
      },
      async close() {
        try {
          await pump(codec.finish());
          controller.close();
        } catch (error) {
          fail(error);
          throw error;
        }
      },
      abort(reason) {
        fail(reason);
      },
    }, { highWaterMark: 1 });
  }
}

/** Compresses what is written to `writable` into one stream read from `readable`. */
export class VosselCompressionStream {
  constructor(options) {
    const pair = new Pair('compress', options);
    this.readable = pair.readable;
    this.writable = pair.writable;
  }
}

/** Decompresses the stream written to `writable`; the data is read from `readable`. */
export class VosselDecompressionStream {
  constructor(options) {
    const pair = new Pair('decompress', options);
    this.readable = pair.readable;
    this.writable = pair.writable;
  }
}
