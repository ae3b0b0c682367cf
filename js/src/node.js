// vossel for Node: everything of index.js, and createCompress() and
// createDecompress(), stream.Transforms shaped like zlib.createGzip() and
// zlib.createGunzip().
import { Transform } from 'node:stream';
import { Codec } from './core.js';

export * from './index.js';

// A Transform over a codec. Within one written chunk it pushes a piece at
// a time and, once push() says the readable side is full, waits for the
// reader's next read before it makes another: a chunk that expands a
// millionfold stays bounded by the readable side's highWaterMark.
class VosselTransform extends Transform {
  constructor(kind, options, streamOptions) {
    super(streamOptions);
    this._codec = new Codec(kind, options);
    this._wanted = null;
  }

  _read(size) {
    const w = this._wanted;
    this._wanted = null;
    if (w) w();
    super._read(size);
  }

  async _pump(pieces) {
    for (const piece of pieces) {
      if (this.destroyed) return;
      if (!this.push(Buffer.from(piece))) {
        await new Promise((resolve) => { this._wanted = resolve; });
        // Destroyed meanwhile: the codec is gone, and so is the reader.
        if (this.destroyed) return;
      }
    }
  }

  _transform(chunk, encoding, callback) {
    let bytes = chunk;
    if (typeof chunk === 'string') bytes = Buffer.from(chunk, encoding);
    this._pump(this._codec.feed(bytes)).then(() => callback(), callback);
  }

  _flush(callback) {
    this._pump(this._codec.finish()).then(() => callback(), callback);
  }

  _destroy(error, callback) {
    this._codec.free();
    const w = this._wanted;
    this._wanted = null;
    if (w) w();
    callback(error);
  }
}

/** A Transform that compresses what is written to it into one stream. */
export function createCompress(options, streamOptions) {
  return new VosselTransform('compress', options, streamOptions);
}

/** A Transform that decompresses the stream written to it. */
export function createDecompress(options, streamOptions) {
  return new VosselTransform('decompress', options, streamOptions);
}
