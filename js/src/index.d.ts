/** The stream settings, as the C interface's vossel_settings. */
export interface VosselOptions {
  /** The widest code: 12..16 to compress (default 16); for a stream without
   * header, the width it was written with (0..16). A stream with header
   * brings its own. */
  maxBits?: number;
  /** A clear code whenever the table is full (default true); false writes
   * streams that vossel 2.0 reads (the command's -C). */
  blockMode?: boolean;
  /** The three-byte header (default true); without it, decompression must
   * be given the maxBits and blockMode the stream was written with. */
  header?: boolean;
  /** 1 (default) or any other number: compression with any value but 1
   * writes the layout of the command's --threads=N (1 MiB pieces, each
   * ending with a clear code), the same bytes for every N. This build has
   * no threads: every value runs on the calling thread. */
  threads?: number;
}

export type VosselErrorCode =
  | 'bad_token'
  | 'truncated'
  | 'not_compressed'
  | 'too_many_bits'
  | 'bad_settings'
  | 'no_memory'
  | 'internal';

export class VosselError extends Error {
  readonly name: 'VosselError';
  readonly code: VosselErrorCode;
  /** The bytes of output made (and, for a stream, handed on) before the failure. */
  readonly bytesWritten: number;
}

/** The version of the library inside the module, such as "4.10". */
export const version: string;

/** The size of the module's WebAssembly memory now, in bytes. */
export function wasmMemoryBytes(): number;

/** Compresses all of `data` into one stream. */
export function compress(data: BufferSource, options?: VosselOptions): Uint8Array<ArrayBuffer>;
/** Decompresses one whole stream; a cut stream is a VosselError 'truncated'. */
export function decompress(data: BufferSource, options?: VosselOptions): Uint8Array<ArrayBuffer>;

/** Shaped like the platform's CompressionStream. */
export class VosselCompressionStream implements TransformStream<BufferSource, Uint8Array<ArrayBuffer>> {
  constructor(options?: VosselOptions);
  readonly readable: ReadableStream<Uint8Array<ArrayBuffer>>;
  readonly writable: WritableStream<BufferSource>;
}

/** Shaped like the platform's DecompressionStream. */
export class VosselDecompressionStream implements TransformStream<BufferSource, Uint8Array<ArrayBuffer>> {
  constructor(options?: VosselOptions);
  readonly readable: ReadableStream<Uint8Array<ArrayBuffer>>;
  readonly writable: WritableStream<BufferSource>;
}
