// Ladder and Clans: the site's standings, race filters, paging, and the comparison of two clans.

import assert from 'node:assert/strict';
import { browserSuite, raceName, sleep, tr, until } from './harness.mjs';

const { test } = await browserSuite();

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, ' ').trim();

test('ladder: live numbers, pages of 50, race filter, and rows as the site sends them', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await app.go('ladder');
  const rows = page.locator('.ladder-table tbody tr');
  await rows.first().waitFor();
  const stats = await app.site.get('/api/app/ladder-stats');
  await until('the live numbers', async () => (await page.locator('.figure .figure-value').allTextContents())
    .join('|') === [stats.steamOnline, stats.appUsers].map((n) => n.toLocaleString('en')).join('|'));

  const first = await app.site.get('/api/mobile/leaderboard?mode=1v1&limit=50');
  assert.equal(await rows.count(), 50);
  const top = first.rows[0];
  const cells = (await rows.first().locator('td').allTextContents()).map((s) => s.replace(/\s+/g, ' ').trim());
  const rate = Math.round((top.wins * 100) / (top.wins + top.losses)) + '%';
  assert.deepEqual(cells.slice(0, 7), [String(top.position), `${top.alias}${top.clanTag}`, raceName(top.race),
    top.rating.toLocaleString('en'), String(top.wins), String(top.losses), rate]);
  assert.equal(await rows.first().getAttribute('title'), tr('openProfile'));
  await rows.first().click();
  await app.waitForCommand('openSite', (m) => m.path === '/players/' + top.playerHash);

  await page.locator('.ladder-card .more button').click();
  await until('the second page', async () => (await rows.count()) === 100);
  const asked = await app.requests('/api/mobile/leaderboard');
  assert.deepEqual(asked.map((r) => r.q), [{ mode: '1v1', limit: '50' }, { mode: '1v1', limit: '50', cursor: first.nextCursor }]);

  await page.click('.race-pills .race-pill[data-race="necron_race"]');
  await until('the race\'s table', async () => (await app.requests('/api/mobile/leaderboard')).length === 3);
  const necron = await app.site.get('/api/mobile/leaderboard?mode=1v1&limit=50&race=necron_race');
  await until('its rows', async () => (await rows.count()) === necron.rows.length);
  assert.deepEqual((await app.requests('/api/mobile/leaderboard'))[2].q, { mode: '1v1', limit: '50', race: 'necron_race' });
  assert.deepEqual([...new Set((await page.locator('.ladder-table tbody .race-cell').allTextContents()).map((s) => s.trim()))],
    [raceName('necron_race')]);
  assert.equal(await page.locator('.race-pills .race-pill[aria-pressed="true"]').getAttribute('data-race'), 'necron_race');
});

test('ladder: unranked rows and a race without players', async (t, open) => {
  const app = await open({ demo: { ladder: 'short', emptyRace: 'ork_race' } });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await app.go('ladder');
  const rows = page.locator('.ladder-table tbody tr');
  await rows.first().waitFor();
  const answer = await app.site.get('/api/mobile/leaderboard?mode=1v1&limit=50');
  assert.equal(answer.nextCursor, null);
  assert.equal(await rows.count(), answer.rows.length);
  assert.equal(await page.locator('.ladder-card .more').count(), 0, '"Show more" on the last page');
  for (const [i, row] of answer.rows.entries()) {
    const tr_ = rows.nth(i);
    const [position, , , , , , rate] = (await tr_.locator('td').allTextContents()).map((s) => s.trim());
    assert.equal(position, row.position > 0 ? String(row.position) : '—', `position of ${row.alias}`);
    assert.equal(rate, row.wins + row.losses ? Math.round((row.wins * 100) / (row.wins + row.losses)) + '%' : '—', `rate of ${row.alias}`);
    // A row without a profile is not a link.
    assert.equal(await tr_.getAttribute('title'), row.playerHash ? tr('openProfile') : null, `title of ${row.alias}`);
  }
  assert.ok(answer.rows.some((r) => r.position <= 0) && answer.rows.some((r) => !r.wins && !r.losses));

  // No players of a race: the empty note after one request, and no second one on redraws.
  await page.click('.race-pills .race-pill[data-race="ork_race"]');
  await page.locator('.ladder-card .empty').getByText(tr('emptyList'), { exact: true }).waitFor();
  await app.go('clans');
  await app.go('ladder');
  await page.locator('.ladder-card .empty').waitFor();
  await sleep(500);
  assert.equal((await app.requests('/api/mobile/leaderboard')).filter((r) => r.q.race === 'ork_race').length, 1);
  // Choosing the pill again asks again.
  await page.click('.race-pills .race-pill[data-race="ork_race"]');
  await until('a second request', async () => (await app.requests('/api/mobile/leaderboard')).filter((r) => r.q.race === 'ork_race').length === 2);
});

test('ladder numbers: a missing Steam count reads "—"; their failure is silent and asked again on the next drawing', async (t, open) => {
  const app = await open({ demo: { steamOnline: 'null' } });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await app.site.script('/api/app/ladder-stats', [{ status: 500 }]);
  await app.site.script('/api/mobile/leaderboard', [{ status: 500 }]);
  await app.go('ladder');
  await app.waitToast(tr('error'), true);
  await page.locator('.ladder-card .empty').waitFor();
  const values = page.locator('.figure .figure-value');
  assert.deepEqual(await values.allTextContents(), ['—', '—']);
  await page.click('.race-pills .race-pill[data-race=""]');
  await page.locator('.ladder-table tbody tr').first().waitFor();
  const stats = await app.site.get('/api/app/ladder-stats');
  await until('the numbers', async () => (await values.nth(1).textContent()) === stats.appUsers.toLocaleString('en'));
  assert.equal(await text(values.first()), '—');
  assert.equal((await app.requests('/api/app/ladder-stats')).length, 2);
  assert.equal((await app.toasts()).length, 1, 'the numbers\' failure showed a toast');
});

test('clans: twelve cards, picking two to compare, the duels, and a race filter', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await app.go('clans');
  const cards = page.locator('.clan-card');
  await cards.first().waitFor();
  const clans = await app.site.get('/api/app/clans');
  assert.equal(await cards.count(), clans.length);
  const pair = async () => [await page.locator('.clan-card.a').getAttribute('data-index'), await page.locator('.clan-card.b').getAttribute('data-index'),
    await text(page.locator('.clan-card.a .clan-badge')), await text(page.locator('.clan-card.b .clan-badge'))];
  assert.deepEqual(await pair(), ['0', '1', '1', '2']);
  await cards.nth(3).click();
  await cards.nth(5).click();
  assert.deepEqual(await pair(), ['5', '3', '1', '2']);
  await cards.nth(5).click();
  await cards.nth(3).click();
  assert.deepEqual(await pair(), ['5', '3', '1', '2']);

  // The comparison: each side's members, and the duels split by the two values.
  const [a, b] = [clans[5], clans[3]];
  const sides = page.locator('.compare .clan-side');
  assert.equal(await sides.count(), 2);
  assert.equal(await sides.first().locator('tbody tr').count(), a.rows.length);
  assert.equal(await text(sides.last().locator('.clan-side-head .muted')), tr('ratedCount', { n: b.rated }));
  const duels = page.locator('.compare .duel');
  const pairs = [[a.avgElo, b.avgElo], [a.bestElo, b.bestElo], [a.inTop50, b.inTop50]];
  for (const [i, [x, y]] of pairs.entries()) {
    const width = await duels.nth(i).locator('.duel-a').evaluate((e) => parseFloat(e.style.width));
    assert.ok(Math.abs(width - (x + y ? (x * 100) / (x + y) : 50)) < 0.1, `duel ${i}: ${width}`);
    assert.deepEqual((await duels.nth(i).locator('.duel-values b').allTextContents()), [x, y].map((n) => n.toLocaleString('en')));
  }
  // A race filter asks for that race's clans. The site's figures are never both 0, so its
  // answer is scripted with two clans that have no member in the top 50: an even duel.
  const sisters = await app.site.get('/api/app/clans?race=sisters_race');
  sisters[5].inTop50 = 0;
  sisters[3].inTop50 = 0;
  await app.site.script('/api/app/clans', [{ status: 200, body: sisters }]);
  await page.click('.race-pills .race-pill[data-race="sisters_race"]');
  await until('the race\'s clans', async () => (await app.requests('/api/app/clans')).length === 2);
  assert.deepEqual((await app.requests('/api/app/clans'))[1].q, { race: 'sisters_race' });
  await cards.first().waitFor();
  assert.deepEqual(await pair(), ['5', '3', '1', '2']);
  assert.equal(await duels.nth(2).locator('.duel-a').evaluate((e) => parseFloat(e.style.width)), 50);
  assert.deepEqual(await duels.nth(2).locator('.duel-values b').allTextContents(), ['0', '0']);
  assert.equal(await duels.nth(0).locator('.duel-values b').first().textContent(), sisters[5].avgElo.toLocaleString('en'));
});

// A list asked for one race and answered after the player chose another is dropped: the screen
// keeps showing the race chosen last, and does not ask for it twice.
const LATE_ANSWERS = [
  {
    screen: 'ladder', path: '/api/mobile/leaderboard', all: '/api/mobile/leaderboard?mode=1v1&limit=50',
    rows: '.ladder-table tbody tr', name: '.name-line > :first-child',
    slice: (all, from, to) => ({ rows: all.rows.slice(from, to), nextCursor: null }),
    names: (answer) => answer.rows.map((r) => r.alias),
  },
  {
    screen: 'clans', path: '/api/app/clans', all: '/api/app/clans',
    rows: '.clan-card', name: '.clan-names bdi.strong',
    slice: (all, from, to) => all.slice(from, to),
    names: (answer) => answer.map((e) => e.clan.tag),
  },
];

test('a late answer for a race no longer chosen is dropped (ladder, clans)', async (t, open) => {
  for (const c of LATE_ANSWERS) {
    await t.test(c.screen, async () => {
      const app = await open();
      const { page } = app;
      await page.locator('.home:not([aria-busy]) .status-card').waitFor();
      await app.go(c.screen);
      await page.locator(c.rows).first().waitFor();
      const all = await app.site.get(c.all);
      const [late, chosen] = [c.slice(all, 0, 3), c.slice(all, 3, 8)];
      await app.site.script(c.path, [{ status: 200, body: late }, { status: 200, body: chosen }]);
      const shown = () => page.locator(`${c.rows} ${c.name}`).evaluateAll((els) => els.map((e) => e.textContent));
      const asked = (race) => (m) => m.cmd === 'api' && m.path.startsWith(c.path) && m.path.includes('race=' + race);

      app.holdReplies(asked('ork_race'));
      await page.click('.race-pills .race-pill[data-race="ork_race"]');
      await app.waitForCommand('api', asked('ork_race'));
      await page.click('.race-pills .race-pill[data-race="eldar_race"]');
      await until('the chosen race\'s rows', async () => JSON.stringify(await shown()) === JSON.stringify(c.names(chosen)));
      await app.releaseReplies();
      await sleep(500);
      assert.deepEqual(await shown(), c.names(chosen));
      assert.equal(await page.locator('.race-pills .race-pill[aria-pressed="true"]').getAttribute('data-race'), 'eldar_race');
      assert.equal(app.sent.filter(asked('eldar_race')).length, 1);
      await app.close();
    });
  }
});
