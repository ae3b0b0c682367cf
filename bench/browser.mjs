// Headless Chromium for the JavaScript benchmark: Debian's /usr/bin/chromium
// started through puppeteer-core (from js/node_modules), and a static file
// server on 127.0.0.1 for the page it loads.
import { createServer } from 'node:http';
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

// Serves GET requests on 127.0.0.1 (a free port): `routes` maps a URL
// prefix ('/pkg/') to a folder, `pages` maps a path ('/') to a string of
// HTML. Nothing outside the folders is served.
export async function serve({ routes = {}, pages = {} }) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const page = pages[url.pathname];
    if (page !== undefined) {
      res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
      res.end(page);
      return;
    }
    for (const [prefix, folder] of Object.entries(routes)) {
      if (!url.pathname.startsWith(prefix)) continue;
      const root = path.resolve(folder);
      const file = path.resolve(root, '.' + decodeURIComponent(url.pathname.slice(prefix.length - 1)));
      if (file !== root && !file.startsWith(root + path.sep)) break;
      let st;
      try { st = statSync(file); } catch { break; }
      if (!st.isFile()) break;
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
        'content-length': st.size,
        'cache-control': 'no-store',
      });
      createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found\n');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

// Launches headless Chromium with a fresh profile; --no-sandbox only as root.
// `packageDir` is the js/ folder whose node_modules holds puppeteer-core.
export async function launchChromium({ packageDir, executablePath = '/usr/bin/chromium' }) {
  const require = createRequire(path.join(path.resolve(packageDir), 'package.json'));
  let puppeteer;
  try {
    puppeteer = (await import(require.resolve('puppeteer-core'))).default;
  } catch (e) {
    throw new Error(`puppeteer-core not found under ${packageDir}/node_modules (run npm ci there): ${e.message}`);
  }
  const profile = mkdtempSync(path.join(tmpdir(), 'vossel-bench-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath, ignoreDefaultArgs: true, args, timeout: 60000 });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    browser,
    version: await browser.version(),
    close: async () => {
      await browser.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
