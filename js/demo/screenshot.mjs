// Takes demo/screenshot.png: the demo page after it decompressed a stream
// that the native command made of the repository's README.
//
//   node demo/screenshot.mjs [OUTPUT.png]
//
// Needs Chromium (CHROMIUM or on PATH) and the command (VOSSEL_COMMAND, by
// default ../build/vossel from the js/ folder), and the package built.

import { spawnSync } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { findChromium, launchChromium, serveFolder } from "../test/browser_support.mjs";

const packageRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const command = process.env.VOSSEL_COMMAND ?? resolve(packageRoot, "../build/vossel");
const output = resolve(process.argv[2] ?? join(packageRoot, "demo", "screenshot.png"));

const chromium = findChromium();
if (chromium.missing) {
  console.error(`screenshot: ${chromium.missing}`);
  process.exit(1);
}
const compressed = spawnSync(command, ["-c"], {
  input: await readFile(join(packageRoot, "..", "README.md")),
  maxBuffer: 1 << 28,
});
if (compressed.error || compressed.status !== 0) {
  console.error(`screenshot: ${command} -c failed: ${compressed.error?.message ?? compressed.stderr}`);
  process.exit(1);
}

const folder = await mkdtemp(join(tmpdir(), "vossel-screenshot-"));
const server = await serveFolder(packageRoot);
const browser = await launchChromium(chromium.path);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 860, height: 600, deviceScaleFactor: 1 });
  await page.goto(`${server.url}/demo/`);
  await page.waitForSelector('#app[data-ready="true"]');
  const file = join(folder, "README.md.Z");
  await writeFile(file, compressed.stdout);
  await (await page.$("#file-input")).uploadFile(file);
  await page.waitForSelector('#result[data-state="done"]');
  await page.screenshot({ path: output, fullPage: true });
  console.log(`screenshot: wrote ${output}`);
} finally {
  await browser.close();
  await server.close();
  await rm(folder, { recursive: true, force: true });
}
