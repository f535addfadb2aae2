// Home: what it says in each account state, the update card, the side column over the
// development site's demo states, fitting into the window, and following the site.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, raceName, SCREENS, sleep, tr, until } from './harness.mjs';

const { test } = await browserSuite();

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, ' ').trim();

test('Home\'s frame shows at once from what the program knows; the site\'s part fills in as it answers', async (t, open) => {
  const asksHome = (m) => m.cmd === 'api' && m.path.startsWith('/api/app/home');
  const app = await open({ wait: false, beforeLoad: (a) => a.holdReplies(asksHome) });
  const { page } = app;
  await app.waitForCommand('api', asksHome);
  const frame = page.locator('.home[aria-busy="true"]');
  await frame.locator('.status-card').waitFor();
  assert.equal(await text(frame.locator('.status-card .status-line')), tr('watching'));
  assert.match(await text(frame.locator('.home-head .version')), /^v\d+\.\d+\.\d+$/);
  assert.equal(await frame.locator('.home-recent .skeleton-row').count(), 3);
  assert.equal(await frame.locator('.replay-row, .welcome').count(), 0, 'the site\'s part drawn before it answered');
  assert.equal(await page.locator('#side .player-card.skeleton-card').count(), 1);
  mkdirSync(SCREENS, { recursive: true });
  await page.screenshot({ path: join(SCREENS, 'home-frame.png') });
  await app.releaseReplies();
  const drawn = page.locator('.home:not([aria-busy])');
  await drawn.locator('.status-card').waitFor();
  assert.equal(await page.locator('.skeleton').count(), 0);
  assert.equal(await drawn.locator('.welcome').count(), 1);
  assert.ok(await drawn.locator('.home-recent .replay-row').count() > 0);
});

test('Home in each account state', async (t, open) => {
  // The cards that stand in for Home, one window through them: the program's configuration
  // changes under it (it is read for every snapshot), the site's account state by its control
  // interface, and the program's token mark laid over its snapshots.
  const hero = [
    { name: 'signed out', config: { signedOut: true }, title: 'signedOut.title', updated: false, dot: 'off', asked: 0 },
    // Set before the window opens in the program; here the screen is drawn again to show it.
    { name: 'signed out by an update', config: { signedOut: true, signedOutByUpdate: true }, title: 'signedOut.title', updated: true, dot: 'off', asked: 0, redraw: true },
    { name: 'rejected', config: {}, site: 'rejected', program: { account: 'rejected' }, title: 'acct.rejected', updated: false, dot: 'off', asked: 0 },
    // The site refuses the token before the program has noticed: Home's request answers 401.
    { name: 'refused by the site', config: {}, site: 'rejected', program: {}, title: 'acct.rejected', updated: false, dot: 'on', asked: 1 },
  ];
  const first = await open({ signedOut: true });
  for (const c of hero) {
    await t.test(c.name, async () => {
      const { page } = first;
      const asked = (await first.requests('/api/app/home')).length;
      const states = first.commands('state').length;
      first.configure(c.config);
      if (c.site) await first.site.control('account-state', { state: c.site });
      first.setProgram(c.program || {});
      if (c.redraw) {
        await until('the state to be read', () => first.commands('state').length > states);
        await first.go('settings');
        await first.go('home');
      }
      const card = page.locator('#main .hero');
      await until(`the card of ${c.name}`, async () => (await card.count()) === 1
        && (await text(card.locator('h2'))) === tr(c.title)
        && (await card.getByText(tr('signedOut.updated'), { exact: true }).count()) === (c.updated ? 1 : 0)
        && new RegExp(`\\b${c.dot}\\b`).test(await page.locator('#rail .me .dot').getAttribute('class'))
        // The site may note a request a moment after answering it.
        && (await first.requests('/api/app/home')).length - asked === c.asked);
      assert.equal(await card.getByText(tr('signedOut.text'), { exact: true }).count(), 1);
      assert.equal(await page.locator('#main .links').count(), 1);
      assert.equal(await page.locator('#side').evaluate((e) => e.childElementCount), 0);
      assert.equal(await page.locator('#rail [data-page="myclan"]').count(), 0);
      await card.getByRole('button', { name: tr('signIn') }).click();
      await first.waitForCommand('signIn', (m) => m.id > Math.max(0, ...first.commands('signIn').slice(0, -1).map((x) => x.id)));
      await first.waitToast(tr('signIn.steam'), false);
    });
  }
  await first.close();

  // One window through the states that show the full Home, as they come and go while it is
  // open: the site's account state by its control interface, and the program's own state (token
  // marks, the upload limit's hold, a match being recorded, a backlog) laid over its snapshots.
  const full = [
    { name: 'connected', site: 'linked', program: {}, kind: 'ok', title: 'working', line: /^Watching PLAYBACK · last upload \S/, primary: ['myReplays'] },
    { name: 'recording', site: 'linked', program: { gameRecording: true }, kind: 'ok', title: 'working', line: tr('recording'), primary: ['myReplays'] },
    { name: 'uploading a backlog', site: 'linked', program: { backlog: { done: 3, total: 12 } }, kind: 'ok', title: 'working',
      line: tr('backlog', { done: 3, total: 12 }), primary: ['myReplays'], progress: [3, 12] },
    { name: 'paused', site: 'paused', program: { account: 'paused' }, kind: 'warn', title: 'acct.paused',
      line: /^Watching PLAYBACK · last upload \S/, primary: [] },
    { name: 'not linked', site: 'notlinked', program: { account: 'notLinked' }, kind: 'warn', title: 'acct.notLinked',
      line: tr('watching'), primary: ['linkOnSite'], action: '/account#linked-player', player: 'acct.notLinked' },
    { name: 'not on the site', site: 'notonsite', program: {}, kind: 'warn', title: 'acct.notOnSite', line: tr('acct.notOnSiteHow'),
      primary: [], player: 'acct.notOnSite' },
    { name: 'connected again', site: 'linked', program: {}, kind: 'ok', title: 'working', line: /^Watching PLAYBACK · last upload \S/, primary: ['myReplays'] },
  ];
  const app = await open();
  const { page } = app;
  const status = page.locator('.home:not([aria-busy]) .status-card');
  for (const c of full) {
    await t.test(c.name, async () => {
      await app.site.control('account-state', { state: c.site });
      app.setProgram(c.program);
      const lineIs = (line) => (c.line instanceof RegExp ? c.line.test(line) : line === c.line);
      await until(`Home ${c.name}`, async () => (await status.count()) === 1
        && (await status.getAttribute('data-problem')) === c.kind && (await text(status.locator('h2'))) === tr(c.title)
        && lineIs(await text(status.locator('.status-line'))));
      const primary = await status.locator('.status-actions .btn.primary').allTextContents();
      assert.deepEqual(primary.map((s) => s.trim()), c.primary.map((k) => tr(k)));
      assert.equal(await status.getByRole('button', { name: tr('openFolder') }).count(), 1);
      if (c.progress) {
        assert.deepEqual(await status.locator('.backlog progress').evaluate((p) => [p.value, p.max]), c.progress);
      }
      // The figures are the site's own.
      const home = await app.site.get('/api/app/home?lang=en');
      const figures = await status.locator('.kpi .kpi-value').allTextContents();
      assert.deepEqual(figures, [home.myUploads, home.siteReplays, home.myGames24h].map((n) => n.toLocaleString('en')));
      if (c.player) {
        assert.equal(await page.locator('.player-card').getByText(tr(c.player), { exact: true }).count(), 1);
        assert.equal(await page.locator('.player-card .rating-big').count(), 0);
      } else {
        assert.equal(await text(page.locator('.player-card .rating-big')), home.ladder[0].rating.toLocaleString('en'));
      }
      assert.equal(await page.locator('#rail [data-page="myclan"]').count(), home.me.clanLeader ? 1 : 0);
      if (c.action) {
        await status.locator('.status-actions .btn.primary').click();
        await app.waitForCommand('openSite', (m) => m.path === c.action);
      }
    });
  }
});

test('the update card: installing asks the program; a failure says so and opens the account page', async (t, open) => {
  const app = await open({ program: { update: '0.3.14' } });
  const { page } = app;
  const card = page.locator('.update-card');
  await card.waitFor();
  assert.equal(await text(card.locator('.update-text')), tr('updateAvailable', { v: '0.3.14' }));
  const button = card.locator('.update-btn');
  // The site has no build to download, so the program answers 409 "download".
  await button.click();
  await app.waitForCommand('installUpdate');
  await app.waitToast(tr('updateFailed'), true);
  await app.waitForCommand('openSite', (m) => m.path === '/account');
  assert.equal(await text(button), tr('updateNow'));
  assert.equal(await button.isEnabled(), true);

  // An update that is gone takes the card with it at the next state event.
  app.setProgram({ update: null });
  await card.waitFor({ state: 'detached' });

  // A copy the system's package manager installed points there instead, with nothing to press.
  app.setProgram({ update: '0.3.14', systemPackage: true });
  await card.waitFor();
  assert.equal(await text(card.locator('.update-text')), tr('updateBySystem', { v: '0.3.14' }));
  assert.equal(await card.locator('button').count(), 0);
  await app.go('settings');
  await page.locator('.settings').waitFor();
  assert.equal(await page.locator('.settings').getByText(tr('updateBySystem', { v: '0.3.14' })).count(), 1);
  assert.equal(await page.locator('.settings .update-btn').count(), 0);
});

test('the side column and news over the site\'s demo states', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  const side = page.locator('#side');

  // Changes the site's demo data, then lets the program's state event refresh Home.
  const demo = async (switches, check) => {
    const asked = (await app.requests('/api/app/home')).length;
    await app.site.control('demo', switches);
    app.event('state');
    await until('Home to be asked again', async () => (await app.requests('/api/app/home')).length > asked);
    await until(`Home to show ${JSON.stringify(switches)}`, async () => {
      try {
        await check();
        return true;
      } catch {
        return false;
      }
    });
    await check();
  };
  const label = () => text(side.locator('.tour-card .pill'));

  await demo({ tournament: 'next' }, async () => assert.equal(await label(), tr('inDays', { n: 2 })));
  await demo({ tournament: 'tomorrow' }, async () => assert.equal(await label(), tr('tomorrow')));
  await demo({ tournament: 'today' }, async () => assert.equal(await label(), tr('startsToday')));
  await demo({ tournament: 'underway' }, async () => assert.equal(await label(), tr('underway')));
  await demo({ tournament: 'noArtwork' }, async () => {
    const tour = side.locator('.tour-card');
    assert.equal(await tour.locator('.tour-art').count(), 0);
    const facts = await tour.locator('.tour-fact').allTextContents();
    assert.equal(facts.length, 2);
    assert.match(facts[0], /^📅 \S/);
    assert.match(facts[1], new RegExp(`^🏆 ${tr('prize')}: \\S`));
  });
  await demo({ tournament: 'none' }, async () => assert.equal(await side.locator('.tour-card').count(), 0));

  await demo({ steamOnline: 'null' }, async () => {
    const first = side.locator('.live-card .live-line').first();
    assert.deepEqual([await text(first.locator('span')), await text(first.locator('b'))], [tr('steamOnline'), '—']);
  });
  await demo({ news: 'noAuthor' }, async () => {
    // Neither author nor author's name: the date alone (after "Steam · " for Steam's news).
    const item = (await app.site.get('/api/app/home?lang=en')).news[0];
    const day = new Intl.DateTimeFormat('en', { day: 'numeric', month: 'long', timeZone: 'UTC' }).format(new Date(item.publishedAt));
    assert.equal(await text(page.locator('.home-news .news-card .news-meta').first()), (item.source === 'STEAM' ? 'Steam · ' : '') + day);
  });
  await demo({ news: 'none' }, async () => assert.equal(await page.locator('.home-news').count(), 0));
  await demo({ avatar: 'none', displayName: 'other' }, async () => {
    // The welcome names the player; the rail's button the account.
    assert.equal(await text(page.locator('h1')), tr('welcome', { name: 'Kestrel' }));
    assert.equal(await page.locator('#rail .me').getAttribute('title'), 'Sky Watcher');
    assert.equal(await text(page.locator('#rail .me .initial')), 'S');
    assert.equal(await page.locator('#rail .me img').count(), 0);
  });

  await demo({ player: 'noLadder' }, async () => {
    const card = side.locator('.player-card');
    assert.equal(await card.getByText(tr('noLadder'), { exact: true }).count(), 1);
    assert.equal(await card.locator('.overall, .rating-big, .sparkline').count(), 0);
  });
  await demo({ player: 'newcomer' }, async () => {
    const card = side.locator('.player-card');
    // A 0-0 race: 0 % and an empty bar; one history point draws no line; no overall place.
    assert.equal(await text(card.locator('.wl-line b')), '0%');
    assert.equal(await card.locator('.wl-bar span').evaluate((e) => e.style.width), '0%');
    assert.equal(await card.locator('.sparkline path').count(), 0);
    assert.equal(await card.locator('.overall').count(), 0);
  });
  // The other race (1-2 over two points) shows once picked: a line now, and no place.
  await side.locator('.other-race').first().click();
  await until('the picked race', async () => (await side.locator('.sparkline path').count()) === 2);
  assert.equal(await text(side.locator('.wl-line b')), '33%');
  await demo({ player: 'unranked' }, async () => {
    // Still the second race, now 2-1 and without a rank.
    assert.equal(await text(side.locator('.place')), '—');
    assert.equal(await text(side.locator('.wl-line b')), '67%');
  });
  const other = side.locator('.other-race');
  assert.equal(await other.count(), 1);
  assert.match(await text(other.locator('.other-race-text .muted')), /^#\d+ · \d+–\d+$/);
  assert.equal(await text(side.locator('.player-card .muted.small').first()),
    `${raceName((await app.site.get('/api/app/home?lang=en')).ladder[1].race)} · ${tr('ladder1v1')}`);
});

test('Home fits the window: uploads shrink to two rows before the news goes, then to one, and fill what the news freed', async (t, open) => {
  // A recording line and a backlog bar make the status card taller, as they do for a player.
  const app = await open({ program: { gameRecording: true } });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  const look = async (height) => {
    // A resize redraws Home after 150 ms: the drawing before it is marked, to wait for the next.
    await page.locator('#main .home').evaluate((e) => { e.dataset.old = '1'; });
    await page.setViewportSize({ width: 1200, height });
    await page.locator('#main .home:not([data-old])').waitFor({ state: 'attached' });
    return page.evaluate(() => {
      const main = document.getElementById('main');
      const links = main.querySelector('.links').getBoundingClientRect();
      const above = main.querySelector('.links').previousElementSibling.getBoundingClientRect();
      const row = main.querySelector('.recent-card .replay-row');
      // Empty space above the links row that one more row of uploads would have filled.
      const hole = links.top - above.bottom - parseFloat(getComputedStyle(main.firstElementChild).rowGap) * 2;
      return {
        hole: row ? hole >= row.getBoundingClientRect().height : false,
        rows: main.querySelectorAll('.recent-card .replay-row').length,
        news: !!main.querySelector('.home-news'),
        over: main.scrollHeight > main.clientHeight + 1,
        linksInside: links.bottom <= window.innerHeight + 1,
        linksAtBottom: window.innerHeight - links.bottom < 40,
      };
    });
  };
  const tall = await look(1500);
  assert.deepEqual(tall, { hole: tall.hole, rows: 10, news: true, over: false, linksInside: true, linksAtBottom: true });
  let last = tall;
  for (const height of [1000, 860, 760, 700, 640, 560, 480]) {
    const now = await look(height);
    assert.equal(now.over, false, `Home scrolls at ${height}: ${JSON.stringify(now)}`);
    if (now.rows < 10) assert.equal(now.hole, false, `a hole of more than a row while uploads were left out at ${height}: ${JSON.stringify(now)}`);
    assert.ok(now.linksInside && now.linksAtBottom, `links row not at the bottom at ${height}`);
    // The news go only once two rows are left; the rows they had pushed out then come back.
    if (!now.news && now.rows > 2) assert.equal(now.hole, false, `rows came back but not all that fit at ${height}`);
    if (now.rows < 2) assert.equal(now.news, false, `one row while the news stay at ${height}`);
    assert.ok(now.news <= last.news && (now.news !== last.news || now.rows <= last.rows), `more shown in a smaller window at ${height}`);
    last = now;
  }
  assert.deepEqual([last.rows, last.news], [1, false], 'the smallest window');
  // Larger again: more comes back.
  assert.deepEqual(await look(1500), tall);
});

test('Home follows the site: a new upload appears, turns ranked; unchanged data is not redrawn', async (t, open) => {
  const app = await open({ demo: { rankAfter: 'never' } });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  const firstRow = page.locator('.recent-card .replay-row').first();
  // The same answer again: the screen stays as it is (no flicker).
  await firstRow.evaluate((e) => { e.dataset.kept = '1'; });
  const asked = (await app.requests('/api/app/home')).length;
  app.event('state');
  await until('a quiet refresh', async () => (await app.requests('/api/app/home')).length > asked);
  await sleep(300);
  assert.equal(await firstRow.getAttribute('data-kept'), '1');

  // What the program's upload worker does: a replay goes up with the account's token.
  const form = new FormData();
  form.append('file', new Blob([randomBytes(4000)]), 'fresh.rec');
  const answer = await fetch(app.site.url + '/api/replays', { method: 'POST', body: form, headers: { Authorization: 'Bearer ' + app.site.token } });
  const { replayId } = await answer.json();
  app.event('state');
  const row = page.locator(`.recent-card .replay-row[data-id="${replayId}"]`);
  await row.waitFor();
  assert.equal(await text(row.locator('.tag')), tr('status.PROCESSING'));
  assert.equal(await page.locator('.recent-card .replay-row').first().getAttribute('data-id'), String(replayId));

  await app.site.control('replays/rank', { replay: replayId });
  app.event('state');
  await until('the replay to turn ranked', async () => (await text(row.locator('.tag'))) === tr('status.RANKED'));

  // Clicking a latest upload opens it on the Replays screen.
  await row.click();
  await page.waitForSelector('body[data-page="replays"]');
  await page.locator(`.preview[data-id="${replayId}"]`).waitFor();
});

test('Home left open holds still: no animation without end, none with reduced motion, none while covered', async (t, open) => {
  // A player leaves the window behind the game; WebKit without a GPU draws every frame of an
  // animation in software. What is running on the page after it is drawn, per case.
  const running = (page) => page.evaluate(() => document.getAnimations()
    .filter((a) => a.playState === 'running')
    .map((a) => ({ name: a.animationName || a.constructor.name, endless: a.effect.getComputedTiming().endTime === Infinity })));
  const cases = [
    { name: 'connected', program: {}, motion: 'no-preference' },
    { name: 'recording a match', program: { gameRecording: true }, motion: 'no-preference' },
    { name: 'reduced motion', program: { gameRecording: true }, motion: 'reduce', none: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const app = await open({ program: c.program });
      const { page } = app;
      await page.emulateMedia({ reducedMotion: c.motion });
      await page.locator('.home:not([aria-busy]) .status-card').waitFor();
      await page.locator('#side .live-card').waitFor();
      const now = await running(page);
      assert.deepEqual(now.filter((a) => a.endless), [], `endless animations: ${JSON.stringify(now)}`);
      if (c.none) assert.deepEqual(now, []);
      await app.close();
    });
  }

  await t.test('a spinner that waits on the site stops while the window is covered', async () => {
    const app = await open();
    const { page } = app;
    await page.locator('.home:not([aria-busy]) .status-card').waitFor();
    // A spinner is endless by nature: it shows only while something is on its way.
    await page.evaluate(() => {
      const s = document.createElement('div');
      s.className = 'spinner';
      s.append(document.createElement('span'));
      document.getElementById('main').append(s);
    });
    assert.equal((await running(page)).filter((a) => a.endless).length, 1);
    await page.evaluate(() => document.documentElement.classList.add('covered'));
    assert.deepEqual(await running(page), []);
    await page.evaluate(() => document.documentElement.classList.remove('covered'));
    assert.equal((await running(page)).filter((a) => a.endless).length, 1);
    await app.close();
  });
});

test('a replay folder that is not there: Home says so and offers to choose one; opening it says why', async (t, open) => {
  const app = await open({ noFolder: true });
  const { page } = app;
  const status = page.locator('.home:not([aria-busy]) .status-card');
  await until('the folder problem', async () => (await status.count()) === 1
    && (await status.getAttribute('data-problem')) === 'bad' && (await text(status.locator('h2'))) === tr('folderGone'));
  assert.equal(await text(status.locator('.status-line')), tr('folderGone.how'));
  assert.deepEqual((await status.locator('.status-actions .btn.primary').allTextContents()).map((x) => x.trim()), [tr('chooseFolder')]);

  await status.getByRole('button', { name: tr('openFolder') }).click();
  await app.waitToast(tr('folderMissing'), true);
  assert.ok(!app.desktopActions().some((a) => a.startsWith('open folder')), 'a missing folder was opened');

  mkdirSync(app.playback);
  app.pick(app.playback);
  await status.getByRole('button', { name: tr('chooseFolder') }).click();
  await app.waitForCommand('pickFolder');
  await until('Home working again', async () => (await status.getAttribute('data-problem')) === 'ok'
    && (await text(status.locator('h2'))) === tr('working'));
});
