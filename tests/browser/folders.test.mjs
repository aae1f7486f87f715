// Notes in folders in a real headless Chromium: on a tree of odd names every link of the index and of a
// folder's index leads to its entry, and a note opened at its real path shows the pictures written relative
// to it and updates on a save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, copyFileSync, readFileSync, readdirSync, statSync, symlinkSync,
  rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { until, startServer, launchBrowser } from './support.mjs';

const folder = mkdtempSync(join(tmpdir(), 'tarnwick-folders-'));
const picture = new URL('../../examples/notes/pic.svg', import.meta.url);
const note = '# Notes\n\n![beside](map.svg) ![below](img/map.svg)\n\n[up](../top.md)\n';
let server;
let browser;

function write(path, content) {
  mkdirSync(dirname(join(folder, path)), { recursive: true });
  writeFileSync(join(folder, path), content);
}

before(async () => {
  for (const name of ['top.md', 'with space.md', 'hash#tag.md', 'what?.md', 'caf\u00e9/na\u00efve.md',
    'one/two/three/four/five.md', '.hidden/.dot.md', '.gitignore', 'plain.txt', 'ws/inside.md',
    'ws/sub/deeper.txt', 'docs/a b#?.txt', 'docs/sub dir/x.md'])
    write(name, `# ${name}\n`);
  write('100%.md', 'unreachable\n');
  write('docs/notes.md', note);
  copyFileSync(picture, join(folder, 'docs/map.svg'));
  mkdirSync(join(folder, 'docs/img'));
  copyFileSync(picture, join(folder, 'docs/img/map.svg'));
  symlinkSync('docs', join(folder, 'linked'));
  server = await startServer(folder);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.stop();
  rmSync(folder, { recursive: true, force: true });
});

// Names in the order the index lists them: by byte value.
function sortedNames(dir) {
  return readdirSync(dir).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
}

// What following a link to `path` (relative to the served folder, "" for the folder itself) must show.
async function expectEntry(page, response, path) {
  assert.equal(response.status(), 200, `${path}: ${page.url()}`);
  const onDisk = join(folder, path);
  if (statSync(onDisk).isDirectory()) {
    assert.equal(await page.title(), 'dir', path);
    const texts = await page.locator('li').allTextContents();
    assert.equal(texts[0], './', path);
    const first = sortedNames(onDisk)[0];
    if (first !== undefined) assert.equal(texts[1], first, path);
  } else if (path.split('.')[1] === 'md') {
    assert.equal(await page.title(), path);
    await until(() => server.log().includes(`websocket ${path}\n`), `the live channel of ${path}`);
  } else {
    assert.deepEqual(await response.body(), readFileSync(onDisk), path);
  }
}

// Clicks every link of the index at `url`, which lists `listed` ("" or "docs/"), one after another.
async function clickEveryLink(url, listed) {
  const page = await browser.newPage();
  const alerts = [];
  page.on('dialog', async (dialog) => { alerts.push(dialog.message()); await dialog.dismiss(); });
  await page.goto(url);
  const count = await page.locator('a').count();
  assert.ok(count > 3, url);
  for (let i = 0; i < count; ++i) {
    if (i > 0) await page.goto(url);
    const link = page.locator('a').nth(i);
    const text = await link.textContent();
    const path = text === './' ? listed : listed + text;
    const [response] = await Promise.all([page.waitForNavigation(), link.click()]);
    await expectEntry(page, response, path.replace(/\/$/, ''));
  }
  assert.deepEqual(alerts, [], `no page of ${url} lost its live channel`);
  await page.close();
  return count;
}

test('every link of the index leads to its entry', async () => {
  const page = await browser.newPage();
  await page.goto('http://127.0.0.1:8080/');
  const items = await page.locator('li').allTextContents();
  const links = await page.locator('a').allTextContents();
  assert.ok(items.includes('100%.md') && !links.includes('100%.md'), 'a name with "%" is shown, not linked');
  assert.ok(links.includes('ws/inside.md') && links.includes('linked'));
  await page.close();
  assert.equal(await clickEveryLink('http://127.0.0.1:8080/', ''), items.length - 1);
});

test('every link of a folder index leads to its entry', async () => {
  await clickEveryLink('http://127.0.0.1:8080/docs/', 'docs/');
  await clickEveryLink('http://127.0.0.1:8080/ws%25', 'ws/');
  await clickEveryLink('http://127.0.0.1:8080/linked/', 'linked/');
});

test('a note in a folder shows its relative pictures and updates on a save', async () => {
  const page = await browser.newPage();
  const alerts = [];
  page.on('dialog', async (dialog) => { alerts.push(dialog.message()); await dialog.dismiss(); });
  await page.goto('http://127.0.0.1:8080/docs/notes.md');
  const picturesShown = () => page.waitForFunction(
    () => document.images.length === 2 && [...document.images].every((img) => img.complete && img.naturalWidth > 0),
    null, { timeout: 10000 });
  await picturesShown();
  assert.equal(await page.locator('a').getAttribute('href'), '../top.md');
  assert.equal(await page.locator('a').evaluate((a) => a.href), 'http://127.0.0.1:8080/top.md');
  await until(() => server.log().includes('websocket docs/notes.md\n'), 'the page to open its WebSocket');

  writeFileSync(join(folder, 'docs/notes.md'), note.replace('# Notes', '# Saved'));
  await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Saved', null, { timeout: 10000 });
  await picturesShown();
  assert.deepEqual(alerts, []);
  await page.close();
});
