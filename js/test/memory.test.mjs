// Memory stays bounded on 1 GB of zeros through the streams: compressed as
// it comes, then the whole stream (85 KB, a millionfold bomb) written as
// ONE chunk to the decompressing side. A pair that converted a chunk at
// once, or did not wait for its reader, would hold the gigabyte.
//
// Measured: the module's WebAssembly memory (16 MiB at the start, and the
// codecs need a few MiB) and the process's resident size, sampled while
// the data flows. The bounds are generous but far below the data: 64 MiB
// of module memory, and 256 MiB of resident growth over the start.
import assert from 'node:assert/strict';
import { Readable, Writable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { test } from 'node:test';
import {
  VosselCompressionStream, VosselDecompressionStream, createCompress, createDecompress, wasmMemoryBytes,
} from '../src/node.js';

const GB = 1 << 30;
const MiB = 1 << 20;
const zeros = new Uint8Array(MiB);
const MAX_WASM = 64 * MiB;
const MAX_GROWTH = 256 * MiB;

class Meter {
  constructor() {
    this.start = process.memoryUsage().rss;
    this.peak = this.start;
    this.peakWasm = wasmMemoryBytes();
  }

  sample() {
    this.peak = Math.max(this.peak, process.memoryUsage().rss);
    this.peakWasm = Math.max(this.peakWasm, wasmMemoryBytes());
  }

  check(what) {
    const growth = this.peak - this.start;
    assert.ok(this.peakWasm <= MAX_WASM, `${what}: module memory ${this.peakWasm / MiB} MiB`);
    assert.ok(growth <= MAX_GROWTH, `${what}: resident size grew by ${Math.round(growth / MiB)} MiB`);
  }
}

// Counts the bytes read, checks they are zeros, and samples the memory
// every 256 pieces.
function zeroCounter(meter) {
  let total = 0;
  let pieces = 0;
  return {
    add(chunk) {
      const b = Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
      assert.ok(b.length <= MiB && b.equals(Buffer.from(zeros.buffer, 0, b.length)), "zeros");
      total += chunk.length;
      if ((++pieces & 255) === 0) meter.sample();
    },
    get total() { return total; },
  };
}

test('web streams: 1 GB of zeros each way', async () => {
  let meter = new Meter();
  let sent = 0;
  const source = new ReadableStream({
    pull(controller) {
      if (sent === GB) return controller.close();
      controller.enqueue(zeros);
      sent += MiB;
      if ((sent & (64 * MiB - 1)) === 0) meter.sample();
    },
  }, { highWaterMark: 0 });
  const parts = [];
  for await (const part of source.pipeThrough(new VosselCompressionStream())) parts.push(part);
  meter.check('compression');
  const bomb = Buffer.concat(parts);
  assert.ok(bomb.length < 200_000, `${bomb.length}`);

  meter = new Meter();
  const pair = new VosselDecompressionStream();
  const writer = pair.writable.getWriter();
  const writing = writer.write(bomb).then(() => writer.close());
  const count = zeroCounter(meter);
  for await (const chunk of pair.readable) count.add(chunk);
  await writing;
  assert.equal(count.total, GB);
  meter.check('decompression');
});

test('Node Transforms: 1 GB of zeros each way', async () => {
  let meter = new Meter();
  let sent = 0;
  const source = new Readable({
    read() {
      if (sent === GB) return this.push(null);
      sent += MiB;
      if ((sent & (64 * MiB - 1)) === 0) meter.sample();
      this.push(zeros);
    },
  });
  const parts = [];
  await pipeline(source, createCompress(), new Writable({
    write(chunk, _encoding, callback) { parts.push(chunk); callback(); },
  }));
  meter.check('compression');
  const bomb = Buffer.concat(parts);

  meter = new Meter();
  const count = zeroCounter(meter);
  await pipeline(Readable.from([bomb]), createDecompress(), new Writable({
    write(chunk, _encoding, callback) {
      count.add(chunk);
      // A consumer slower than the decoder, now and then.
      if (count.total % (64 * MiB) === 0) setImmediate(callback);
      else callback();
    },
  }));
  assert.equal(count.total, GB);
  meter.check('decompression');
});
