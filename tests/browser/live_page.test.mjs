// The document page in a real headless Chromium: live updates replace the body without a reload, and a page
// loaded through another address than 127.0.0.1 is refused by the origin check and says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';

const binary = process.env.TARNWICK_BINARY;
const screenshot = process.env.TARNWICK_SCREENSHOT;
const folder = mkdtempSync(join(tmpdir(), 'tarnwick-browser-'));
let server;
let serverLog = '';
let browser;

function portAccepts() {
  return new Promise((resolve) => {
    const socket = net.connect(8080, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function until(condition, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function chromiumPath() {
  return process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

before(async () => {
  assert.ok(binary, 'TARNWICK_BINARY names the server binary');
  assert.equal(await portAccepts(), false, 'port 8080 is free for the test');
  writeFileSync(join(folder, 'notes.md'), '# Notes\n\nThe first version.\n');
  for (const name of ['pic.svg', 'notes.md'])
    copyFileSync(new URL(`../../examples/notes/${name}`, import.meta.url), join(folder, `example-${name}`));
  server = spawn(binary, [], { cwd: folder, env: { TERM: 'dumb' }, stdio: ['ignore', 'ignore', 'pipe'] });
  server.stderr.on('data', (d) => { serverLog += d; });
  await until(portAccepts, 'the server to listen');
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
});

test('a save replaces the body in place, without a reload', async () => {
  const page = await browser.newPage();
  await page.goto('http://127.0.0.1:8080/notes.md');
  assert.equal(await page.title(), 'notes.md');
  await until(() => serverLog.includes('websocket notes.md'), 'the page to open its WebSocket');
  await page.evaluate(() => { window.marker = 'still here'; });

  writeFileSync(join(folder, 'notes.md'), '# Notes\n\nThe *second* version.\n');
  await page.waitForFunction(() => document.body.innerHTML.includes('The <em>second</em> version.'),
    null, { timeout: 10000 });

  assert.equal(await page.evaluate(() => window.marker), 'still here');
  assert.equal(await page.title(), 'notes.md');
  assert.match(serverLog, /modified file: notes\.md/);
  await page.close();
});

test('the example note renders with its picture', async () => {
  const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  await page.goto('http://127.0.0.1:8080/example-notes.md');
  await page.evaluate(() => {
    for (const img of document.images) img.src = img.src.replace('pic.svg', 'example-pic.svg');
  });
  await page.waitForFunction(() => [...document.images].every((img) => img.complete && img.naturalWidth > 0),
    null, { timeout: 10000 });
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  await page.close();
});

test('a page loaded through another address shows "Connection closed"', async () => {
  const page = await browser.newPage();
  const alert = new Promise((resolve) => page.once('dialog', async (dialog) => {
    resolve(dialog.message());
    await dialog.dismiss();
  }));
  await page.goto('http://localhost:8080/notes.md');
  const message = await Promise.race([alert, new Promise((r) => setTimeout(() => r('no alert'), 10000))]);
  assert.equal(message, 'Connection closed');
  await page.close();
});
