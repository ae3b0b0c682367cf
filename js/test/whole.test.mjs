// compress() and decompress(): the command's bytes both ways, every
// setting, the kinds of input they take, and every error.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { describe, test } from 'node:test';
import { VosselError, compress, decompress, version } from '../src/index.js';
import {
  binaryData, corpusFiles, equalBytes, haveCommand, needCommand, needCorpus, runCommand,
  runCommandLoose, textData,
} from './helpers.mjs';

const generated = [
  ['empty', new Uint8Array(0)],
  ['one byte', new Uint8Array([0x41])],
  ['text, 300 KB', textData(300_000)],
  ['binary, 300 KB', binaryData(300_000)],
];

// Every width, in block mode and without: each fills its table on the
// inputs above (so block mode writes clear codes, and without it the table
// stays full), and changes code width on the way.
const settings = [];
for (let maxBits = 12; maxBits <= 16; maxBits++) {
  settings.push({ maxBits }, { maxBits, blockMode: false });
}
settings.push({ header: false }, { header: false, maxBits: 12, blockMode: false }, { threads: 0 }, { threads: 3 });

describe('the command\'s bytes', { skip: needCommand }, () => {
  test('generated data, every setting, both ways', () => {
    for (const [name, data] of generated) {
      for (const options of settings) {
        const what = `${name} ${JSON.stringify(options)}`;
        const expected = runCommand('compress', data, options);
        const ours = compress(data, options);
        assert.ok(equalBytes(ours, expected), `compress: ${what}`);
        assert.ok(equalBytes(decompress(expected, options), data), `decompress: ${what}`);
      }
    }
  });

  test('the corpus, both ways', { skip: needCorpus }, () => {
    for (const file of corpusFiles()) {
      const data = readFileSync(file);
      for (const options of [{}, { maxBits: 12 }, { blockMode: false }]) {
        const what = `${basename(file)} ${JSON.stringify(options)}`;
        const expected = runCommand('compress', data, options);
        assert.ok(equalBytes(compress(data, options), expected), `compress: ${what}`);
        assert.ok(equalBytes(decompress(expected), data), `decompress: ${what}`);
      }
    }
  });
});

test('round trips without the command', () => {
  // Also where the command is missing: every setting on generated data.
  for (const [name, data] of generated) {
    for (const options of settings) {
      const packed = compress(data, options);
      assert.ok(equalBytes(decompress(packed, options), data), `${name} ${JSON.stringify(options)}`);
    }
  }
});

test('any BufferSource in, a Uint8Array out', () => {
  const data = textData(5000, 7);
  const packed = compress(data);
  // A view that starts inside its buffer, so that an offset ignored shows.
  const padded = new Uint8Array(packed.length + 10);
  padded.set(packed, 7);
  const inputs = [
    packed.slice().buffer,
    new DataView(padded.buffer, 7, packed.length),
    padded.subarray(7, 7 + packed.length),
    Buffer.from(packed),
    new Uint16Array(padded.buffer.slice(0, packed.length - (packed.length % 2))), // cut: an error
  ];
  for (const input of inputs.slice(0, 4)) {
    const out = decompress(input);
    assert.equal(Object.getPrototypeOf(out), Uint8Array.prototype);
    assert.ok(equalBytes(out, data));
  }
  for (const bad of ['text', [1, 2, 3], null, undefined, 42, { length: 3 }]) {
    assert.throws(() => compress(bad), TypeError);
    assert.throws(() => decompress(bad), TypeError);
  }
});

test('the version is the library\'s', () => {
  assert.match(version, /^\d+\.\d+$/);
  const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url)));
  assert.ok(pkg.version.startsWith(`${version}.`), `package ${pkg.version}, library ${version}`);
});

// ---------------------------------------------------------------------------

function rejects(fn, code, bytesWritten) {
  let caught;
  try {
    fn();
  } catch (error) {
    caught = error;
  }
  assert.ok(caught instanceof VosselError, `a VosselError, not ${caught}`);
  assert.ok(caught instanceof Error);
  assert.equal(caught.name, 'VosselError');
  assert.equal(caught.code, code, caught.message);
  if (bytesWritten !== undefined) assert.equal(caught.bytesWritten, bytesWritten, 'bytesWritten');
  return caught;
}

describe('errors', () => {
  const text = textData(20_000, 3);
  const packed = compress(text);

  test('bad settings, for both directions', () => {
    const bad = [
      { maxBits: 11 }, { maxBits: 17 }, { maxBits: 9 }, { maxBits: 16.5 }, { maxBits: '16' },
      { blockMode: 1 }, { header: 'no' }, { threads: -1 }, { threads: 1.5 }, { maxbits: 12 },
    ];
    for (const options of bad) rejects(() => compress(text, options), 'bad_settings', 0);
    rejects(() => compress(text, 'fast'), 'bad_settings', 0);
    // A stream without header: any width the flag byte can say, up to 16.
    for (const maxBits of [-1, 17]) rejects(() => decompress(packed, { header: false, maxBits }), 'bad_settings', 0);
    rejects(() => decompress(packed, { blockMode: 'yes' }), 'bad_settings', 0);
  });

  test('not compressed, too many bits', () => {
    for (const data of [new Uint8Array(0), new Uint8Array([0x1f]), text]) {
      rejects(() => decompress(data), 'not_compressed', 0);
    }
    // The flag byte asks for 17-bit codes.
    rejects(() => decompress(new Uint8Array([0x1f, 0x9d, 0x91, 0x2c, 0x01])), 'too_many_bits', 0);
  });

  test('a cut stream is truncated, with the output before the cut', () => {
    // The first 256 codes are 9 bits wide: a cut leaves floor(8 * (cut - 3)
    // / 9) whole codes, each of a byte or more, and bits of the next. Those
    // bits are truncation unless they are all zero, as a writer's padding
    // at the end is: only such a cut cannot be told from a whole stream.
    const bit = (i) => (packed[3 + (i >> 3)] >> (i & 7)) & 1;
    for (let cut = 4; cut < 200; cut++) {
      const bits = 8 * (cut - 3);
      const codes = Math.floor(bits / 9);
      let padding = true;
      for (let i = 9 * codes; i < bits; i++) if (bit(i)) padding = false;
      if (padding) {
        const out = decompress(packed.subarray(0, cut));
        assert.ok(equalBytes(out, text.subarray(0, out.length)), `cut ${cut}: not a prefix`);
      } else {
        const error = rejects(() => decompress(packed.subarray(0, cut)), 'truncated');
        assert.ok(error.bytesWritten >= codes, `cut ${cut}: ${error.bytesWritten}`);
      }
    }
    rejects(() => decompress(packed.subarray(0, packed.length - 1)), 'truncated');
  });

  test('an invalid code, with the output before it', () => {
    // The 10th code (bits 81..89) made 511, beyond every code defined yet.
    const damaged = packed.slice();
    damaged[3 + 10] |= 0xfe;
    damaged[3 + 11] |= 0x03;
    const error = rejects(() => decompress(damaged), 'bad_token');
    assert.ok(error.bytesWritten >= 9, `${error.bytesWritten}`);
    assert.match(error.message, /invalid code/);
  });

  test('damaged streams: the command\'s status and output before the damage', { skip: needCommand }, () => {
    const cases = [];
    for (let cut = 3; cut < packed.length; cut += 997) cases.push(packed.subarray(0, cut));
    for (let at = 3; at < packed.length; at += 1499) {
      const d = packed.slice();
      d[at] = 0xff;
      d[at + 1] = 0xff;
      cases.push(d);
    }
    const codes = {};
    for (const data of cases) {
      const cmd = runCommandLoose(data);
      let ours = null;
      try {
        ours = { output: decompress(data), error: null };
      } catch (error) {
        assert.ok(error instanceof VosselError, String(error));
        ours = { output: null, error };
      }
      if (cmd.status === 0) {
        assert.equal(ours.error, null, `the command took it: ${ours.error?.message}`);
        assert.ok(equalBytes(ours.output, cmd.output));
      } else {
        assert.ok(ours.error, `the command said: ${cmd.stderr}`);
        assert.equal(ours.error.bytesWritten, cmd.output.length, ours.error.code);
      }
      codes[ours.error ? ours.error.code : 'ok'] = true;
    }
    assert.ok(codes.truncated && codes.bad_token, `both kinds met: ${Object.keys(codes)}`);
  });
});
