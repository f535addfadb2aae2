// The web app as the main window runs it, in headless Chromium: the real assets from web/ and
// the script the build bundled from web/src (the very bytes the program embeds), served under
// the same headers as the program's asset server, and a window.ipc whose
// messages go to the real bridge (tallyhawk-bridge-harness) in front of the development
// site (tallyhawk-devsite). Each test gets its own site, data directory, bridge and browser
// context; a test file shares one browser.
//
// CTest passes the programs as TALLYHAWK_DEVSITE and TALLYHAWK_BRIDGE_HARNESS, the bundled
// script as TALLYHAWK_WEB_APP_JS, and the folder for screenshots as TALLYHAWK_WEB_SCREENS.

import { test as nodeTest, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const HERE = dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = join(HERE, '..', '..', 'web');
const APP_JS = process.env.TALLYHAWK_WEB_APP_JS;
const CHROMIUM = process.env.TALLYHAWK_CHROMIUM || '/usr/bin/chromium';
const DEVSITE = process.env.TALLYHAWK_DEVSITE;
const BRIDGE = process.env.TALLYHAWK_BRIDGE_HARNESS;
export const VERSION = process.env.TALLYHAWK_VERSION;
export const SCREENS = process.env.TALLYHAWK_WEB_SCREENS || join(tmpdir(), 'tallyhawk-web-screens');

// The page's origin. An app:// origin cannot be routed in Chromium; an http origin under
// localhost can, and is never looked up: every request of the page is answered here.
export const ORIGIN = 'http://app.localhost';

// What the program's asset server sends with each asset: the policy is read from its source
// (src/bridge/assets.cpp, the site's host from src/shell/identity.h), so that the page is
// held here to the very rules the program holds it to.
function programPolicy() {
  const root = join(HERE, '..', '..', 'src');
  const code = readFileSync(join(root, 'bridge', 'assets.cpp'), 'utf8');
  const body = /content_security_policy\(\)\s*\{([\s\S]*?)\n\}/.exec(code);
  const host = /kSiteHost\s*=\s*"([^"]+)"/.exec(readFileSync(join(root, 'shell', 'identity.h'), 'utf8'));
  if (!body || !host) throw new Error('the content-security policy is no longer where the harness reads it');
  const pieces = [...body[1].matchAll(/"((?:[^"\\]|\\.)*)"|\bkSiteHost\b/g)].map((m) => (m[1] !== undefined ? m[1] : host[1]));
  return pieces.join('');
}
export const CSP = programPolicy();
const ASSETS = {
  '/index.html': 'text/html; charset=utf-8',
  '/app.css': 'text/css; charset=utf-8',
  '/app.js': 'text/javascript; charset=utf-8',
  '/i18n.js': 'text/javascript; charset=utf-8',
  '/logo.svg': 'image/svg+xml',
};

// The main window's own window.ipc (src/frontend/gtk/main_window.cpp), with the harness's
// binding in place of WebKit's message handler.
const IPC_SCRIPT = `Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => {
  window.__tallyhawkHarnessIpc(String(s)); } }) });`;

// Every toast the page shows, in order, kept where the tests can read it (a toast hides
// itself after a few seconds, and a new one replaces the old).
const TOAST_WATCH = `window.__toasts = [];
document.addEventListener('DOMContentLoaded', () => {
  const el = document.getElementById('toast');
  if (!el) return;
  // Each toast puts its text anew, so a change of the children is one toast shown.
  new MutationObserver((records) => {
    if (!el.hidden && records.some((r) => r.type === 'childList'))
      window.__toasts.push({ text: el.textContent, bad: el.classList.contains('bad') });
  }).observe(el, { attributes: true, childList: true, subtree: true, characterData: true });
});`;

export const VIEWPORT = { width: 1200, height: 760 };

// Each screen with what shows that it has its data.
export const SCREEN_READY = [
  ['home', '.home:not([aria-busy]) .status-card'],
  ['replays', '.replay-list .replay-row'],
  ['ladder', '.ladder-table tbody tr'],
  ['clans', '.compare .clan-side'],
  ['news', '#main .news-card'],
  ['myclan', '.roster-table tbody tr'],
  ['settings', '.settings .account-line'],
];

// ---------------------------------------------------------------- texts of the string table

const STRINGS = (() => {
  const window = { addEventListener() {}, removeEventListener() {} };
  window.window = window;
  vm.runInContext(readFileSync(join(WEB_DIR, 'i18n.js'), 'utf8'), vm.createContext(window));
  return { I18N: window.I18N, RACES: window.RACES };
})();

// A text of the string table as the page words it (English unless said otherwise).
// A counted text takes the form the language's plural rules give for args.n.
export function tr(key, args = {}, lang = 'en') {
  const table = STRINGS.I18N[lang] || STRINGS.I18N.en;
  let text = table[key] || STRINGS.I18N.en[key] || key;
  if (typeof text === 'object') text = text[new Intl.PluralRules(lang).select(Number(args.n))] || text.other;
  for (const [name, value] of Object.entries(args)) text = text.split(`{${name}}`).join(String(value));
  return text;
}

export function raceName(slug, lang = 'en') {
  return (STRINGS.RACES[lang] || STRINGS.RACES.en)[slug] || slug;
}

// ---------------------------------------------------------------- processes

const living = new Set();

function killAll() {
  for (const child of living) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
}
// Whatever ends this process, nothing it started outlives it.
process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 })[signal]);
  });
}

function start(program, args, options) {
  const child = spawn(program, args, { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
  living.add(child);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    living.delete(child);
    resolve(code ?? signal);
  }));
  child.on('error', () => living.delete(child));
  child.stderrText = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { child.stderrText += chunk; });
  return child;
}

async function stop(child, ms = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  await child.exited;
  clearTimeout(timer);
}

function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// ---------------------------------------------------------------- the development site

export class Site {
  constructor(process, url, secret) {
    this.process = process;
    this.url = url;
    this.secret = secret;
  }

  async control(path, body) {
    const headers = { 'X-Control-Secret': this.secret };
    const answer = await fetch(this.url + '/__control/' + path, body === undefined
      ? { headers }
      : { method: 'POST', headers: { ...headers, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const text = await answer.text();
    assert.equal(answer.status, 200, `control ${path}: ${answer.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  // Requests that reached the site, optionally of one path, oldest first.
  async journal(path) {
    const query = path ? '?path=' + encodeURIComponent(path) : '';
    return (await this.control('journal' + query)).entries;
  }

  // The next answers of a path, as the control interface scripts them.
  script(path, answers, method) {
    return this.control('script', { path, method, answers });
  }

  // What the site answers the account for a path, asked by the test itself; marked, so that
  // these requests are not taken for the page's.
  async get(path) {
    const headers = { 'X-Harness': 'check' };
    if (this.token) headers.Authorization = 'Bearer ' + this.token;
    const answer = await fetch(this.url + path, { headers });
    return answer.json();
  }
}

async function startSite(dir, options) {
  const secret = randomBytes(16).toString('hex');
  writeFileSync(join(dir, 'control-secret'), secret + '\n', { mode: 0o600 });
  const args = ['--port', '0', '--quiet', '--tokens-file', join(dir, 'tokens'),
    '--control-secret-file', join(dir, 'control-secret')];
  if (options.state) args.push('--account-state', options.state);
  for (const [name, value] of Object.entries(options.demo || {})) args.push('--demo', `${name}=${value}`);
  args.push(...(options.siteArgs || []));
  const child = start(DEVSITE, args, { cwd: dir });
  const lines = createInterface({ input: child.stdout });
  const url = await within(20000, new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (m) resolve(m[1]);
    });
    child.exited.then((code) => reject(new Error(`the development site ended (${code}): ${child.stderrText}`)));
  }), 'the development site to listen');
  return new Site(child, url, secret);
}

// ---------------------------------------------------------------- the bridge's replies

const REPLY = /^window\.__reply\((\d+),(-?\d+),("(?:[^"\\]|\\.)*")\)$/;

// The bridge harness runs no upload worker, update check or Steam sign-in, so the parts of
// the state that only those set (uploads paused by the hourly limit, a match being recorded,
// an update on offer, a backlog, the token marks) are laid over every snapshot it sends.
function overlay(line, program) {
  if (!program || Object.keys(program).length === 0) return line;
  const m = REPLY.exec(line);
  if (!m) return line;
  let body;
  try {
    body = JSON.parse(JSON.parse(m[3]));
  } catch {
    return line;
  }
  if (!body || typeof body !== 'object' || !('languages' in body) || !('account' in body)) return line;
  const merged = { ...body, ...program };
  if (body.account === 'signedOut') merged.account = 'signedOut';
  return `window.__reply(${m[1]},${m[2]},${JSON.stringify(JSON.stringify(merged))})`;
}

// ---------------------------------------------------------------- one app

// Apps not yet closed: a test that timed out leaves its own behind, closed with the file.
const openApps = new Set();

export class App {
  constructor() {
    openApps.add(this);
    this.sent = []; // every message the page posted, parsed when it is JSON
    this.pageErrors = [];
    this.consoleErrors = [];
    this.program = {};
    this.chain = Promise.resolve();
    this.closed = false;
    this.holding = null; // which of the page's messages get their answers held back
    this.heldIds = new Set();
    this.heldLines = [];
  }

  // Holds back the bridge's answers to the page's messages that match, until releaseReplies():
  // an answer that lands late, after the page has asked for something else meanwhile.
  holdReplies(match) {
    this.holding = match;
  }

  async releaseReplies() {
    const lines = this.heldLines;
    this.holding = null;
    this.heldIds.clear();
    this.heldLines = [];
    for (const line of lines) this.deliver(line);
    await this.chain;
  }

  // Runs a line of the bridge in the page, in the order the lines came.
  deliver(line) {
    const m = REPLY.exec(line);
    if (m && this.heldIds.has(Number(m[1]))) {
      this.heldLines.push(line);
      return;
    }
    const script = overlay(line, this.program);
    this.chain = this.chain.then(() => this._page.evaluate(script)).catch((error) => {
      // A reply that reaches a page being reloaded is lost, as in the program.
      if (!/Execution context was destroyed|Target page, context or browser has been closed|navigat/i.test(String(error)))
        this.pageErrors.push(`running ${script.slice(0, 120)}: ${error}`);
    });
  }

  get page() { return this._page; }

  // Sends a harness line: an event of the program, or the folder the next picker chooses.
  event(name) { this.bridge.stdin.write(`!event ${name}\n`); }
  pick(folder) { this.bridge.stdin.write(`!pick ${folder}\n`); }

  // Writes the program's configuration: the site, the replay folder, the language, and the
  // account's token unless signed out. The program reads it anew for every snapshot.
  configure({ lang = 'en', signedOut = false, signedOutByUpdate = false } = {}) {
    const lines = [
      `api_base_url = ${toml(this.site.url)}`,
      `playback_dir = ${toml(this.playback)}`,
      `language = ${toml(lang)}`,
      `last_seen_version = ${toml(VERSION)}`,
      'autostart_default_applied = true',
      'fresh_signin_applied = true',
    ];
    if (!signedOut) lines.push(`api_token = ${toml(this.site.token)}`);
    if (signedOutByUpdate) lines.push('signed_out_by_update = true');
    writeFileSync(join(this.data, 'config.toml'), lines.join('\n') + '\n', { mode: 0o600 });
  }

  // Replaces the program-side state laid over the snapshots and tells the page, as the
  // program would after such a change.
  setProgram(values) {
    this.program = { ...values };
    this.event('state');
  }

  commands(cmd) {
    return this.sent.filter((m) => m && m.cmd === cmd);
  }

  async waitForCommand(cmd, predicate = () => true, timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
      const found = this.sent.find((m) => m && m.cmd === cmd && predicate(m));
      if (found) return found;
      if (Date.now() > end) assert.fail(`the page never sent ${cmd}: ${JSON.stringify(this.sent.slice(-10))}`);
      await sleep(50);
    }
  }

  // Opens a screen from the rail, as a player would.
  async go(name) {
    await this.page.click(`#rail button[data-page="${name}"]`);
    await this.page.waitForSelector(`body[data-page="${name}"]`);
  }

  // Every toast shown so far: [{ text, bad }].
  toasts() {
    return this.page.evaluate(() => window.__toasts.slice());
  }

  async waitToast(text, bad) {
    const found = await this.page.waitForFunction(([want, isBad]) =>
      window.__toasts.find((x) => x.text === want && (isBad === undefined || x.bad === isBad)), [text, bad],
    { timeout: 15000 }).catch(() => null);
    if (!found) assert.fail(`no toast ${JSON.stringify(text)}; shown: ${JSON.stringify(await this.toasts())}`);
  }

  // Requests of one path that reached the site, with their query and form as objects.
  async requests(path, method) {
    const entries = await this.site.journal(path);
    return entries.filter((e) => !e.headers['x-harness'] && (!method || e.method === method)).map((e) => ({
      ...e,
      q: Object.fromEntries(e.query.map((x) => [x.name, x.value])),
      f: Object.fromEntries(e.form.map((x) => [x.name, x.value])),
    }));
  }

  // Lines the page logged through the bridge, without the program's prefix.
  pageLog() {
    return this.log().split('\n').filter((l) => l.includes('] main window page: '))
      .map((l) => l.slice(l.indexOf('] main window page: ') + 20));
  }

  // Waits for a line the page logged (text, or a pattern) and returns it.
  async waitLog(want, timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
      const line = this.pageLog().find((l) => (typeof want === 'string' ? l === want : want.test(l)));
      if (line !== undefined) return line;
      if (Date.now() > end) assert.fail(`the page never logged ${want}: ${this.pageLog().slice(-10).join(' | ')}`);
      await sleep(50);
    }
  }

  log() {
    try {
      return readFileSync(join(this.data, 'uploader.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // What the bridge harness did in place of the desktop (file manager, browser, picker).
  desktopActions() {
    return this.bridge.stderrText.split('\n').filter((l) => l.startsWith('bridge-harness: '))
      .map((l) => l.slice(16));
  }

  async shot(name) {
    mkdirSync(SCREENS, { recursive: true });
    // Let the last change paint, and the toast stay out unless the picture is about it.
    await this.page.waitForTimeout(150);
    await this.page.screenshot({ path: join(SCREENS, name + '.png') });
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    openApps.delete(this);
    await this.context?.close().catch(() => {});
    if (this.bridge) {
      this.bridge.stdin.end();
      await stop(this.bridge, 1000);
    }
    if (this.site) await stop(this.site.process);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// Types a word as a burst of input events within one task of the page. Real key
// presses on a loaded machine can come further apart than a typing pause, and
// then one request per pause would be right; a test of the pause needs a burst.
export async function typeBurst(locator, word) {
  await locator.evaluate((input, w) => {
    input.focus();
    const start = input.value;
    for (let i = 1; i <= w.length; i++) {
      input.value = start + w.slice(0, i);
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: w[i - 1], inputType: 'insertText' }));
    }
  }, word);
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls an async condition until it gives something truthy, and returns that.
export async function until(what, condition, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await sleep(50);
  }
}

function toml(value) {
  return JSON.stringify(String(value));
}

// Opens the app. Options:
//   state        account state of the site's token (linked, notlinked, notonsite, paused, rejected)
//   signedOut    no token in the program's configuration; signedOutByUpdate: the update did it
//   demo         the site's demo switches, { name: value }
//   siteArgs     more options of the site
//   lang         the program's language (en by default)
//   theme        the theme already in the browser's storage
//   program      snapshot members only the program's own workers set (see overlay)
//   replays      file names put in the replay folder; noFolder: the folder does not exist
//   clock        install Playwright's clock before the page loads
//   timezoneId   the browser's time zone (UTC by default)
//   wait         false: do not wait for the first screen
export async function openApp(browser, options = {}) {
  assert.ok(DEVSITE && BRIDGE && APP_JS, 'TALLYHAWK_DEVSITE, TALLYHAWK_BRIDGE_HARNESS and TALLYHAWK_WEB_APP_JS name the programs and the script (CTest sets them)');
  const app = new App();
  app.dir = mkdtempSync(join(tmpdir(), 'tallyhawk-web-'));
  app.program = { ...(options.program || {}) };
  try {
    const dir = app.dir;
    const token = 'web-' + randomBytes(16).toString('hex');
    writeFileSync(join(dir, 'tokens'), `${token}:linked\n`, { mode: 0o600 });
    app.site = await startSite(dir, options);
    app.site.token = token;

    app.config = join(dir, 'config');
    app.data = join(app.config, 'TallyhawkUploader');
    app.playback = join(dir, 'PLAYBACK');
    mkdirSync(app.data, { recursive: true, mode: 0o700 });
    if (!options.noFolder) {
      mkdirSync(app.playback);
      for (const name of options.replays || []) writeFileSync(join(app.playback, name), 'replay');
    }
    app.configure({ lang: options.lang || 'en', signedOut: options.signedOut, signedOutByUpdate: options.signedOutByUpdate });

    app.bridge = start(BRIDGE, [], {
      cwd: dir,
      env: { ...process.env, HOME: dir, XDG_CONFIG_HOME: app.config, XDG_DATA_HOME: join(dir, 'data'), LANG: 'C.UTF-8' },
    });
    app.bridge.stdin.on('error', () => {}); // a bridge that ended is reported by the test's checks

    const context = app.context = await browser.newContext({
      viewport: VIEWPORT,
      locale: 'en-US',
      timezoneId: options.timezoneId || 'UTC',
      colorScheme: 'dark',
      serviceWorkers: 'block',
    });
    // Nothing the page asks for leaves this process: the assets are answered from web/,
    // everything else (the site's images, which the policy blocks anyway) is refused.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
      const path = url.pathname === '/' ? '/index.html' : url.pathname;
      if (!(path in ASSETS)) return route.fulfill({ status: 404, body: 'not found' });
      return route.fulfill({
        status: 200,
        headers: { 'Content-Type': ASSETS[path], 'Content-Security-Policy': CSP },
        body: readFileSync(path === '/app.js' ? APP_JS : join(WEB_DIR, path.slice(1))),
      });
    });
    if (options.theme) {
      await context.addInitScript((theme) => {
        if (!sessionStorage.getItem('harness-theme-set')) {
          sessionStorage.setItem('harness-theme-set', '1');
          localStorage.setItem('theme', theme);
        }
      }, options.theme);
    }
    await context.exposeBinding('__tallyhawkHarnessIpc', (_source, text) => {
      let message = text;
      try {
        message = JSON.parse(text);
      } catch {
        // kept as the text it was
      }
      app.sent.push(message);
      if (app.holding && message && typeof message === 'object' && app.holding(message)) app.heldIds.add(message.id);
      if (/[\r\n]/.test(text)) {
        app.pageErrors.push(`a message with a line break: ${text.slice(0, 200)}`);
        return;
      }
      app.bridge.stdin.write(text + '\n');
    });
    await context.addInitScript(IPC_SCRIPT);
    await context.addInitScript(TOAST_WATCH);

    // A step that waits longer than this is a fault; the test's own limit is for the whole.
    context.setDefaultTimeout(15000);
    const page = app._page = await context.newPage();
    page.on('pageerror', (error) => app.pageErrors.push(String(error && error.stack || error)));
    page.on('console', (message) => {
      // Images are blocked by the policy by design (only the real site's and Steam's are
      // allowed), so those refusals are expected here.
      if (message.type() === 'error' && !/^(Refused to load|Loading) the image .*Content Security Policy|ERR_BLOCKED_BY_CLIENT/.test(message.text()))
        app.consoleErrors.push(message.text());
    });
    if (options.clock) await page.clock.install(options.clock === true ? {} : options.clock);

    const out = createInterface({ input: app.bridge.stdout });
    out.on('line', (line) => app.deliver(line));

    if (options.beforeLoad) await options.beforeLoad(app);
    await page.goto(ORIGIN + '/', { waitUntil: 'domcontentloaded' });
    if (options.wait !== false) await app.waitStarted();
    return app;
  } catch (error) {
    await app.close();
    throw error;
  }
}

App.prototype.waitStarted = async function waitStarted() {
  // The start sequence asks for the state first and draws the rail once it has it.
  await this.waitForCommand('state');
  await this.page.locator('#rail button, #rail a').first().waitFor({ timeout: 15000 });
};

// ---------------------------------------------------------------- the browser and the tests

async function launch() {
  if (!existsSync(CHROMIUM)) return { skip: `Chromium cannot start: ${CHROMIUM} is not installed (tools/install-deps.sh installs it)` };
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch (error) {
    // Installed by tools/install-deps.sh; without it the tests cannot run at all.
    throw new Error(`playwright-core is missing: run tools/install-deps.sh (${error.message})`);
  }
  try {
    const browser = await playwright.chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
      timeout: 60000,
    });
    return { browser };
  } catch (error) {
    return { skip: `Chromium cannot start: ${String(error.message).split('\n')[0]}` };
  }
}

// One browser for the test file. `test(name, fn)` runs fn(t, open) where open(options)
// opens the app for that test and closes it when the test ends, passed or not.
export async function browserSuite() {
  const { browser, skip } = await launch();
  if (browser) {
    after(async () => {
      await Promise.all([...openApps].map((app) => app.close()));
      await browser.close();
    });
  }
  const test = (name, optionsOrFn, maybeFn) => {
    const fn = maybeFn || optionsOrFn;
    const options = maybeFn ? optionsOrFn : {};
    if (skip) return nodeTest(name, { skip });
    return nodeTest(name, { timeout: 90000, ...options }, async (t) => {
      const apps = [];
      const open = async (appOptions) => {
        const app = await openApp(browser, appOptions);
        apps.push(app);
        return app;
      };
      try {
        await fn(t, open);
        for (const app of apps) {
          assert.deepEqual(app.pageErrors, [], 'the page had errors');
          assert.deepEqual(app.consoleErrors, [], 'the page reported errors on its console');
          const logged = app.pageLog().filter((l) => /^(error|rejection|early error): /.test(l));
          assert.deepEqual(logged, [], 'the page logged errors');
        }
      } catch (error) {
        for (const app of apps) {
          t.diagnostic(`page log: ${app.pageLog().slice(-15).join(' | ')}`);
          t.diagnostic(`last messages: ${JSON.stringify(app.sent.slice(-8))}`);
        }
        throw error;
      } finally {
        await Promise.all(apps.map((app) => app.close()));
      }
    });
  };
  return { test, browser };
}
