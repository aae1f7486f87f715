// What the browser tests share: the real server started in a folder, and headless Debian Chromium.
import { spawn, execFileSync } from 'node:child_process';
import net from 'node:net';
import { chromium } from 'playwright-core';

export function portAccepts() {
  return new Promise((resolve) => {
    const socket = net.connect(8080, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function until(condition, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The binary named by TARNWICK_BINARY, serving folder on port 8080 (which must be free); `log()` is its
// standard error so far.
export async function startServer(folder) {
  const binary = process.env.TARNWICK_BINARY;
  if (!binary) throw new Error('TARNWICK_BINARY names the server binary');
  if (await portAccepts()) throw new Error('port 8080 is taken');
  const server = spawn(binary, [], { cwd: folder, env: { TERM: 'dumb' }, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (d) => { log += d; });
  await until(portAccepts, 'the server to listen');
  return { log: () => log, stop: () => server.kill('SIGKILL') };
}

function chromiumPath() {
  return process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Playwright passes --no-sandbox itself, which Chromium needs when run as root.
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}
