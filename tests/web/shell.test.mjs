// The page's frame: the start sequence, the rail, the site request wrapper with its restart
// retries and logging, events from the program, markup in site data, right to left, keys.

import assert from 'node:assert/strict';
import { browserSuite, sleep, tr, until } from './harness.mjs';

const { test } = await browserSuite();

const brief = (m) => (m.cmd === 'api' ? `${m.method} ${m.path}` : m.cmd === 'log' ? `log ${m.text}` : m.cmd);

test('start: the state first, then Home in its language; the rail opens every screen', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  assert.deepEqual(app.sent.slice(0, 3).map(brief), ['log started', 'state', 'GET /api/app/home?lang=en']);
  assert.equal(app.sent[2].form, null);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ['en', 'ltr']);

  // The "me" button: the account's first letter, green while connected, its name as tooltip.
  const me = page.locator('#rail .me');
  assert.equal((await me.locator('.initial').textContent()).trim(), 'K');
  assert.equal(await me.getAttribute('title'), 'Kestrel');
  assert.match(await me.locator('.dot').getAttribute('class'), /\bon\b/);

  const screens = [['replays', true], ['ladder', false], ['clans', false], ['news', true], ['myclan', true],
    ['settings', false], ['home', true]];
  for (const [name, side] of screens) {
    await app.go(name);
    const current = await page.locator('#rail [aria-current="page"]').evaluateAll((els) => els.map((e) => e.dataset.page));
    assert.deepEqual(current, [name], `the highlighted rail button on ${name}`);
    assert.equal(await page.evaluate(() => document.body.classList.contains('no-side')), !side, `side column on ${name}`);
    assert.equal(await page.locator('#side').isVisible(), side, `side column shown on ${name}`);
    await app.waitLog('screen: ' + name);
  }
  // Opening the screen already showing is no change of screen.
  await app.go('home');
  await page.locator('#rail .me').click();
  await page.waitForSelector('body[data-page="settings"]');
  await app.waitLog('screen: settings');
  const logged = app.pageLog().filter((l) => l.startsWith('screen: '));
  assert.deepEqual(logged, [...screens.map(([name]) => 'screen: ' + name), 'screen: settings']);
});

test('a restarting site: three 503 answers, one toast, then the data; a second restart within 30 s adds no toast', async (t, open) => {
  const app = await open({
    clock: true,
    wait: false,
    beforeLoad: (a) => a.site.script('/api/app/home', [{ status: 503 }, { status: 503 }, { status: 503 }]),
  });
  const { page } = app;
  for (let asked = 1; asked <= 3; asked++) {
    await until(`request ${asked} of Home`, async () => (await app.requests('/api/app/home')).length === asked);
    assert.equal(await page.locator('.home:not([aria-busy]) .status-card').count(), 0, 'Home drawn before the site answered');
    await page.clock.fastForward(5000);
  }
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  // The site writes a request down as it answers: on a loaded machine the page can be faster.
  await until('the fourth request in the site\'s journal', async () => (await app.requests('/api/app/home')).length === 4);
  await sleep(300);
  assert.equal((await app.requests('/api/app/home')).length, 4);
  const restarting = tr('siteRestarting');
  assert.deepEqual((await app.toasts()).map((x) => x.text), [restarting]);
  assert.ok(!app.pageLog().some((l) => l.startsWith('request /api/app/home')), 'a request that ended in 200 was logged');

  // Both lists of News wait out the same restart: still within 30 s of the first toast, so none.
  await app.site.script('/api/mobile/news', [{ status: 502 }]);
  await app.site.script('/api/app/tournaments', [{ status: 504 }]);
  await app.go('news');
  await until('both lists asked for', async () =>
    (await app.requests('/api/mobile/news')).length === 1 && (await app.requests('/api/app/tournaments')).length === 1);
  await page.clock.fastForward(5000);
  await page.locator('.news-card').first().waitFor();
  await until('both lists asked again', async () =>
    (await app.requests('/api/mobile/news')).length === 2 && (await app.requests('/api/app/tournaments')).length === 2);
  await sleep(300);
  assert.equal((await app.requests('/api/mobile/news')).length, 2);
  assert.equal((await app.requests('/api/app/tournaments')).length, 2);
  assert.deepEqual((await app.toasts()).map((x) => x.text), [restarting]);

  // Past 30 s, two requests restarting at once show the toast once more, not twice.
  await page.clock.fastForward(31000);
  await app.site.script('/api/app/ladder-stats', [{ status: 503 }]);
  await app.site.script('/api/mobile/leaderboard', [{ status: 503 }]);
  await app.go('ladder');
  await until('ladder and numbers asked for', async () =>
    (await app.requests('/api/app/ladder-stats')).length === 1 && (await app.requests('/api/mobile/leaderboard')).length === 1);
  await page.clock.fastForward(5000);
  await page.locator('.ladder-table tbody tr').first().waitFor();
  assert.deepEqual((await app.toasts()).map((x) => x.text), [restarting, restarting]);
});

test('Home that fails: the error card, the log line with the site\'s words, and a retry that asks again', async (t, open) => {
  const failures = [
    {
      // Not JSON: its start stands for the message, cut to 120 characters in the log.
      answer: { status: 500, contentType: 'text/html', body: '<html>Bad gateway ' + 'x'.repeat(300) + '</html>' },
      logged: 'request /api/app/home -> 500 - ' + ('<html>Bad gateway ' + 'x'.repeat(300)).slice(0, 120),
    },
    { answer: { close: true }, logged: /^request \/api\/app\/home -> no connection - \S/ },
    { answer: { status: 500, body: { message: 'database away' } }, logged: 'request /api/app/home -> 500 - database away' },
  ];
  const app = await open({ wait: false, beforeLoad: (a) => a.site.script('/api/app/home', failures.map((f) => f.answer)) });
  const { page } = app;
  const retry = page.locator('#main .retry');
  for (const [i, failure] of failures.entries()) {
    await retry.waitFor();
    assert.equal(await page.locator('#main .hero').getByText(tr('error'), { exact: true }).count(), 1);
    assert.equal(await page.locator('#main .links').count(), 1, 'the links row stays');
    await app.waitLog(failure.logged);
    // A redraw (a resize redraws Home) does not ask again; the retry button does.
    await page.setViewportSize({ width: 1100 + i * 20, height: 700 });
    await page.waitForTimeout(400);
    assert.equal((await app.requests('/api/app/home')).length, i + 1);
    await retry.click();
  }
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  assert.equal((await app.requests('/api/app/home')).length, failures.length + 1);
});

test('markup in names from the site shows as text and runs nothing', async (t, open) => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const app = await open({ wait: false, beforeLoad: (a) => a.site.control('accounts', { account: 'linked', displayName: evil }) });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  assert.equal(await page.locator('#rail .me').getAttribute('title'), evil);
  await app.go('settings');
  await page.locator('.account-line').getByText(evil, { exact: true }).waitFor();

  await app.go('replays');
  await page.click('.scope button[data-scope="all"]');
  await page.fill('.filters input[name=player]', '<b>x</b>');
  const chip = page.locator('.replay-row .chip-name', { hasText: '<b>x</b>' }).first();
  await chip.waitFor();
  assert.equal(await chip.evaluate((e) => e.children.length), 0);

  await app.go('clans');
  await page.locator('.clan-card').first().waitFor();
  const tagged = page.locator('.clan-card bdi', { hasText: '<b>' });
  assert.ok(await tagged.count() > 0, 'the clan tagged <b> is missing');
  assert.equal(await tagged.first().evaluate((e) => e.children.length), 0);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img[src="x"], img[src$="/x"]').count(), 0);
});

test('Arabic runs right to left, with the rail on the right and ratings left to right', async (t, open) => {
  const app = await open({ lang: 'ar' });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ['ar', 'rtl']);
  assert.equal(app.sent.find((m) => m.cmd === 'api').path, '/api/app/home?lang=ar');
  assert.equal((await page.locator('h1').first().textContent()).trim(), tr('welcome', { name: 'Kestrel' }, 'ar'));
  assert.equal((await page.locator('#rail button[data-page="ladder"] .label').textContent()).trim(), tr('nav.ladder', {}, 'ar'));
  const rail = await page.locator('#rail').boundingBox();
  const side = await page.locator('#side').boundingBox();
  const main = await page.locator('#main').boundingBox();
  assert.ok(rail.x > main.x && main.x > side.x, `mirrored columns: rail ${rail.x}, main ${main.x}, side ${side.x}`);
  const elo = page.locator('.replay-row .elo').first();
  assert.equal(await elo.evaluate((e) => getComputedStyle(e).direction), 'ltr');
  assert.match(await elo.textContent(), /^\d+$/);
  // Every piece of site text (names, titles, excerpts, map names, dates, the prize) sits in its
  // own isolated run, so English inside Arabic keeps its order: only separators lie between.
  await page.locator('.home-news .news-card').first().waitFor();
  const loose = await page.evaluate(() => {
    const out = [];
    for (const box of document.querySelectorAll('.news-meta, .news-title, .news-excerpt, .row-facts, .row-end, .tour-fact, .tour-title, .player-name, .chip')) {
      const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) {
        const node = walk.currentNode;
        if (!node.textContent.replace(/[\s·:🏆📅]/gu, '')) continue;
        const own = node.parentElement.closest('bdi, [dir]');
        if (!own || !box.contains(own) && own !== box) out.push(`${box.className}: ${node.textContent}`);
      }
    }
    return out;
  });
  assert.deepEqual(loose.filter((x) => !x.startsWith('tag ') && !x.includes(tr('prize', {}, 'ar')) && !x.includes(tr('status.RANKED', {}, 'ar'))), []);
});

test('Belarusian and Kazakh dates, times and counts read in their own or a close language, never in English', async (t, open) => {
  const app = await open({ lang: 'be' });
  const { page } = app;
  const home = await app.site.get('/api/app/home?lang=be');
  const shown = home.ladder[0];
  for (const lang of ['be', 'kk']) {
    await t.test(lang, async () => {
      if (lang !== 'be') {
        app.configure({ lang });
        app.event('state');
        await page.waitForFunction((want) => document.documentElement.lang === want, lang);
        await app.go('home');
      }
      await page.locator('.home:not([aria-busy]) .status-card').waitFor();
      await page.locator('.replay-row .when').first().waitFor();
      // English month names and day periods, or the raw pattern of a locale without data.
      const english = /\b(AM|PM|Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|ago|days?)\b|\bM\d{1,2}\b|^[-+]?\d+ \w$/;
      const cyrillic = /\p{Script=Cyrillic}/u;
      for (const when of await page.locator('.replay-row .when').allTextContents()) {
        assert.doesNotMatch(when, english, `a time on Home: ${when}`);
        assert.match(when, cyrillic, `a time on Home: ${when}`);
      }
      assert.equal((await page.locator('.tour-card .pill').textContent()).trim(), tr('inDays', { n: 2 }, lang));
      assert.equal((await page.locator('.wl-line span').first().textContent()).trim(),
        `${tr('wins.count', { n: shown.wins }, lang)} · ${tr('losses.count', { n: shown.losses }, lang)}`);
      await app.go('news');
      const date = await page.locator('#main .news-card .news-meta bdi').last().textContent();
      assert.match(date, cyrillic, `a news date: ${date}`);
      assert.doesNotMatch(date, english, `a news date: ${date}`);
      await app.go('ladder');
      await page.locator('.ladder-table tbody tr').first().waitFor();
      for (const ago of (await page.locator('.ladder-table tbody td:last-child').allTextContents()).slice(0, 10)) {
        if (ago.trim() === '—') continue;
        assert.doesNotMatch(ago, english, `a last game on Ladder: ${ago}`);
        assert.match(ago, cyrillic, `a last game on Ladder: ${ago}`);
      }
    });
  }
});

test('events from the program: sign-in toasts, and a burst of state events read the state once', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  app.event('signInBrowser');
  await app.waitToast(tr('signIn.browser'), false);
  app.event('signedIn');
  await app.waitToast(tr('signIn.done'), false);
  app.event('noSuchEvent');

  const states = () => app.commands('state').length;
  const before = states();
  await page.evaluate(() => { for (let i = 0; i < 5; i++) window.__event('state'); });
  await until('the state to be read again', () => states() > before);
  await page.waitForTimeout(800);
  assert.equal(states(), before + 1);
  // A reply for an id nobody waits for is dropped.
  await page.evaluate(() => window.__reply(4242, 200, '{"account":"signedOut"}'));
  assert.equal(await page.locator('.home:not([aria-busy]) .status-card').count(), 1);
});

test('keys: Tab reaches the rail, the page behind a dialog is out of reach, Escape closes it and gives the focus back', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('#rail') !== null), true);
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none', 'the focused rail button shows no focus');

  const report = page.locator('.links .report-link');
  await report.focus();
  await page.keyboard.press('Enter');
  await page.locator('#modal .dialog.report').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
  const inert = () => page.evaluate(() => ['rail', 'main', 'side'].map((id) => document.getElementById(id).inert));
  assert.deepEqual(await inert(), [true, true, true]);
  await page.keyboard.press('Escape');
  await page.locator('#modal').waitFor({ state: 'hidden' });
  assert.deepEqual(await inert(), [false, false, false]);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('report-link')), true);

  // "Show more" by keyboard: focus goes to the first new row, so the next Tab goes on from it.
  for (const [screen, rows] of [['replays', '.replay-list .replay-row'], ['ladder', '.ladder-table tbody tr']]) {
    await app.go(screen);
    await page.locator(rows).first().waitFor();
    const before = await page.locator(rows).count();
    await page.locator('.more button').focus();
    await page.keyboard.press('Enter');
    await until(`more rows on ${screen}`, async () => (await page.locator(rows).count()) > before);
    await until(`the focus on the first new row of ${screen}`, () => page.evaluate(([sel, n]) => {
      const row = document.querySelectorAll(sel)[n];
      return row && row.contains(document.activeElement);
    }, [rows, before]));
  }

  // The news and tournaments tabs: one Tab stop, the arrow keys switch, the panel follows.
  await app.go('news');
  await page.locator('#main .news-card').first().waitFor();
  const tab = (name) => page.locator(`[role=tab][data-tab="${name}"]`);
  assert.deepEqual([await tab('news').getAttribute('tabindex'), await tab('tournaments').getAttribute('tabindex')], ['0', '-1']);
  await tab('news').focus();
  await page.keyboard.press('ArrowRight');
  await page.locator('.tour-post').first().waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'tournaments');
  assert.equal(await tab('tournaments').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('[role=tabpanel]').getAttribute('aria-labelledby'), await tab('tournaments').getAttribute('id'));
  await page.keyboard.press('Home');
  await page.locator('#main .news-card').first().waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'news');
  // Icon-only buttons carry a name.
  const unnamed = await page.locator('button').evaluateAll((buttons) => buttons
    .filter((b) => !b.textContent.trim() && !b.getAttribute('aria-label') && !b.getAttribute('title')).length);
  assert.equal(unnamed, 0);
});
