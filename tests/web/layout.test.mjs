// Every screen in every language, at the size the layout is made for and at the smallest
// window (a 900 × 600 work area), with the longest names the game allows in mixed scripts:
// nothing spills out of its box, text that is cut shows an ellipsis and its whole self as a
// tooltip, no column is wider than the screen's card, and Home leaves no hole while it still
// has uploads or news to show.

import assert from 'node:assert/strict';
import { browserSuite, SCREEN_READY, until } from './harness.mjs';

const { test } = await browserSuite();

const LANGUAGES = ['en', 'ru', 'uk', 'be', 'kk', 'de', 'fr', 'es', 'pl', 'nl', 'da', 'zh', 'ko', 'ar', 'ja', 'tr'];
const SIZES = [{ width: 1200, height: 760 }, { width: 900, height: 600 }];


// Runs in the page: every box of the three columns whose content does not fit it.
function faults() {
  const out = [];
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    return el.tagName.toLowerCase() + cls;
  };
  const words = (text) => text.replace(/\s+/g, ' ').trim();
  for (const id of ['rail', 'main', 'side']) {
    const col = document.getElementById(id);
    if (col.scrollWidth > col.clientWidth + 1) out.push(`#${id} is ${col.scrollWidth} wide in ${col.clientWidth}`);
  }
  for (const el of document.querySelectorAll('#rail *, #main *, #side *')) {
    if (el.closest('svg') || el.tagName === 'IMG' || el.tagName === 'OPTION') continue;
    const cs = getComputedStyle(el);
    if (cs.display === 'inline' || cs.display === 'contents' || !el.getClientRects().length) continue;
    if (el.clientWidth === 0 || el.scrollWidth <= el.clientWidth + 1) continue;
    const text = words(el.textContent);
    if (cs.overflowX === 'visible') {
      out.push(`${name(el)} "${text.slice(0, 40)}" spills out: ${el.scrollWidth} > ${el.clientWidth}`);
    } else if (cs.textOverflow === 'ellipsis' && cs.overflowX === 'hidden') {
      const tip = el.closest('[title]');
      if (!tip || !words(tip.title).includes(text)) out.push(`${name(el)} "${text.slice(0, 40)}" is cut without its text as a tooltip`);
    } else if (!el.matches('select, input, textarea, .log-box, .path')) {
      out.push(`${name(el)} "${text.slice(0, 40)}" hides ${el.scrollWidth - el.clientWidth}px of its content (overflow ${cs.overflowX})`);
    }
  }
  // Nothing of a card lies beside it: a table column cut off or a row pushed out. What a box
  // inside the card clips is that box's own fault, found above.
  const clips = new Map();
  const clipped = (el, card) => {
    for (let a = el.parentElement; a && a !== card; a = a.parentElement) {
      if (!clips.has(a)) clips.set(a, getComputedStyle(a).overflowX !== 'visible');
      if (clips.get(a)) return true;
    }
    return false;
  };
  for (const card of document.querySelectorAll('#main .card, #side .card')) {
    const box = card.getBoundingClientRect();
    for (const el of card.querySelectorAll('th, td, .btn, bdi, .tag, .pill, select, input')) {
      const r = el.getBoundingClientRect();
      if (!r.width || el.closest('[hidden]') || clipped(el, card)) continue;
      if (r.right > box.right + 1 || r.left < box.left - 1) {
        out.push(`${name(el)} "${words(el.textContent).slice(0, 30)}" lies outside its card (${Math.round(r.left)}–${Math.round(r.right)} of ${Math.round(box.left)}–${Math.round(box.right)})`);
      }
    }
  }
  return out;
}

// Runs in the page: Home's empty space above the links row, when it is more than one more row
// of uploads would take.
function homeHole() {
  const main = document.getElementById('main');
  const links = main.querySelector('.home > .links');
  const row = main.querySelector('.recent-card .replay-row');
  if (!links || !row) return null;
  const above = links.previousElementSibling.getBoundingClientRect();
  const gap = parseFloat(getComputedStyle(links.parentElement).rowGap) || 0;
  const free = links.getBoundingClientRect().top - above.bottom - gap;
  return {
    rows: main.querySelectorAll('.recent-card .replay-row').length,
    news: !!main.querySelector('.home-news'),
    free: Math.round(free),
    row: Math.round(row.getBoundingClientRect().height),
    over: main.scrollHeight > main.clientHeight + 1,
  };
}

test('every screen in every language at the default and the smallest size, with long names', { timeout: 240000 }, async (t, open) => {
  const app = await open({ demo: { names: 'long' } });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  const home = await app.site.get('/api/app/home?lang=en');
  const found = [];
  // Each screen is opened once per language and looked at in both sizes, the window resized
  // in between (one size after the other, so each screen costs one resize).
  let size = 0;
  const check = async (screen, lang) => {
    const where = `${screen}, ${lang}, ${SIZES[size].width}×${SIZES[size].height}`;
    // Tooltips of cut text are set in the next frame.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    for (const fault of await page.evaluate(faults)) found.push(`${where}: ${fault}`);
    if (screen !== 'home') return;
    const h = await page.evaluate(homeHole);
    if (h && h.over) found.push(`${where}: Home scrolls`);
    const left = h && (h.rows < home.recent.length || (!h.news && home.news.length > 0));
    if (h && left && h.free >= h.row) found.push(`${where}: Home leaves ${h.free}px empty (a row is ${h.row}px) with ${h.rows} rows${h.news ? ' and the news' : ''}`);
  };
  const resize = async (screen) => {
    size = 1 - size;
    if (screen === 'home') await page.locator('#main .home').evaluate((e) => { e.dataset.old = '1'; });
    await page.setViewportSize(SIZES[size]);
    // Home is drawn again for the new size a moment after a resize.
    if (screen === 'home') await page.locator('#main .home:not([data-old])').waitFor({ state: 'attached' });
  };
  for (const lang of LANGUAGES) {
    if (lang !== (await page.evaluate(() => document.documentElement.lang))) {
      app.configure({ lang });
      app.event('state');
      await page.waitForFunction((want) => document.documentElement.lang === want, lang);
    }
    for (const [screen, ready] of SCREEN_READY) {
      // Opened from the rail's button without the pointer's checks: this test is about the
      // layout, and 224 looks must stay cheap.
      await page.evaluate((name) => document.querySelector(`#rail button[data-page="${name}"]`).click(), screen);
      await page.locator(ready).first().waitFor();
      if (screen === 'settings') await until('the account', async () => !(await page.locator('.account-line').textContent()).includes('…'));
      await check(screen, lang);
      await resize(screen);
      await check(screen, lang);
    }
  }
  assert.deepEqual(found, []);
});
