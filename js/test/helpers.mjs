// What the tests share: the command of this repository (VOSSEL_COMMAND, or
// ../build/vossel from js/), the corpus when it is there, and generated
// data.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const jsDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export const command = resolve(jsDir, process.env.VOSSEL_COMMAND ?? '../build/vossel');
export const haveCommand = existsSync(command);
/** For test(..., { skip }): a visible reason when the command is missing. */
export const needCommand = haveCommand ? false
  : `the command ${command} is missing (build it, or set VOSSEL_COMMAND)`;

export const corpusDir = process.env.VOSSEL_CORPUS ?? '/work/shared/corpus';
/** The corpus files, [] when it is absent. */
export function corpusFiles() {
  if (!existsSync(corpusDir)) return [];
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(path);
    }
  };
  walk(corpusDir);
  return files;
}
export const needCorpus = corpusFiles().length > 0 ? false : `the corpus ${corpusDir} is absent`;

/** The command's arguments for these options. */
export function commandArgs(options = {}) {
  const args = [];
  if (options.maxBits !== undefined) args.push('-b', String(options.maxBits));
  if (options.blockMode === false) args.push('-C');
  if (options.header === false) args.push('-n');
  if (options.threads !== undefined) args.push(`--threads=${options.threads}`);
  return args;
}

/** The command's output for `input` (`-c`, and `-d` to decompress). */
export function runCommand(direction, input, options) {
  const args = [...(direction === 'decompress' ? ['-d'] : []), '-c', ...commandArgs(options)];
  const r = spawnSync(command, args, { input, maxBuffer: 1 << 30 });
  // 9: the compressed output is larger than its input, and complete.
  if (r.status !== 0 && !(r.status === 9 && direction === 'compress'))
    throw new Error(`${command} ${args.join(' ')}: exit code ${r.status}: ${r.stderr}`);
  return new Uint8Array(r.stdout);
}

/** The command's partial output and exit status for a damaged stream. */
export function runCommandLoose(input, options) {
  const r = spawnSync(command, ['-d', '-c', ...commandArgs(options)], { input, maxBuffer: 1 << 30 });
  return { output: new Uint8Array(r.stdout), status: r.status, stderr: String(r.stderr) };
}

// A small deterministic generator (xorshift32), so that failures repeat.
function random(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

const WORDS = ('the of and to in a is that for it as was with be by on not he this are or his from at ' +
  'which but have an they you were her she there one all we their been has when who will more no if out ' +
  'stream code table clear block width header bytes string compress').split(' ');

/** Text-like data: words, punctuation and line breaks. */
export function textData(size, seed = 1) {
  const next = random(seed);
  const out = new Uint8Array(size);
  const enc = new TextEncoder();
  let at = 0;
  while (at < size) {
    const r = next();
    const word = enc.encode(WORDS[r % WORDS.length] + ((r >>> 8) % 13 === 0 ? '.\n' : ' '));
    out.set(word.subarray(0, size - at), at);
    at += word.length;
  }
  return out;
}

/** Binary data: stretches of noise, runs and repeated records. */
export function binaryData(size, seed = 2) {
  const next = random(seed);
  const out = new Uint8Array(size);
  let at = 0;
  while (at < size) {
    const r = next();
    const n = Math.min(size - at, 1 + (r >>> 20));
    switch (r & 3) {
      case 0: for (let i = 0; i < n; i++) out[at + i] = next() & 0xff; break;
      case 1: out.fill(r >>> 8, at, at + n); break;
      default: for (let i = 0; i < n; i++) out[at + i] = (i * 7 + (r >>> 24)) & 0x3f; break;
    }
    at += n;
  }
  return out;
}

export function equalBytes(a, b) {
  return Buffer.from(a.buffer, a.byteOffset, a.byteLength)
    .equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));
}
