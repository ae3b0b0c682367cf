// The package as a user meets it: `npm pack`, the tarball installed
// (offline: it has no dependencies) into a new project that imports it by
// name, round-trips a file there, and type-checks a Node and a browser
// consumer against the declarations the package's exports give each.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { corpusFiles, equalBytes, haveCommand, jsDir, runCommand, textData } from './helpers.mjs';

let project;
const npm = (args, cwd) => execFileSync('npm', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

before(() => {
  project = mkdtempSync(join(tmpdir(), 'vossel-js-'));
  npm(['pack', '--silent', '--pack-destination', project], jsDir);
  const tarball = readdirSync(project).find((f) => /^vossel-.*\.tgz$/.test(f));
  assert.ok(tarball, 'npm pack made a tarball');
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
  npm(['install', '--offline', '--no-audit', '--no-fund', `./${tarball}`], project);
});

after(() => rmSync(project, { recursive: true, force: true }));

test('the tarball holds the module and the sources, nothing else', () => {
  const root = join(project, 'node_modules', 'vossel');
  const files = [];
  const walk = (dir, prefix) => {
    for (const e of readdirSync(join(root, dir), { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name), `${prefix}${e.name}/`);
      else files.push(prefix + e.name);
    }
  };
  walk('.', '');
  assert.deepEqual(files.sort(), [
    'README.md', 'dist/vossel_wasm.mjs', 'package.json', 'src/core.js', 'src/index.d.ts', 'src/index.js',
    'src/node.d.ts', 'src/node.js',
  ]);
  // The browser entry and what it loads use no Node modules.
  for (const f of ['src/index.js', 'src/core.js', 'dist/vossel_wasm.mjs']) {
    const source = readFileSync(join(root, f), 'utf8');
    assert.doesNotMatch(source, /from\s*['"]node:|import\(\s*['"]node:|\brequire\(/, f);
  }
});

test('imported by name, it round-trips a file', () => {
  const input = join(project, 'input');
  const corpus = corpusFiles();
  if (corpus.length > 0) copyFileSync(corpus[0], input);
  else writeFileSync(input, textData(200_000, 5));
  writeFileSync(join(project, 'use.mjs'), `
    import { createReadStream, createWriteStream, readFileSync } from 'node:fs';
    import { pipeline } from 'node:stream/promises';
    import { createCompress, createDecompress, decompress, version } from 'vossel';
    await pipeline(createReadStream('input'), createCompress(), createWriteStream('input.Z'));
    await pipeline(createReadStream('input.Z'), createDecompress(), createWriteStream('back'));
    const same = readFileSync('back').equals(readFileSync('input')) &&
      Buffer.from(decompress(readFileSync('input.Z'))).equals(readFileSync('input'));
    console.log(JSON.stringify({ version, same }));
  `);
  const result = JSON.parse(execFileSync(process.execPath, ['use.mjs'], { cwd: project, encoding: 'utf8' }));
  assert.deepEqual(result, { version: result.version, same: true });
  assert.match(result.version, /^\d+\.\d+$/);
  if (haveCommand) {
    const data = readFileSync(input);
    assert.ok(equalBytes(readFileSync(join(project, 'input.Z')), runCommand('compress', data)), 'the command\'s bytes');
  }
});

test('the declarations: a Node and a browser consumer type-check', () => {
  writeFileSync(join(project, 'node.ts'), `
    import { Transform } from 'node:stream';
    import {
      compress, createCompress, createDecompress, decompress, version, VosselCompressionStream,
      VosselDecompressionStream, VosselError, type VosselErrorCode, type VosselOptions,
    } from 'vossel';
    const options: VosselOptions = { maxBits: 12, blockMode: false, header: true, threads: 1 };
    const packed: Uint8Array<ArrayBuffer> = compress(new TextEncoder().encode('text'), options);
    const back = decompress(packed.buffer, options);
    const streams: ReadableStream<Uint8Array> = new Blob([back]).stream()
      .pipeThrough(new VosselCompressionStream()).pipeThrough(new VosselDecompressionStream(options));
    const t: Transform = createCompress(options);
    const u: Transform = createDecompress(undefined, { highWaterMark: 1 << 16 });
    try {
      decompress(new Uint8Array(1));
    } catch (e) {
      if (e instanceof VosselError) {
        const code: VosselErrorCode = e.code;
        const n: number = e.bytesWritten;
        console.log(code, n, e.message);
      }
    }
    // @ts-expect-error maxBits is a number
    compress(packed, { maxBits: '16' });
    // @ts-expect-error the data is a BufferSource
    compress('text');
    console.log(version.length, streams, t, u);
  `);
  writeFileSync(join(project, 'browser.ts'), `
    import { compress, VosselDecompressionStream, wasmMemoryBytes } from 'vossel';
    // @ts-expect-error the browser entry has no Node Transforms
    import { createCompress } from 'vossel';
    const r: ReadableStream<Uint8Array> = new Blob([compress(new Uint8Array(3))]).stream()
      .pipeThrough(new VosselDecompressionStream());
    console.log(r, wasmMemoryBytes(), createCompress);
  `);
  const tsc = join(jsDir, 'node_modules', 'typescript', 'bin', 'tsc');
  const check = (name, compilerOptions) => {
    const config = join(project, `tsconfig.${name}.json`);
    writeFileSync(config, JSON.stringify({
      compilerOptions: { noEmit: true, strict: true, target: 'es2022', lib: ['es2022', 'dom'], ...compilerOptions },
      files: [`${name}.ts`],
    }));
    try {
      execFileSync(process.execPath, [tsc, '-p', config], { cwd: project, encoding: 'utf8' });
    } catch (error) {
      assert.fail(`tsc ${name}:\n${error.stdout}${error.stderr}`);
    }
  };
  // Node resolves the "node" condition; a bundler for the browser does not.
  check('node', { module: 'nodenext', moduleResolution: 'nodenext',
                  typeRoots: [join(jsDir, 'node_modules', '@types')], types: ['node'] });
  check('browser', { module: 'esnext', moduleResolution: 'bundler', types: [] });
});
