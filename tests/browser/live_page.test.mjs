// The document page in a real headless Chromium: live updates replace the body without a reload, also for a
// page loaded through another of this machine's names than 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until, startServer, launchBrowser } from './support.mjs';

const screenshot = process.env.TARNWICK_SCREENSHOT;
const folder = mkdtempSync(join(tmpdir(), 'tarnwick-browser-'));
let server;
let browser;

before(async () => {
  writeFileSync(join(folder, 'notes.md'), '# Notes\n\nThe first version.\n');
  for (const name of ['pic.svg', 'notes.md'])
    copyFileSync(new URL(`../../examples/notes/${name}`, import.meta.url), join(folder, `example-${name}`));
  server = await startServer(folder);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.stop();
  rmSync(folder, { recursive: true, force: true });
});

test('a save replaces the body in place, without a reload', async () => {
  const page = await browser.newPage();
  await page.goto('http://127.0.0.1:8080/notes.md');
  assert.equal(await page.title(), 'notes.md');
  await until(() => server.log().includes('websocket notes.md'), 'the page to open its WebSocket');
  await page.evaluate(() => { window.marker = 'still here'; });

  writeFileSync(join(folder, 'notes.md'), '# Notes\n\nThe *second* version.\n');
  await page.waitForFunction(() => document.body.innerHTML.includes('The <em>second</em> version.'),
    null, { timeout: 10000 });

  assert.equal(await page.evaluate(() => window.marker), 'still here');
  assert.equal(await page.title(), 'notes.md');
  assert.match(server.log(), /modified file: notes\.md/);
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

test('a page loaded through localhost updates too', async () => {
  const page = await browser.newPage();
  let alerted = null;
  page.on('dialog', async (dialog) => { alerted = dialog.message(); await dialog.dismiss(); });
  const opened = server.log().split('websocket notes.md').length;
  await page.goto('http://localhost:8080/notes.md');
  await until(() => server.log().split('websocket notes.md').length > opened, 'the page to open its WebSocket');
  // The session is armed once its upgrade is answered; a save a moment later is seen.
  await new Promise((r) => setTimeout(r, 300));
  writeFileSync(join(folder, 'notes.md'), '# Notes\n\nThe version seen *through localhost*.\n');
  await page.waitForFunction(() => document.body.innerHTML.includes('seen <em>through localhost</em>'),
    null, { timeout: 10000 });
  assert.equal(alerted, null);
  await page.close();
});
