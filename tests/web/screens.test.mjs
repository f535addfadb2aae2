// Pictures of every screen in the default theme, the light theme and Arabic, written to the
// build folder's web-screens/ on each run for a person to look at. While at it: no screen
// spills sideways out of its column at the window size the layout is made for.

import assert from 'node:assert/strict';
import { browserSuite, SCREEN_READY, until } from './harness.mjs';

const { test } = await browserSuite();


const VARIANTS = [
  ['default', {}],
  ['light', { theme: 'light' }],
  ['ar', { lang: 'ar' }],
];

async function fits(page, what) {
  const spill = await page.evaluate(() => ['main', 'side', 'rail'].map((id) => {
    const el = document.getElementById(id);
    return el.scrollWidth > el.clientWidth + 1 ? `${id} ${el.scrollWidth} > ${el.clientWidth}` : null;
  }).filter(Boolean));
  assert.deepEqual(spill, [], `${what} spills sideways`);
}

for (const [variant, options] of VARIANTS) {
  test(`every screen, ${variant}`, async (t, open) => {
    const app = await open(options);
    const { page } = app;
    await page.locator('.home:not([aria-busy]) .status-card').waitFor();
    for (const [screen, ready] of SCREEN_READY) {
      await app.go(screen);
      await page.locator(ready).first().waitFor();
      if (screen === 'ladder') await until('the live numbers', async () => !(await page.locator('.figure .figure-value').allTextContents()).includes('—'));
      if (screen === 'settings') await until('the account', async () => !(await page.locator('.account-line').textContent()).includes('…'));
      await fits(page, `${screen} (${variant})`);
      await app.shot(`${variant}-${screen}`);
    }
    // The library with its filters, the tournaments tab and the problem report.
    await app.go('replays');
    await page.click('.scope button[data-scope="all"]');
    await page.locator('.filters .found').waitFor();
    await fits(page, `the replay library (${variant})`);
    await app.shot(`${variant}-replays-all`);
    await app.go('news');
    await page.click('.tabs button[data-tab="tournaments"]');
    await page.locator('.tour-post').first().waitFor();
    await fits(page, `tournaments (${variant})`);
    await app.shot(`${variant}-tournaments`);
    await app.go('home');
    await page.locator('#main .links .report-link').click();
    await page.locator('#modal .dialog.report').waitFor();
    await page.locator('#modal .dialog.report summary').click();
    await until('the log to read', async () => (await page.locator('#modal textarea.log-preview').inputValue()) !== '');
    await app.shot(`${variant}-report`);
  });
}

test('the signed-out and sparse states, default theme', async (t, open) => {
  const signedOut = await open({ signedOut: true, signedOutByUpdate: true });
  await signedOut.page.locator('#main .hero').waitFor();
  await signedOut.shot('default-home-signed-out');
  await signedOut.close();

  const sparse = await open({
    state: 'notonsite',
    demo: { tournament: 'noArtwork', news: 'noAuthor', replays: 'sparse', steamOnline: 'null' },
  });
  await sparse.page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await fits(sparse.page, 'Home of a player the site has not seen');
  await sparse.shot('default-home-not-on-site');

  const demo = await open({ demo: { player: 'newcomer', tournament: 'noArtwork', clanMembers: 'sparse', avatar: 'none' } });
  await demo.page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await demo.shot('default-home-newcomer');
  await demo.go('myclan');
  await demo.page.locator('.roster-table tbody tr').first().waitFor();
  await demo.shot('default-myclan-sparse');
});
