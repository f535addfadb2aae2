// An accessibility scan (axe-core, put into the page through the browser's own tooling, so the
// page's content policy stays as the program sends it) of every screen and dialog: no serious
// or critical violation, and text contrast of at least 4.5:1 (3:1 when large) in all four themes.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { browserSuite, tr, until } from './harness.mjs';

const { test } = await browserSuite();
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// What to scan: a screen (and what shows it has its data), or a step that opens a dialog.
const VIEWS = [
  ['home', async (app) => {
    await app.go('home');
    await app.page.locator('.home:not([aria-busy]) .status-card').waitFor();
  }],
  ['replays with one open', async (app) => {
    await app.go('replays');
    await app.page.locator('.replay-list .replay-row').first().click();
    await app.page.locator('.replay-row.sel').waitFor();
    await app.page.locator('.preview').waitFor();
  }],
  ['the replay library', async (app) => {
    await app.page.click('.scope button[data-scope="all"]');
    await app.page.locator('.filters .found').waitFor();
  }],
  ['ladder', async (app) => {
    await app.go('ladder');
    await app.page.locator('.ladder-table tbody tr').first().waitFor();
  }],
  ['clans', async (app) => {
    await app.go('clans');
    await app.page.locator('.compare .clan-side').first().waitFor();
  }],
  ['news', async (app) => {
    await app.go('news');
    await app.page.click('.tabs button[data-tab="news"]');
    await app.page.locator('#main .news-card').first().waitFor();
  }],
  ['tournaments', async (app) => {
    await app.page.click('.tabs button[data-tab="tournaments"]');
    await app.page.locator('.tour-post').first().waitFor();
  }],
  ['my clan', async (app) => {
    await app.go('myclan');
    await app.page.locator('.roster-table tbody tr').first().waitFor();
  }],
  ['the remove confirmation', async (app) => {
    const first = await app.page.locator('.remove-member select option[value]:not([value=""])').first().getAttribute('value');
    await app.page.selectOption('.remove-member select', first);
    await app.page.locator('.remove-member').getByRole('button', { name: tr('remove') }).click();
    await app.page.locator('#modal .dialog.confirm').waitFor();
  }, async (app) => app.page.keyboard.press('Escape')],
  ['settings', async (app) => {
    await app.go('settings');
    await until('the account', async () => !(await app.page.locator('.account-line').textContent()).includes('…'));
  }],
  ['the sign-out confirmation', async (app) => {
    await app.page.locator('.settings').getByRole('button', { name: tr('signOut') }).click();
    await app.page.locator('#modal .dialog.confirm').waitFor();
  }, async (app) => app.page.keyboard.press('Escape')],
  ['the problem report', async (app) => {
    await app.go('home');
    await app.page.locator('#main .links .report-link').click();
    await app.page.locator('#modal .dialog.report').waitFor();
  }, async (app) => app.page.keyboard.press('Escape')],
];

// A theme changes colours only: the whole scan runs in the first, the contrast rule in all four.
test('no serious accessibility fault on any screen or dialog, contrast in all four themes', { timeout: 240000 }, async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.evaluate(AXE);
  const found = [];
  for (const [i, theme] of ['default', 'midnight', 'graphite', 'light'].entries()) {
    if (i) {
      await app.go('settings');
      await page.click(`.theme-swatch[data-swatch="${theme}"]`);
      await page.waitForFunction((want) => document.documentElement.dataset.theme === want, theme);
    }
    const only = i ? { runOnly: { type: 'rule', values: ['color-contrast'] } } : {};
    for (const [view, show, leave] of VIEWS) {
      await show(app);
      // Let transitions end: contrast is measured on the colours as they settle.
      await page.waitForTimeout(200);
      const result = await page.evaluate((options) => window.axe.run(document, { resultTypes: ['violations'], ...options }), only);
      for (const v of result.violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')) {
        for (const node of v.nodes) found.push(`${theme}, ${view}: ${v.id} at ${node.target.join(' ')}: ${node.failureSummary.replace(/\s+/g, ' ').slice(0, 220)}`);
      }
      if (leave) await leave(app);
    }
  }
  assert.deepEqual(found, []);
});
