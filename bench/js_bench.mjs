#!/usr/bin/env node
// The JavaScript package's benchmark: the WebAssembly build of vossel
// against what Node and Chromium bring for gzip, and against the native
// command.
//
// - Node, in the process: decompress() against zlib.gunzipSync of the same
//   data compressed by `gzip -6`, compress() against zlib.gzipSync at
//   level 1, on bench.py's text and binary inputs (made by bench.py
//   --make-inputs, so that both benchmarks read the same files); and the
//   native command (`vossel -d --threads=1`, `vossel -c --threads=1`) on
//   the same data, whole processes started through GNU time with the
//   output written to a file, as bench.py measures them.
// - Chromium (Debian's, headless, through puppeteer-core): on one page from
//   127.0.0.1, VosselDecompressionStream against
//   new DecompressionStream('gzip'), each fed a Blob's stream through
//   pipeThrough and read to the end (the bytes counted, not kept).
//
// One untimed warm-up of everything checks every output; then --rounds
// rounds run every measurement once, its sides in the listed order in odd
// rounds and in reverse in even ones. Times in the process come from
// process.hrtime.bigint() (performance.now() in the page); the report gives
// each side's median and, as the ratio, the median of the rounds' ratios.
// Results in bench/results/<label>.md and .csv. The tests never run it.
//
//   node bench/js_bench.mjs [--quick] [--rounds N] [--skip-browser] ...
//   bench/run.sh --js [--quick]        (builds the command and the package first)
import { spawnSync } from 'node:child_process';
import {
  closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import v8 from 'node:v8';
import vm from 'node:vm';
import zlib from 'node:zlib';

// The launcher and static server that the package's browser test uses.
import { launchChromium, serveFolder } from '../js/test/browser_support.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.dirname(HERE);
const GNU_TIME = '/usr/bin/time';
const INPUTS = ['text', 'binary'];
const TARGETS = { decompress: 2, compress: 1, stream: 2 };

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

function log(msg) { process.stderr.write(msg + '\n'); }
function die(msg) { log('js_bench: FAILED: ' + msg); process.exit(1); }

// ---------------------------------------------------------------- options

function usage() {
  return `Usage: node bench/js_bench.mjs [options]
  --vossel PATH    the native command (default build-release/vossel)
  --package DIR    the JavaScript package, built (default js/)
  --chromium PATH  the browser (default /usr/bin/chromium)
  --label NAME     results in bench/results/NAME.md and .csv (default js)
  --work DIR       inputs and outputs (default \${TMPDIR:-/tmp}/vossel-bench, bench.py's)
  --corpus DIR     the corpus (default ../shared/corpus next to the repository)
  --results DIR    folder of the results (default bench/results)
  --rounds N       timed rounds after the warm-up (default 5)
  --quick          inputs 1/20 of the size (bench.py's --quick inputs)
  --skip-browser   leave out the Chromium measurements
  --skip-node      leave out the Node measurements (and the native command)
  -h, --help       this text`;
}

function options(argv) {
  const cfg = {
    vossel: path.join(REPO, 'build-release', 'vossel'),
    package: path.join(REPO, 'js'),
    chromium: '/usr/bin/chromium',
    label: 'js',
    work: path.join(process.env.TMPDIR || '/tmp', 'vossel-bench'),
    corpus: path.join(REPO, '..', 'shared', 'corpus'),
    results: path.join(HERE, 'results'),
    rounds: 5,
    quick: false,
    browser: true,
    node: true,
  };
  const valued = {
    '--vossel': 'vossel', '--package': 'package', '--chromium': 'chromium', '--label': 'label',
    '--work': 'work', '--corpus': 'corpus', '--results': 'results', '--rounds': 'rounds',
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '-h' || a === '--help') { console.log(usage()); process.exit(0); }
    else if (a === '--quick') cfg.quick = true;
    else if (a === '--skip-browser') cfg.browser = false;
    else if (a === '--skip-node') cfg.node = false;
    else if (valued[a]) {
      if (i + 1 >= argv.length) die(`${a} needs a value`);
      cfg[valued[a]] = argv[++i];
    } else die(`unknown option ${a}\n${usage()}`);
  }
  cfg.rounds = Number(cfg.rounds);
  if (!Number.isInteger(cfg.rounds) || cfg.rounds < 1) die('--rounds must be a whole number, at least 1');
  if (!/^[\w.-]+$/.test(cfg.label)) die('--label must be a plain name');
  for (const k of ['vossel', 'package', 'work', 'corpus', 'results']) cfg[k] = path.resolve(cfg[k]);
  return cfg;
}

// ---------------------------------------------------------------- inputs

function run(argv, { stdin, stdout, ok = [0] } = {}) {
  const fin = stdin ? openSync(stdin, 'r') : 'ignore';
  const fout = stdout ? openSync(stdout, 'w') : 'pipe';
  try {
    const r = spawnSync(argv[0], argv.slice(1), { stdio: [fin, fout, 'pipe'], maxBuffer: 1 << 26 });
    if (r.error) die(`${argv.join(' ')}: ${r.error.message}`);
    if (!ok.includes(r.status)) {
      die(`${argv.join(' ')}: exit code ${r.status}\n${r.stderr.toString().slice(-2000)}`);
    }
    return r.stdout ? r.stdout.toString() : '';
  } finally {
    if (stdin) closeSync(fin);
    if (stdout) closeSync(fout);
  }
}

// argv with src on stdin into dest, unless dest is newer than src and
// than the program that makes it.
function made(argv, src, dest, ok) {
  if (existsSync(dest)) {
    const t = statSync(dest).mtimeMs;
    const prog = argv[0].includes('/') ? statSync(argv[0]).mtimeMs : 0;
    if (t >= statSync(src).mtimeMs && t >= prog && statSync(dest).size > 0) return dest;
  }
  run(argv, { stdin: src, stdout: dest + '.part', ok });
  run(['mv', dest + '.part', dest]);
  return dest;
}

function prepare(cfg) {
  const listed = run(['python3', path.join(HERE, 'bench.py'), '--vossel', cfg.vossel,
    '--corpus', cfg.corpus, '--work', cfg.work, '--make-inputs', INPUTS.join(','),
    ...(cfg.quick ? ['--quick'] : [])]).trim().split('\n');
  cfg.dir = path.join(cfg.work, cfg.quick ? 'quick' : 'full', 'js');
  mkdirSync(cfg.dir, { recursive: true });
  const inputs = {};
  INPUTS.forEach((name, i) => {
    const plain = listed[i];
    inputs[name] = {
      name,
      plain,
      Z: made([cfg.vossel, '-c', '--threads=1'], plain, path.join(cfg.dir, `${name}.Z`), [0, 9]),
      gz: made(['gzip', '-6', '-c'], plain, path.join(cfg.dir, `${name}.gz`), [0]),
    };
    const it = inputs[name];
    it.sizes = { plain: statSync(it.plain).size, Z: statSync(it.Z).size, gz: statSync(it.gz).size };
  });
  return inputs;
}

// ---------------------------------------------------------------- the package

// The file that the package's "exports" (or "module"/"main") name for these
// conditions.
function entryOf(pkg, conditions) {
  let e = pkg.exports ?? pkg.module ?? pkg.main;
  if (e && typeof e === 'object' && !Array.isArray(e) && Object.keys(e).some((k) => k.startsWith('.'))) {
    e = e['.'];
  }
  const pick = (x) => {
    if (typeof x === 'string') return x;
    if (Array.isArray(x)) return x.map(pick).find(Boolean) ?? null;
    if (x && typeof x === 'object') {
      for (const [k, v] of Object.entries(x)) {
        if (conditions.includes(k)) {
          const r = pick(v);
          if (r) return r;
        }
      }
    }
    return null;
  };
  return pick(e);
}

async function loadPackage(cfg) {
  const pkgFile = path.join(cfg.package, 'package.json');
  if (!existsSync(pkgFile)) die(`${pkgFile} not found`);
  const pkg = JSON.parse(readFileSync(pkgFile, 'utf8'));
  const node = entryOf(pkg, ['node', 'import', 'default']);
  const browser = entryOf(pkg, ['browser', 'import', 'default']);
  if (!node) die(`${pkgFile} names no entry for Node in "exports"`);
  const file = path.resolve(cfg.package, node);
  if (!existsSync(file)) die(`${file} not found: build the package (cd js && npm ci && npm run build)`);
  const mod = await import(pathToFileURL(file).href);
  for (const name of ['compress', 'decompress', 'VosselDecompressionStream']) {
    if (typeof mod[name] !== 'function') die(`the package exports no ${name}()`);
  }
  return { mod, version: pkg.version, node, browser };
}

// ---------------------------------------------------------------- measuring

function seconds(t0) { return Number(process.hrtime.bigint() - t0) / 1e9; }

// A side of a comparison: run(keep) returns seconds (and keeps the result
// for the check when keep is true).
class Side {
  constructor(label, kind, run) {
    this.label = label;
    this.kind = kind; // 'wasm', 'reference' or 'native'
    this.run = run;
    this.seconds = [];
    this.kept = null;
  }

  get median() { return median(this.seconds); }
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function inProcess(label, kind, fn) {
  const side = new Side(label, kind, (keep) => {
    side.kept = null;
    gc();
    const t0 = process.hrtime.bigint();
    const out = fn();
    const t = seconds(t0);
    if (keep) side.kept = out;
    return t;
  });
  return side;
}

// A whole process through GNU time, as bench.py starts its commands: stdin
// from a file, stdout to a file.
function processSide(cfg, label, argv, stdin, stdout, ok = [0]) {
  const rss = path.join(cfg.dir, 'last.rss');
  const err = path.join(cfg.dir, 'last.err');
  const full = [GNU_TIME, '-f', '%M', '-o', rss, '--', ...argv];
  const side = new Side(label, 'native', () => {
    const fin = openSync(stdin, 'r');
    const fout = openSync(stdout, 'w');
    const ferr = openSync(err, 'w');
    let r;
    let t;
    try {
      const t0 = process.hrtime.bigint();
      r = spawnSync(full[0], full.slice(1), { stdio: [fin, fout, ferr] });
      t = seconds(t0);
    } finally {
      closeSync(fin); closeSync(fout); closeSync(ferr);
    }
    if (r.error) die(`${argv.join(' ')}: ${r.error.message}`);
    if (!ok.includes(r.status)) die(`${argv.join(' ')}: exit code ${r.status}\n${readFileSync(err, 'utf8').slice(-2000)}`);
    return t;
  });
  return side;
}

function sameBytes(a, b) {
  return a.length === b.length && Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length),
    Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;
}

// One comparison: `sides` run each round; size = uncompressed bytes.
class Measure {
  constructor(section, input, operation, sides, size, check) {
    Object.assign(this, { section, input, operation, sides, size, check });
  }
}

function nodeMeasures(cfg, api, inputs) {
  const v = cfg.vossel;
  const out = path.join(cfg.dir, 'out');
  const outZ = path.join(cfg.dir, 'out.Z');
  const ms = [];
  for (const inp of Object.values(inputs)) {
    const plain = readFileSync(inp.plain);
    const Z = new Uint8Array(readFileSync(inp.Z));
    const gz = readFileSync(inp.gz);
    const plainU8 = new Uint8Array(plain.buffer, plain.byteOffset, plain.length);
    const d = [
      inProcess('decompress()', 'wasm', () => api.mod.decompress(Z)),
      inProcess('zlib.gunzipSync', 'reference', () => zlib.gunzipSync(gz)),
      processSide(cfg, 'vossel -d --threads=1', [v, '-d', '--threads=1'], inp.Z, out),
    ];
    ms.push(new Measure('node', inp.name, 'decompress', d, plain.length, () => {
      if (!sameBytes(d[0].kept, plain)) die(`${inp.name}: decompress() does not give the input back`);
      if (!sameBytes(d[1].kept, plain)) die(`${inp.name}: zlib.gunzipSync does not give the input back`);
      if (!sameBytes(readFileSync(out), plain)) die(`${inp.name}: vossel -d does not give the input back`);
    }));
    const c = [
      inProcess('compress()', 'wasm', () => api.mod.compress(plainU8)),
      inProcess('zlib.gzipSync level 1', 'reference', () => zlib.gzipSync(plain, { level: 1 })),
      processSide(cfg, 'vossel -c --threads=1', [v, '-c', '--threads=1'], inp.plain, outZ, [0, 9]),
    ];
    ms.push(new Measure('node', inp.name, 'compress', c, plain.length, () => {
      const mine = c[0].kept;
      if (!sameBytes(api.mod.decompress(mine), plain)) die(`${inp.name}: decompress(compress(x)) is not x`);
      if (!sameBytes(zlib.gunzipSync(c[1].kept), plain)) die(`${inp.name}: zlib.gzipSync does not round-trip`);
      inp.sizes.wasmZ = mine.length;
      inp.sizes.gz1 = c[1].kept.length;
      inp.sameAsNative = sameBytes(mine, Z);
      if (!inp.sameAsNative) {
        warn(`${inp.name}: compress() wrote other bytes than vossel -c --threads=1 (${mine.length} against ${Z.length})`);
      }
    }));
  }
  return ms;
}

const WARNINGS = [];
function warn(msg) { WARNINGS.push(msg); log('WARNING: ' + msg); }

// A position-dependent 32-bit sum of the bytes (Adler-style, in pieces):
// run in the page on the decompressed pieces, and here on the input.
function checksum(state, bytes) {
  let [a, b] = state;
  for (let i = 0; i < bytes.length;) {
    const end = Math.min(bytes.length, i + 4096);
    for (; i < end; i++) { a += bytes[i]; b += a; }
    a %= 65521; b %= 65521;
  }
  return [a, b];
}

function pageHtml(entry) {
  return `<!doctype html>
<meta charset="utf-8">
<title>vossel benchmark</title>
<link rel="icon" href="data:,">
<script type="module">
import { VosselDecompressionStream } from '/pkg/${entry.replace(/^\.\//, '')}';
const checksum = ${checksum.toString()};
const blobs = {};
window.bench = {
  async load(names) {
    const sizes = {};
    for (const n of names) {
      blobs[n] = await (await fetch('/data/' + n)).blob();
      sizes[n] = blobs[n].size;
    }
    return sizes;
  },
  // Decompresses blobs[name] through pipeThrough, reads it to the end and
  // counts the bytes; the checksum only when asked (the warm-up).
  async run(kind, name, check) {
    const t0 = performance.now();
    const transform = kind === 'vossel' ? new VosselDecompressionStream() : new DecompressionStream('gzip');
    const reader = blobs[name].stream().pipeThrough(transform).getReader();
    let bytes = 0;
    let sum = [1, 0];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.byteLength;
      if (check) sum = checksum(sum, value);
    }
    return { ms: performance.now() - t0, bytes, sum: check ? sum : null };
  },
};
window.benchReady = true;
</script>
`;
}

async function browserMeasures(cfg, api, inputs) {
  if (!api.browser) die('the package names no entry for the browser in "exports"');
  // The folder served: the page, the package (pkg/) and the streams (data/).
  const site = path.join(cfg.dir, 'site');
  rmSync(site, { recursive: true, force: true });
  mkdirSync(site);
  writeFileSync(path.join(site, 'index.html'), pageHtml(api.browser));
  symlinkSync(cfg.package, path.join(site, 'pkg'));
  symlinkSync(cfg.dir, path.join(site, 'data'));
  const server = await serveFolder(site);
  const browser = await launchChromium(cfg.chromium);
  const chromium = { browser, version: await browser.version(), close: () => browser.close() };
  const page = await chromium.browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`${server.url}/`, { waitUntil: 'load' });
  await page.waitForFunction('window.benchReady === true', { timeout: 30000 }).catch(() => {
    die(`the page did not load the package: ${errors.join('; ') || 'no error reported'}`);
  });
  const names = Object.values(inputs).flatMap((i) => [path.basename(i.Z), path.basename(i.gz)]);
  await page.evaluate((n) => window.bench.load(n), names);
  const ms = [];
  for (const inp of Object.values(inputs)) {
    const plain = readFileSync(inp.plain);
    const want = checksum([1, 0], plain);
    const side = (label, kind, blob) => {
      const s = new Side(label, kind, async (keep) => {
        const r = await page.evaluate((k, n, c) => window.bench.run(k, n, c), kind === 'wasm' ? 'vossel' : 'gzip', blob, keep);
        if (keep) s.kept = r;
        return r.ms / 1e3;
      });
      return s;
    };
    const sides = [
      side('VosselDecompressionStream', 'wasm', path.basename(inp.Z)),
      side("DecompressionStream('gzip')", 'reference', path.basename(inp.gz)),
    ];
    ms.push(new Measure('browser', inp.name, 'decompress', sides, plain.length, () => {
      for (const s of sides) {
        const r = s.kept;
        if (r.bytes !== plain.length || r.sum[0] !== want[0] || r.sum[1] !== want[1]) {
          die(`${inp.name}: ${s.label} in Chromium gave ${r.bytes} bytes (checksum ${r.sum}), not the input (${plain.length}, ${want})`);
        }
      }
    }));
  }
  return { ms, chromium, server, errors };
}

async function measure(cfg, measures, what) {
  log(`${what}: warm-up of ${measures.length} comparisons`);
  for (const m of measures) {
    for (const s of m.sides) await s.run(true);
    m.check();
    for (const s of m.sides) s.kept = null;
  }
  log(`${what}: warm-up done, every output checked`);
  for (let r = 1; r <= cfg.rounds; r++) {
    const t0 = Date.now();
    for (const m of measures) {
      const order = r % 2 ? m.sides : [...m.sides].reverse();
      for (const s of order) s.seconds.push(await s.run(false));
    }
    log(`${what}: round ${r}/${cfg.rounds}: ${((Date.now() - t0) / 1e3).toFixed(1)} s`);
  }
}

// ---------------------------------------------------------------- report

function mbs(m, side) { return m.size / 1e6 / side.median; }

// How many times faster a is than b: the median of the rounds' ratios.
function speedup(a, b) { return median(a.seconds.map((t, i) => b.seconds[i] / t)); }

function fmt(x) { return x >= 1000 ? Math.round(x).toLocaleString('en-US') : x.toFixed(x >= 100 ? 0 : 1); }

function cpuModel() {
  const m = readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m);
  return m ? m[1].trim() : os.cpus()[0]?.model || 'unknown CPU';
}

function report(cfg, api, inputs, measures, extra) {
  const lines = [];
  const add = (s = '') => lines.push(s);
  const when = new Date(cfg.started).toISOString().replace('T', ' ').slice(0, 16);
  add(`# JavaScript benchmark (${cfg.label})`);
  add();
  add(`${when} UTC; ${cpuModel()}, ${os.availableParallelism?.() ?? os.cpus().length} cores, shared with other work `
    + `(load average ${cfg.load[0].toFixed(1)} at the start, ${os.loadavg()[0].toFixed(1)} at the end); `
    + `Node ${process.version} (zlib ${process.versions.zlib})`
    + `${extra.chromium ? `; ${extra.chromium}` : ''}; package vossel ${api.version} from ${cfg.package} `
    + `(\`${api.node}\` in Node${cfg.browser ? `, \`${api.browser}\` in the page` : ''}); native command ${cfg.vossel}. `
    + `Medians of ${cfg.rounds} rounds after an untimed warm-up${cfg.quick ? ' (--quick: inputs 1/20 of the size)' : ''}. `
    + 'MB/s are 10^6 bytes of uncompressed data per second, from the median time of each side; a ratio is '
    + 'the median of the rounds\' ratios (each round\'s runs side by side), above 1 when vossel is faster.');
  add();
  if (WARNINGS.length) {
    for (const w of WARNINGS) add(`**Warning:** ${w}`);
    add();
  }
  add('## vossel against gzip in the same runtime');
  add();
  add('Node: `decompress()` of the stream of `vossel -c` against `zlib.gunzipSync` of the stream of `gzip -6`, '
    + '`compress()` against `zlib.gzipSync` at level 1, in the process, the data already in memory (each call '
    + 'after an untimed garbage collection). Chromium (headless, one page from 127.0.0.1): a Blob of the '
    + 'stream, its `stream()` through `pipeThrough(new VosselDecompressionStream())` against '
    + '`pipeThrough(new DecompressionStream(\'gzip\'))` of the `gzip -6` stream, read to the end and the bytes '
    + 'counted, timed in the page with performance.now().');
  add();
  add('| input | operation | vossel MB/s | reference | reference MB/s | ratio | target | met? |');
  add('|---|---|--:|---|--:|--:|--:|:-:|');
  for (const m of measures) {
    const [a, b] = m.sides;
    const q = speedup(a, b);
    const target = m.section === 'browser' ? TARGETS.stream : TARGETS[m.operation];
    const where = m.section === 'browser' ? 'Chromium: ' : 'Node: ';
    add(`| ${m.input} (${(m.size / 1e6).toFixed(1)} MB) | ${where}${a.label} | ${fmt(mbs(m, a))} | ${b.label} | `
      + `${fmt(mbs(m, b))} | ${q.toFixed(2)} | ≥ ${TARGETS[m.section === 'browser' ? 'stream' : m.operation]} | `
      + `${q >= target ? 'yes' : '**no**'} |`);
  }
  add();
  add('Compressed sizes (input ÷ output):');
  add();
  add('| input | vossel (compress(), as `vossel -c`) | gzip -6 | zlib.gzipSync level 1 | compress() = `vossel -c --threads=1` |');
  add('|---|--:|--:|--:|:-:|');
  for (const inp of Object.values(inputs)) {
    const s = inp.sizes;
    add(`| ${inp.name} | ${(s.plain / s.Z).toFixed(2)} | ${(s.plain / s.gz).toFixed(2)} | `
      + `${s.gz1 ? (s.plain / s.gz1).toFixed(2) : '–'} | ${inp.sameAsNative === undefined ? '–' : inp.sameAsNative ? 'yes, byte for byte' : '**no**'} |`);
  }
  const nodeRows = measures.filter((x) => x.section === 'node');
  if (nodeRows.length) {
  add();
  add('## The WebAssembly build against the native command');
  add();
  add('`decompress()` and `compress()` in Node (in the process, as above) against `vossel -d --threads=1` and '
    + '`vossel -c --threads=1` on the same data: whole processes started through GNU time, input from a file '
    + 'and output to a file, as bench.py measures (so the command\'s side also pays its start and the file '
    + 'writes); wasm / native is the ratio of the speeds.');
  add();
  add('| input | operation | wasm MB/s | native MB/s | wasm / native |');
  add('|---|---|--:|--:|--:|');
  for (const m of nodeRows) {
    const [a, , n] = m.sides;
    add(`| ${m.input} | ${m.operation} | ${fmt(mbs(m, a))} | ${fmt(mbs(m, n))} | ${speedup(a, n).toFixed(2)} |`);
  }
  }
  add();
  add(`Run: \`node bench/js_bench.mjs ${process.argv.slice(2).join(' ')}\`, `
    + `${((Date.now() - cfg.started) / 60e3).toFixed(1)} minutes.`);
  const text = lines.join('\n') + '\n';
  mkdirSync(cfg.results, { recursive: true });
  writeFileSync(path.join(cfg.results, `${cfg.label}.md`), text);
  const csv = ['label,section,input,operation,side,round,input_bytes,seconds'];
  for (const m of measures) {
    for (const s of m.sides) {
      s.seconds.forEach((t, i) => csv.push([cfg.label, m.section, m.input, m.operation, `"${s.label.replace(/"/g, '""')}"`,
        i + 1, m.size, t.toFixed(6)].join(',')));
    }
  }
  writeFileSync(path.join(cfg.results, `${cfg.label}.csv`), csv.join('\n') + '\n');
  process.stdout.write(text);
  log(`results: ${path.join(cfg.results, cfg.label)}.md, .csv`);
}

// ---------------------------------------------------------------- main

async function main() {
  const cfg = options(process.argv.slice(2));
  cfg.started = Date.now();
  cfg.load = os.loadavg();
  if (!existsSync(GNU_TIME)) die(`${GNU_TIME} (GNU time) is needed: apt-get install time`);
  try { statSync(cfg.vossel); } catch { die(`${cfg.vossel} not found: build it (cmake --build build-release --target vossel_command)`); }
  const api = await loadPackage(cfg);
  const inputs = prepare(cfg);
  if (!cfg.node && !cfg.browser) die('--skip-node and --skip-browser leave nothing to measure');
  const node = cfg.node ? nodeMeasures(cfg, api, inputs) : [];
  if (node.length) await measure(cfg, node, 'node');
  const extra = {};
  let browser = [];
  if (cfg.browser) {
    const b = await browserMeasures(cfg, api, inputs);
    extra.chromium = b.chromium.version;
    try {
      await measure(cfg, b.ms, 'chromium');
    } finally {
      await b.chromium.close();
      await b.server.close();
    }
    if (b.errors.length) warn(`the page reported: ${b.errors.join('; ')}`);
    browser = b.ms;
  }
  report(cfg, api, inputs, [...node, ...browser], extra);
}

main().catch((e) => die(e.stack || String(e)));
