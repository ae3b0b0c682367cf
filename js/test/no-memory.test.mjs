// 'no_memory': compress() and decompress() build their output in the
// module's memory, which stops at 2 GiB. A 0.8 MB stream that expands to
// 2.16 GB cannot have its room there: decompress() fails with 'no_memory'
// after the output it could make, and the module goes on working. (In a
// file of its own: node --test runs each file in a process of its own, and
// this one leaves that process's module memory grown.)
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VosselError, compress, decompress, wasmMemoryBytes } from '../src/index.js';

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
