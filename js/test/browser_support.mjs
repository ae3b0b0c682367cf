// Driving an installed Chromium against pages served from a folder: what
// the browser test and the demo's screenshot script share, kept general so
// that other browser work (a benchmark) can use it too.
//
//   const chromium = findChromium();          // { path } or { missing: reason }
//   const server = await serveFolder(dir);     // server.url, server.close()
//   const browser = await launchChromium(chromium.path);
//   const page = await browser.newPage();
//   await page.goto(`${server.url}/demo/`);
//   ...
//   await browser.close();                     // also removes its profile
//   await server.close();

import { accessSync, constants, rmSync, statSync } from 'node:fs';
import { mkdtemp, open } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, resolve, sep } from 'node:path';

import puppeteer from 'puppeteer-core';

// Start flags: headless, and nothing that reaches out to the network by
// itself (a closed network refuses those connections, and they only slow
// the start and clutter the log).
export const CHROMIUM_FLAGS = Object.freeze([
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]);

const CHROMIUM_NAMES = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];

function isExecutableFile(path) {
  try {
    accessSync(path, constants.X_OK);
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

// The browser to drive: the CHROMIUM environment variable when set, else
// the first of the usual names on PATH. Returns { path } or, when there is
// none, { missing } with a sentence to skip with.
export function findChromium(env = process.env) {
  if (env.CHROMIUM) {
    return isExecutableFile(env.CHROMIUM)
      ? { path: env.CHROMIUM }
      : { missing: `CHROMIUM=${env.CHROMIUM} is not an executable file` };
  }
  for (const name of CHROMIUM_NAMES) {
    for (const dir of (env.PATH ?? '').split(delimiter)) {
      if (dir && isExecutableFile(join(dir, name))) return { path: join(dir, name) };
    }
  }
  return { missing: `no Chromium found (set CHROMIUM, or put one of ${CHROMIUM_NAMES.join(', ')} on PATH)` };
}

// Launches Chromium headless with a new empty profile in a temporary
// folder. Sandboxing stays on except for root, for whom Chromium will not
// start with it. `args` are added to the flags above; other options go to
// puppeteer's launch. The returned browser's close() also ends the process
// should it linger, and removes the profile.
export async function launchChromium(executablePath, { args = [], ...options } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'vossel-chromium-'));
  // Should the script end without close() (an uncaught error), puppeteer
  // still ends the browser as Node exits, and this removes the profile.
  const removeProfile = () => rmSync(profile, { recursive: true, force: true, maxRetries: 3 });
  process.once('exit', removeProfile);
  const flags = [...CHROMIUM_FLAGS, `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath,
      // Exactly these flags, not puppeteer's own list, which changes with
      // its versions; the protocol goes over a pipe, so no port is opened.
      ignoreDefaultArgs: true,
      args: [...flags, ...args, 'about:blank'],
      pipe: true,
      ...options,
    });
  } catch (error) {
    process.off('exit', removeProfile);
    removeProfile();
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    const child = browser.process();
    try {
      await close();
    } finally {
      if (child && child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((done) => child.once('exit', done));
        child.kill('SIGKILL');
        await exited;
      }
      process.off('exit', removeProfile);
      removeProfile();
    }
  };
  return browser;
}

const MIME_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
};

// Serves the files under `root` read-only on 127.0.0.1, on a free port
// that the system picks. A folder's URL with a trailing slash serves its
// index.html (and without one redirects there); nothing outside `root` is
// served. `headers` go with every file (such as Cross-Origin-Opener-Policy
// and Cross-Origin-Embedder-Policy, for a cross-origin isolated page).
// Resolves to { url, port, close() } once listening; url has no trailing
// slash.
export async function serveFolder(root, { host = '127.0.0.1', headers = {} } = {}) {
  const base = resolve(root);
  const server = createServer(async (request, response) => {
    const send = (status, text, headers = {}) => {
      response.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', ...headers });
      response.end(request.method === 'HEAD' ? undefined : `${text}\n`);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      return send(405, 'method not allowed', { allow: 'GET, HEAD' });
    }
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    } catch {
      return send(400, 'bad request');
    }
    const path = resolve(base, `.${pathname}`);
    if (pathname.includes('\0') || (path !== base && !path.startsWith(base + sep))) {
      return send(404, 'not found');
    }
    let file = path;
    let handle;
    try {
      if (statSync(file).isDirectory()) {
        if (!pathname.endsWith('/')) return send(301, 'moved', { location: `${pathname}/` });
        file = join(file, 'index.html');
      }
      handle = await open(file, 'r');
      const { size } = await handle.stat();
      response.writeHead(200, {
        'content-type': MIME_TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream',
        'content-length': size,
        'cache-control': 'no-store',
        ...headers,
      });
      if (request.method === 'HEAD') return response.end();
      const stream = handle.createReadStream();
      handle = undefined; // the stream closes it
      stream.pipe(response);
    } catch {
      send(404, 'not found');
    } finally {
      await handle?.close();
    }
  });
  await new Promise((listening, failed) => {
    server.once('error', failed);
    server.listen(0, host, listening);
  });
  const { port } = server.address();
  return {
    url: `http://${host}:${port}`,
    port,
    close: () =>
      new Promise((closed) => {
        server.close(() => closed());
        server.closeAllConnections();
      }),
  };
}

// The bytes behind a URL as the page fetches them (a download link's
// blob: URL, say), as a Node Buffer.
export async function fetchInPage(page, url) {
  const base64 = await page.evaluate(async (address) => {
    const bytes = new Uint8Array(await (await fetch(address)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }, url);
  return Buffer.from(base64, 'base64');
}
