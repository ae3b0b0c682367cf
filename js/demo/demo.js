// The demo page: a chosen or dropped file is decompressed when it is a
// stream (its name ends in .Z, or it begins with the magic bytes 1F 9D) and
// compressed to NAME.Z otherwise, all in the page.
//
// Both directions go through the stream classes over file.stream(): the
// input is read a piece at a time and never held whole, and the output's
// pieces are gathered into a Blob as they come (folded into it a megabyte
// at a time; the browser may keep a large Blob on disk), so that a large
// file is not in memory twice, as it would be with the one-call functions
// (the whole input, then the whole output, each in one buffer). The one
// pipeline serves both directions, so it is no more code than the
// one-call way.

const PREVIEW_BYTES = 4096; // the text preview shows at most this much
const FOLD_BYTES = 1 << 20; // pieces gathered before they join the Blob

const $ = (id) => document.getElementById(id);
const app = $('app');
const input = $('file-input');
const dropZone = $('drop-zone');
const maxBits = $('max-bits');

const MESSAGES = {
  truncated: 'The stream ends before its data does: the file was cut short.',
  bad_token: 'The stream holds a code that cannot be there: the file is damaged, or is not one stream.',
  not_compressed: 'The file does not begin with the bytes 1F 9D that every stream begins with.',
  too_many_bits: "The stream's header asks for codes wider than 16 bits.",
  bad_settings: 'The settings are out of range.',
  no_memory: 'The working memory could not be had.',
};

let vossel;
try {
  vossel = await import('../src/index.js');
} catch (error) {
  app.dataset.ready = 'failed';
  $('loading').textContent =
    `The vossel package could not be loaded (${error.message}). Build it with ` +
    'npm run build, and open this page from a web server that serves the js/ ' +
    'folder: a page opened as a file cannot load modules.';
  throw error;
}

let run = 0; // the file being worked on; results of an earlier one are dropped
let reader = null; // the current conversion's output, cancelled by a new file
let downloadUrl = null;

function plural(count, word) {
  return `${count.toLocaleString('en-US')} ${word}${count === 1 ? '' : 's'}`;
}

function formatSize(bytes) {
  const exact = plural(bytes, 'byte');
  if (bytes < 1024) return exact;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${exact} (${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]})`;
}

function formatTime(ms) {
  return ms < 1000 ? `${ms.toFixed(1)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

function isStreamName(name) {
  return name.endsWith('.Z');
}

async function beginsWithMagic(file) {
  const head = new Uint8Array(await file.slice(0, 2).arrayBuffer());
  return head[0] === 0x1f && head[1] === 0x9d;
}

// NAME.Z gives NAME. The command fits its Z into a short extension
// (notes.txt becomes notes.txZ), so a Z that ends an extension is taken off
// as it does; any other stream's output gets .out appended.
function decompressedName(name) {
  let base;
  if (isStreamName(name)) base = name.slice(0, -2);
  else if (/\.[^.]*Z$/.test(name)) base = name.slice(0, -1);
  else base = `${name}.out`;
  return base === '' || base === '.' ? 'decompressed' : base;
}

// The output shown as text: when its first bytes are UTF-8 without NULs.
// Returns null for anything else.
function textOf(head, total) {
  if (head.length === 0 || head.includes(0)) return null;
  try {
    // Where the preview cuts the output, a character may be cut too: stream
    // mode leaves such an unfinished one out instead of failing on it.
    return new TextDecoder('utf-8', { fatal: true }).decode(head, { stream: head.length < total });
  } catch {
    return null;
  }
}

// Reads `file` through `transform` into a Blob, keeping the first bytes
// for the preview; `progress.size` counts the output so far, also when the
// transform fails.
async function convert(file, transform, progress) {
  reader = file.stream().pipeThrough(transform).getReader();
  const mine = reader;
  let blob = new Blob([]);
  let pieces = [];
  let loose = 0;
  const head = new Uint8Array(PREVIEW_BYTES);
  let headLength = 0;
  try {
    for (;;) {
      const { done, value } = await mine.read();
      if (done) break;
      if (headLength < PREVIEW_BYTES) {
        const take = value.subarray(0, PREVIEW_BYTES - headLength);
        head.set(take, headLength);
        headLength += take.length;
      }
      pieces.push(value);
      loose += value.length;
      progress.size += value.length;
      if (loose >= FOLD_BYTES) {
        blob = new Blob([blob, ...pieces]);
        pieces = [];
        loose = 0;
      }
    }
  } finally {
    if (reader === mine) reader = null;
  }
  return { blob: new Blob([blob, ...pieces]), head: head.subarray(0, headLength) };
}

function showFigure(id, text, attributes) {
  const element = $(id);
  element.textContent = text;
  for (const [name, value] of Object.entries(attributes)) element.dataset[name] = String(value);
}

function reset(file, title, state) {
  const result = $('result');
  result.hidden = false;
  result.dataset.state = state;
  result.dataset.file = file.name;
  $('result-title').textContent = title;
  for (const id of ['error', 'preview-box', 'download']) $(id).hidden = true;
  result.querySelector('.figures').hidden = true;
  if (downloadUrl) {
    URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
  }
  const link = $('download');
  link.removeAttribute('href');
  link.removeAttribute('download');
}

async function handle(file) {
  const mine = ++run;
  reader?.cancel().catch(() => {});
  const progress = { size: 0 };
  let decompressing = isStreamName(file.name);
  let output;
  let started;
  reset(file, `Reading ${file.name}…`, 'working');
  try {
    decompressing ||= await beginsWithMagic(file);
    if (mine !== run) return;
    const verb = decompressing ? 'Decompressing' : 'Compressing';
    $('result-title').textContent = `${verb} ${file.name}…`;
    $('result').dataset.mode = decompressing ? 'decompress' : 'compress';
    started = performance.now();
    const transform = decompressing
      ? new vossel.VosselDecompressionStream()
      : new vossel.VosselCompressionStream({ maxBits: Number(maxBits.value) });
    output = await convert(file, transform, progress);
  } catch (error) {
    if (mine !== run) return;
    showError(file, decompressing, error, progress.size);
    return;
  }
  const elapsed = performance.now() - started;
  if (mine !== run) return;
  const result = $('result');

  const name = decompressing ? decompressedName(file.name) : `${file.name}.Z`;
  const compressed = decompressing ? file.size : output.blob.size;
  const decompressed = decompressing ? output.blob.size : file.size;
  result.dataset.state = 'done';
  $('result-title').textContent = `${decompressing ? 'Decompressed' : 'Compressed'} ${file.name}`;
  showFigure('compressed-size', formatSize(compressed), { bytes: compressed });
  showFigure('decompressed-size', formatSize(decompressed), { bytes: decompressed });
  const ratio = decompressed / compressed;
  // The part saved, as the command's --list gives it.
  const saved = (1 - compressed / decompressed) * 100;
  const change = decompressed > 0 ? ` (${Math.abs(saved).toFixed(2)} % ${saved >= 0 ? 'saved' : 'larger'})` : '';
  showFigure('ratio', `${ratio.toFixed(2)} : 1${change}`, { value: ratio });
  showFigure('elapsed', formatTime(elapsed), { ms: elapsed });
  result.querySelector('.figures').hidden = false;

  downloadUrl = URL.createObjectURL(output.blob);
  const link = $('download');
  link.href = downloadUrl;
  link.download = name;
  link.textContent = `Download ${name}`;
  link.hidden = false;

  const text = decompressing ? textOf(output.head, output.blob.size) : null;
  if (text !== null) {
    const whole = output.head.length === output.blob.size;
    $('preview-caption').textContent = whole
      ? 'The text:'
      : `The first ${plural(output.head.length, 'byte')} of the text:`;
    $('preview').textContent = text;
    $('preview-box').hidden = false;
  }
}

function showError(file, decompressing, error, received) {
  $('result').dataset.state = 'error';
  $('result-title').textContent = `Could not ${decompressing ? 'decompress' : 'compress'} ${file.name}`;
  const isVossel = error instanceof vossel.VosselError;
  const code = isVossel ? error.code : error?.name ?? 'error';
  // The error's own count of the output made before it; for anything else
  // (a file that could not be read), what the page had received.
  const decoded = isVossel ? error.bytesWritten : received;
  const box = $('error');
  box.dataset.code = code;
  box.dataset.decoded = String(decoded);
  $('error-title').textContent = `Error: ${code}`;
  const message = MESSAGES[code] ?? String(error?.message ?? error);
  $('error-text').textContent = decompressing
    ? `${message} ${plural(decoded, 'byte')} had been decoded before the error; nothing is offered for download.`
    : message;
  box.hidden = false;
}

input.addEventListener('change', () => {
  const [file] = input.files;
  // Emptied, so that choosing the same file again (with other settings)
  // is a change too.
  input.value = '';
  if (file) handle(file);
});

for (const type of ['dragenter', 'dragover']) {
  dropZone.addEventListener(type, (event) => {
    event.preventDefault();
    dropZone.classList.add('dragging');
  });
}
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('dragging'));
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  const [file] = event.dataTransfer?.files ?? [];
  if (file) handle(file);
});
// A file dropped beside the zone is not opened in place of the page.
for (const type of ['dragover', 'drop']) {
  document.addEventListener(type, (event) => event.preventDefault());
}

$('loading').hidden = true;
app.dataset.ready = 'true';
