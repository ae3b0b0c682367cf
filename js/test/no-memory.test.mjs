// 'no_memory', where the module's memory (at most 2 GiB) runs out: for the
// output of decompress(), and for the library's own allocations, those
// that return NULL and those that throw std::bad_alloc. In a
// file of its own: node --test runs each file in a process of its own, and
// these leave that process's module memory grown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VosselCompressionStream, VosselError, compress, decompress, wasmMemoryBytes } from '../src/index.js';

// A 12-bit stream without block mode: once its table is full (3840 codes,
// 7.4 MB of zeros), every code is 4095, the longest string (3841 zeros),
// two codes in three bytes of 0xff. More of those bytes make a bomb.
function bomb(copies) {
  const base = compress(new Uint8Array(8 << 20), { maxBits: 12, blockMode: false });
  const at = base.length - 12;
  assert.deepEqual([...base.subarray(at - 300, at)], new Array(300).fill(0xff), 'the full table\'s codes');
  const out = new Uint8Array(base.length + 3 * copies);
  out.set(base.subarray(0, at));
  out.fill(0xff, at, at + 3 * copies);
  out.set(base.subarray(at), at + 3 * copies);
  return { data: out, size: (8 << 20) + copies * 2 * 3841 };
}

// A 0.8 MB stream that expands to 2.16 GB cannot have its room there:
// decompress() fails after the output it could make.
test('an output beyond the module\'s memory is no_memory, and the module lives on', () => {
  const small = bomb(1000);
  assert.equal(decompress(small.data).length, small.size);

  const big = bomb(280_000);
  assert.ok(big.data.length < 1 << 20 && big.size > 2 ** 31, `${big.data.length} -> ${big.size}`);
  let error;
  try {
    decompress(big.data);
  } catch (e) {
    error = e;
  }
  assert.ok(error instanceof VosselError, String(error));
  assert.equal(error.code, 'no_memory');
  assert.ok(error.bytesWritten > 256 << 20 && error.bytesWritten < big.size, `${error.bytesWritten}`);
  assert.ok(wasmMemoryBytes() <= 2 ** 31);

  const text = new TextEncoder().encode('still here, still here');
  assert.deepEqual(decompress(compress(text)), text);
});

test('the library\'s own memory: streams held until the module is full', async () => {
  // Each stream holds its compressor's tables (about a MiB) until it ends.
  const held = [];
  let error;
  try {
    for (let i = 0; i < 10_000; i++) held.push(new VosselCompressionStream());
  } catch (e) {
    error = e;
  }
  assert.ok(error instanceof VosselError, `after ${held.length} streams: ${error}`);
  assert.equal(error.code, 'no_memory');
  assert.match(error.message, /not enough memory/);
  assert.ok(held.length > 100, `${held.length} streams`);

  // Room for one more stream of the layout of several threads, whose
  // 1 MiB pieces are std::vectors: the first that cannot be had throws
  // std::bad_alloc inside the library, which its C layer catches (a build
  // without WebAssembly exceptions aborts the module here instead).
  let several;
  while (!several) {
    try {
      several = new VosselCompressionStream({ threads: 2 });
    } catch (e) {
      assert.equal(e.code, 'no_memory');
      await held.pop().writable.abort(new Error('room'));
    }
  }
  const writer = several.writable.getWriter();
  const reading = new Response(several.readable).arrayBuffer();
  const data = new Uint8Array(8 << 20).map((_, i) => (i * 2654435761) >>> 24);
  const written = writer.write(data).then(() => writer.close());
  for (const outcome of await Promise.allSettled([written, reading])) {
    assert.equal(outcome.status, 'rejected');
    assert.ok(outcome.reason instanceof VosselError, String(outcome.reason));
    assert.equal(outcome.reason.code, 'no_memory');
  }

  // Their memory comes back when they end.
  await Promise.all(held.map((s) => s.writable.abort(new Error('done'))));
  const text = new TextEncoder().encode('still here');
  const back = new VosselCompressionStream({ threads: 2 });
  const w = back.writable.getWriter();
  w.write(text);
  w.close();
  const packed = new Uint8Array(await new Response(back.readable).arrayBuffer());
  assert.deepEqual(decompress(packed), text);
});
