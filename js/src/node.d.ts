import type { Transform, TransformOptions } from 'node:stream';
import type { VosselOptions } from './index.js';

export * from './index.js';

/** A stream.Transform that compresses, shaped like zlib.createGzip(). */
export function createCompress(options?: VosselOptions, streamOptions?: TransformOptions): Transform;
/** A stream.Transform that decompresses, shaped like zlib.createGunzip(). */
export function createDecompress(options?: VosselOptions, streamOptions?: TransformOptions): Transform;
