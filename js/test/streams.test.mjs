// The stream classes (web streams) and the Node Transforms: written in
// pieces of every size, read in pieces, piped, and failing as the
// platform's streams do.
import assert from 'node:assert/strict';
import { Readable, Writable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { describe, test } from 'node:test';
import { setImmediate as tick } from 'node:timers/promises';
import {
  VosselCompressionStream, VosselDecompressionStream, VosselError, compress, createCompress,
  createDecompress, decompress, wasmMemoryBytes,
} from '../src/node.js';
import { binaryData, equalBytes, textData } from './helpers.mjs';

const text = textData(150_000, 11);
const packed = compress(text);
const small = text.subarray(0, 10_000);
const smallPacked = compress(small);
const packed12 = compress(binaryData(40_000, 12), { maxBits: 12, blockMode: false });

// Piece sizes: every one from 1 byte to 64 (on 10 KB), then some around
// the codec's own 64 KiB buffers (on 150 KB).
const SIZES = [...Array.from({ length: 64 }, (_, i) => i + 1), 1000, 4093, 65535, 65536, 65537];
const cases = SIZES.map((size) => (size <= 64 ? [size, small, smallPacked] : [size, text, packed]));

function pieces(data, size) {
  const out = [];
  for (let at = 0; at < data.length; at += size) out.push(data.subarray(at, at + size));
  return out;
}

function concat(chunks) {
  return new Uint8Array(Buffer.concat(chunks.map((c) => Buffer.from(c.buffer, c.byteOffset, c.byteLength))));
}

// Writes `chunks` to a web stream pair and reads all it gives.
async function throughWeb(pair, chunks, { slowReader = false } = {}) {
  const writer = pair.writable.getWriter();
  const writing = (async () => {
    for (const c of chunks) await writer.write(c);
    await writer.close();
  })();
  const out = [];
  const reader = pair.readable.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    assert.ok(value instanceof Uint8Array && value.length > 0 && value.length <= 262144, `${value?.length}`);
    out.push(value);
    if (slowReader) await tick();
  }
  await writing;
  return concat(out);
}

async function throughNode(transform, chunks, readableHighWaterMark) {
  const out = [];
  await pipeline(Readable.from(chunks, { objectMode: false }), transform,
    new Writable({
      highWaterMark: readableHighWaterMark,
      write(chunk, _encoding, callback) {
        out.push(chunk);
        setImmediate(callback);
      },
    }));
  return concat(out);
}

describe('web streams', () => {
  test('written in pieces of every size, both ways', async () => {
    for (const [size, data, z] of cases) {
      const ours = await throughWeb(new VosselCompressionStream(), pieces(data, size));
      assert.ok(equalBytes(ours, z), `compress, pieces of ${size}`);
      const back = await throughWeb(new VosselDecompressionStream(), pieces(z, size));
      assert.ok(equalBytes(back, data), `decompress, pieces of ${size}`);
    }
    // Nothing written: the header alone, and back to nothing.
    const empty = await throughWeb(new VosselCompressionStream(), []);
    assert.ok(equalBytes(empty, compress(new Uint8Array(0))));
    assert.equal((await throughWeb(new VosselDecompressionStream(), [empty])).length, 0);
    const b = await throughWeb(new VosselDecompressionStream({ maxBits: 12, blockMode: false }), pieces(packed12, 7));
    assert.ok(equalBytes(compress(b, { maxBits: 12, blockMode: false }), packed12));
  });

  test('a slow reader, chunks of every BufferSource kind', async () => {
    const bytes = packed.slice();
    const chunks = [bytes.slice(0, 100).buffer, new DataView(bytes.buffer, 100, 50),
                    Buffer.from(bytes.subarray(150, 1000)), bytes.subarray(1000)];
    assert.ok(equalBytes(await throughWeb(new VosselDecompressionStream(), chunks, { slowReader: true }), text));
  });

  test('pipeThrough, as with the platform\'s streams', async () => {
    const source = new Blob([text]).stream();
    const back = source.pipeThrough(new VosselCompressionStream()).pipeThrough(new VosselDecompressionStream());
    assert.ok(equalBytes(new Uint8Array(await new Response(back).arrayBuffer()), text));
    // The platform's own pair beside ours, to show the shape is the same.
    const gz = new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'))
      .pipeThrough(new DecompressionStream('gzip')).pipeThrough(new VosselCompressionStream());
    assert.ok(equalBytes(new Uint8Array(await new Response(gz).arrayBuffer()), packed));
  });

  test('a chunk that is not a BufferSource is a TypeError on both sides', async () => {
    for (const bad of ['text', 42, null, [1, 2], { byteLength: 1 }]) {
      const pair = new VosselCompressionStream();
      const writer = pair.writable.getWriter();
      const reading = pair.readable.getReader().read();
      await assert.rejects(writer.write(bad), TypeError);
      await assert.rejects(reading, TypeError);
    }
  });

  test('errors reach both sides, after the output before them', async () => {
    const cases = [
      ['truncated', packed.subarray(0, packed.length - 1)],
      ['not_compressed', text],
      ['too_many_bits', new Uint8Array([0x1f, 0x9d, 0x91, 0, 0])],
    ];
    for (const [code, data] of cases) {
      const pair = new VosselDecompressionStream();
      const writer = pair.writable.getWriter();
      const writing = (async () => { await writer.write(data); await writer.close(); })();
      const reader = pair.readable.getReader();
      let got = 0;
      let error;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          got += value.length;
        }
      } catch (e) {
        error = e;
      }
      assert.ok(error instanceof VosselError, `${code}: ${error}`);
      assert.equal(error.code, code);
      assert.equal(error.bytesWritten, got, `${code}: what was read before the error`);
      await assert.rejects(writing, (e) => e === error);
    }
    assert.throws(() => new VosselCompressionStream({ maxBits: 8 }), { code: 'bad_settings' });
  });

  test('cancelling the readable side, or aborting the writable, ends a write waiting for room', async () => {
    // 8 MiB of zeros in one chunk: the write waits for the reader long
    // before it is done.
    const bomb = compress(new Uint8Array(8 << 20));
    {
      const pair = new VosselDecompressionStream();
      const reader = pair.readable.getReader();
      const writing = pair.writable.getWriter().write(bomb);
      await reader.read();
      await reader.cancel(new Error('enough'));
      await assert.rejects(writing, /enough/);
    }
    {
      const pair = new VosselDecompressionStream();
      const reader = pair.readable.getReader();
      const writer = pair.writable.getWriter();
      const writing = writer.write(bomb);
      await reader.read();
      await Promise.all([writer.abort(new Error('stop')),
                         assert.rejects(writing, /stop/), assert.rejects(reader.read(), /stop/)]);
    }
  });
});

describe('Node Transforms', () => {
  test('written in pieces of every size, both ways', async () => {
    for (const [size, data, z] of cases) {
      const ours = await throughNode(createCompress(), pieces(Buffer.from(data), size));
      assert.ok(equalBytes(ours, z), `compress, pieces of ${size}`);
      const back = await throughNode(createDecompress(), pieces(Buffer.from(z), size), 1);
      assert.ok(equalBytes(back, data), `decompress, pieces of ${size}`);
    }
    const b = await throughNode(createDecompress({ maxBits: 12, blockMode: false }), [packed12]);
    assert.ok(equalBytes(compress(b, { maxBits: 12, blockMode: false }), packed12));
  });

  test('errors are \'error\' events carrying the VosselError', async () => {
    const cases = [
      ['truncated', packed.subarray(0, packed.length - 1)],
      ['not_compressed', text],
      ['bad_token', new Uint8Array([0x1f, 0x9d, 0x90, 0x2c, 0x01])],
    ];
    for (const [code, data] of cases) {
      let got = 0;
      const sink = new Writable({ write(c, _e, cb) { got += c.length; cb(); } });
      const error = await pipeline(Readable.from([Buffer.from(data)]), createDecompress(), sink)
        .then(() => null, (e) => e);
      assert.ok(error instanceof VosselError, `${code}: ${error}`);
      assert.equal(error.code, code);
      assert.equal(error.bytesWritten, got, `${code}: what reached the sink`);
    }
    // As an event on the Transform itself.
    const t = createDecompress();
    const seen = new Promise((resolve) => t.on('error', resolve));
    t.end(Buffer.from('not compressed'));
    t.resume();
    assert.equal((await seen).code, 'not_compressed');
    assert.throws(() => createCompress({ maxBits: 17 }), { code: 'bad_settings' });
  });

  test('destroyed while a chunk waits for the reader: closed, no error, memory back', async () => {
    // Each Transform's codec holds about a MiB of the module's memory: 200
    // of them kept after their end would grow it well past 64 MiB.
    const bomb = compress(new Uint8Array(8 << 20));
    const events = [];
    for (let i = 0; i < 200; i++) {
      const t = createDecompress();
      t.on('error', (e) => events.push(`error ${e.message}`));
      const closed = new Promise((resolve) => t.on('close', resolve));
      t.write(bomb);
      await new Promise((resolve) => t.once('readable', resolve));
      assert.ok(t.read().length > 0);
      t.destroy();
      await closed;
    }
    await tick();
    assert.deepEqual(events, []);
    assert.ok(wasmMemoryBytes() <= 64 << 20, `${wasmMemoryBytes() >> 20} MiB`);
  });

  test('strings are taken as zlib takes them', async () => {
    const z = await throughNode(createCompress(), ['hello ', 'hello hello']);
    assert.equal(Buffer.from(decompress(z)).toString(), 'hello hello hello');
  });
});
