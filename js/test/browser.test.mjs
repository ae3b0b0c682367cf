// The demo page (demo/) in a real Chromium, driven as a user would: files
// chosen in the file input or dropped on the page, the figures it shows,
// and the bytes behind its download link, checked against the native
// command (helpers.mjs finds it).
// Skipped, with the reason, where there is no Chromium or no command.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { fetchInPage, findChromium, launchChromium, serveFolder } from './browser_support.mjs';
import { equalBytes, jsDir, needCommand, runCommand, runCommandLoose } from './helpers.mjs';

const chromium = findChromium();
const skip = chromium.missing ?? needCommand;

// Text over a small vocabulary, with characters of two and three bytes in
// UTF-8: the preview's cut at 4096 bytes falls inside one (an arrow).
function sampleText(lineCount = 6000) {
  const words = ['stream', 'code', 'table', 'clear', 'bits', 'header', 'Übergröße', 'naïve', '→', 'données'];
  let seed = 12345;
  const lines = [];
  for (let line = 0; line < lineCount; line += 1) {
    const count = 2 + (line % 9);
    const fields = [`${line}:`];
    for (let i = 0; i < count; i += 1) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      fields.push(words[seed % words.length]);
    }
    lines.push(fields.join(' '));
  }
  const text = Buffer.from(`${lines.join('\n')}\n`, 'utf8');
  assert.equal(text[4096] & 0xc0, 0x80, "the fixture's byte 4096 continues a character");
  return text;
}

// Seven-bit data with NULs: valid UTF-8, but not text.
function sampleBinary() {
  const data = Buffer.alloc(40000);
  for (let i = 0; i < data.length; i += 1) data[i] = i % 5 === 0 ? 0 : (i * i) % 127;
  return data;
}

// What the page shows once it is done with the file named `name`.
async function resultFor(page, name) {
  await page.waitForFunction(
    (fileName) => {
      const result = document.getElementById('result');
      return result.dataset.file === fileName && result.dataset.state !== 'working';
    },
    {},
    name,
  );
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden && $(id).getClientRects().length > 0;
    const figure = (id) => ({ text: $(id).textContent, ...$(id).dataset });
    return {
      state: $('result').dataset.state,
      mode: $('result').dataset.mode,
      figuresShown: !document.querySelector('.figures').hidden,
      compressed: figure('compressed-size'),
      decompressed: figure('decompressed-size'),
      ratio: figure('ratio'),
      elapsed: figure('elapsed'),
      download: shown('download')
        ? { name: $('download').getAttribute('download'), href: $('download').href }
        : null,
      preview: shown('preview-box') ? $('preview').textContent : null,
      error: shown('error') ? { text: $('error').textContent, ...$('error').dataset } : null,
    };
  });
}

describe('demo page in Chromium', { skip }, () => {
  let server;
  let browser;
  let folder;
  const pageErrors = [];

  before(async () => {
    folder = await mkdtemp(join(tmpdir(), 'vossel-browser-test-'));
    server = await serveFolder(jsDir);
    browser = await launchChromium(chromium.path);
  });

  after(async () => {
    try {
      await browser?.close();
    } finally {
      await server?.close();
      if (folder) await rm(folder, { recursive: true, force: true });
    }
  });

  async function openDemo() {
    const page = await browser.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    page.on('response', (response) => {
      if (response.status() >= 400) pageErrors.push(`${response.status()} for ${response.url()}`);
    });
    await page.goto(`${server.url}/demo/`);
    await page.waitForFunction(() => document.getElementById('app').dataset.ready !== 'false');
    assert.equal(await page.$eval('#app', (app) => app.dataset.ready), 'true', 'the package loads');
    return page;
  }

  async function choose(page, name, data) {
    const path = join(folder, name);
    await writeFile(path, data);
    const input = await page.$('#file-input');
    await input.uploadFile(path);
    return resultFor(page, name);
  }

  async function drop(page, name, data) {
    await page.evaluate(
      (fileName, base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], fileName));
        const zone = document.getElementById('drop-zone');
        for (const type of ['dragenter', 'dragover', 'drop']) {
          zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
        }
      },
      name,
      Buffer.from(data).toString('base64'),
    );
    return resultFor(page, name);
  }

  function checkFigures(shown, { compressed, decompressed }) {
    assert.equal(shown.state, 'done');
    assert.ok(shown.figuresShown);
    assert.equal(Number(shown.compressed.bytes), compressed);
    assert.equal(Number(shown.decompressed.bytes), decompressed);
    assert.match(shown.compressed.text, new RegExp(`^${compressed.toLocaleString('en-US')} bytes`));
    assert.match(shown.decompressed.text, new RegExp(`^${decompressed.toLocaleString('en-US')} bytes`));
    const ratio = decompressed / compressed;
    assert.ok(Math.abs(Number(shown.ratio.value) - ratio) < 1e-9, `${shown.ratio.value} against ${ratio}`);
    assert.ok(shown.ratio.text.startsWith(`${ratio.toFixed(2)} : 1`), shown.ratio.text);
    const saved = ((1 - compressed / decompressed) * 100).toFixed(2);
    assert.ok(shown.ratio.text.includes(`${saved} % saved`), shown.ratio.text);
    assert.ok(Number.isFinite(Number(shown.elapsed.ms)) && shown.elapsed.text !== '');
  }

  test('a stream that the command made decompresses to the original, with its figures', async (t) => {
    const text = sampleText();
    const cases = [
      // Over 2 MiB of output, which the page gathers a MiB at a time.
      { name: 'sample.txt.Z', original: sampleText(50000), options: {}, output: 'sample.txt', text: true },
      { name: 'table.binZ', original: sampleBinary(), options: { maxBits: 12 }, output: 'table.bin', text: false },
      // Named like any file, and known by its first bytes.
      { name: 'README', original: text, options: { maxBits: 14 }, output: 'README.out', text: true },
      // Not UTF-8.
      { name: 'latin1.txt.Z', original: Buffer.from('Grüße, café, naïve\n'.repeat(500), 'latin1'), options: {}, output: 'latin1.txt', text: false },
    ];
    const page = await openDemo();
    for (const c of cases) {
      await t.test(c.name, async () => {
        const stream = runCommand('compress', c.original, c.options);
        const shown = await choose(page, c.name, stream);
        assert.equal(shown.error, null);
        assert.equal(shown.mode, 'decompress');
        checkFigures(shown, { compressed: stream.length, decompressed: c.original.length });
        assert.equal(shown.download?.name, c.output);
        assert.ok(equalBytes(await fetchInPage(page, shown.download.href), c.original));
        if (c.text) {
          // The first few KB, as text: a good part of the whole, and its start.
          assert.ok(shown.preview.length > 1000 && shown.preview.length <= 4096, `${shown.preview.length}`);
          assert.ok(c.original.toString('utf8').startsWith(shown.preview));
        } else {
          assert.equal(shown.preview, null);
        }
      });
    }
    await page.close();
  });

  test('a file compressed in the page decompresses with the command', async (t) => {
    const cases = [
      { name: 'notes.txt', original: sampleText(), bits: null, via: drop },
      { name: 'table.bin', original: sampleBinary(), bits: 13, via: choose },
      { name: 'empty', original: Buffer.alloc(0), bits: 12, via: choose },
    ];
    const page = await openDemo();
    for (const c of cases) {
      await t.test(`${c.name} (${c.via.name}, ${c.bits ?? 'default'} bits)`, async () => {
        if (c.bits !== null) await page.select('#max-bits', String(c.bits));
        const shown = await c.via(page, c.name, c.original);
        assert.equal(shown.error, null);
        assert.equal(shown.mode, 'compress');
        assert.equal(shown.preview, null);
        assert.equal(shown.download?.name, `${c.name}.Z`);
        const stream = await fetchInPage(page, shown.download.href);
        if (c.original.length > 0) checkFigures(shown, { compressed: stream.length, decompressed: c.original.length });
        assert.deepEqual([...stream.subarray(0, 2)], [0x1f, 0x9d]);
        assert.equal(stream[2] & 0x1f, c.bits ?? 16, "the header's largest code width");
        // The bytes the command writes with the same settings.
        assert.ok(equalBytes(stream, runCommand('compress', c.original, { maxBits: c.bits ?? 16 })));
        assert.ok(equalBytes(runCommand('decompress', stream), c.original));
      });
    }
    await page.close();
  });

  test('a cut or foreign stream shows its error and offers nothing', async (t) => {
    const text = sampleText();
    const stream = runCommand('compress', text);
    // The format has no end marker: some cuts still read as a whole
    // stream. Take the shortest that the command finds cut short.
    let cut;
    for (let drop = 1; !cut; drop += 1) {
      const attempt = runCommandLoose(stream.subarray(0, stream.length - drop));
      if (attempt.status !== 0) {
        assert.match(attempt.stderr, /unexpected end of file/);
        cut = { data: stream.subarray(0, stream.length - drop), decoded: attempt.output.length };
      }
    }
    const plain = runCommandLoose(text);
    assert.match(plain.stderr, /not in compressed format/);
    const cases = [
      { name: 'cut.txt.Z', data: cut.data, code: 'truncated', decoded: cut.decoded },
      { name: 'plain.Z', data: text, code: 'not_compressed', decoded: plain.output.length },
    ];
    const page = await openDemo();
    // A good file first: its figures and link must not stay beside an error.
    assert.equal((await choose(page, 'whole.txt.Z', stream)).state, 'done');
    for (const c of cases) {
      await t.test(`${c.name}: ${c.code}`, async () => {
        const shown = await choose(page, c.name, c.data);
        assert.equal(shown.state, 'error');
        assert.equal(shown.error?.code, c.code);
        assert.equal(Number(shown.error.decoded), c.decoded);
        assert.ok(shown.error.text.includes(c.code), shown.error.text);
        assert.ok(shown.error.text.includes(`${c.decoded.toLocaleString('en-US')} byte`), shown.error.text);
        assert.equal(shown.download, null);
        assert.equal(shown.figuresShown, false);
        assert.equal(shown.preview, null);
      });
    }
    await page.close();
  });

  test('the page raised no uncaught error and every file it asked for was there', () => {
    assert.deepEqual(pageErrors, []);
  });
});
