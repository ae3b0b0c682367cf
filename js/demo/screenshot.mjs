// Takes demo/screenshot.png: the demo page after it decompressed a stream
// that the native command made of the repository's README.
//
//   node demo/screenshot.mjs [OUTPUT.png]
//
// Needs Chromium (CHROMIUM or on PATH) and the command (VOSSEL_COMMAND, by
// default ../build/vossel from the js/ folder), and the package built.

import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { findChromium, launchChromium, serveFolder } from '../test/browser_support.mjs';
import { jsDir, needCommand, runCommand } from '../test/helpers.mjs';

const output = resolve(process.argv[2] ?? join(jsDir, 'demo', 'screenshot.png'));

const chromium = findChromium();
for (const missing of [chromium.missing, needCommand]) {
  if (missing) {
    console.error(`screenshot: ${missing}`);
    process.exit(1);
  }
}
const stream = runCommand('compress', await readFile(join(jsDir, '..', 'README.md')));

const folder = await mkdtemp(join(tmpdir(), 'vossel-screenshot-'));
const server = await serveFolder(jsDir);
const browser = await launchChromium(chromium.path);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 860, height: 600, deviceScaleFactor: 1 });
  await page.goto(`${server.url}/demo/`);
  await page.waitForSelector('#app[data-ready="true"]');
  const file = join(folder, 'README.md.Z');
  await writeFile(file, stream);
  await (await page.$('#file-input')).uploadFile(file);
  await page.waitForSelector('#result[data-state="done"]');
  await page.screenshot({ path: output, fullPage: true });
  console.log(`screenshot: wrote ${output}`);
} finally {
  await browser.close();
  await server.close();
  await rm(folder, { recursive: true, force: true });
}
