// Replays: the account's uploads and the site's library with its filters, paging, the rows'
// shapes, the preview, and downloads into the replay folder.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, sleep, tr, typeBurst, until } from './harness.mjs';

const { test } = await browserSuite();

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, ' ').trim();
const rowIds = (page) => page.locator('.replay-list .replay-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.id)));

async function openReplays(app, scope) {
  await app.go('replays');
  await app.page.locator('.replay-list .replay-row').first().waitFor();
  if (scope !== 'all') return;
  await app.page.click('.scope button[data-scope="all"]');
  // The player's own rows stay until the other list has come: wait for that list itself.
  await until('the list of all replays', async () => {
    const { last, answer } = await lastList(app);
    return last.q.scope === 'all' &&
      JSON.stringify(await rowIds(app.page)) === JSON.stringify(answer.items.map((i) => i.id));
  });
}

// The last list request, and what the site answers to it directly.
async function lastList(app) {
  const all = await app.requests('/api/app/replays');
  const last = all[all.length - 1];
  const query = last.query.map((x) => `${encodeURIComponent(x.name)}=${encodeURIComponent(x.value)}`).join('&');
  return { count: all.length, last, names: last.query.map((x) => x.name), answer: await app.site.get('/api/app/replays?' + query) };
}

test('mine: pages of 20, "Show more" appends below without moving the list, and goes at the last page', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await openReplays(app, 'mine');
  const first = await lastList(app);
  assert.deepEqual(first.names, ['scope', 'page']);
  assert.deepEqual(await rowIds(page), first.answer.items.map((i) => i.id));
  // The first row is selected and shown in the side column.
  assert.equal(await page.locator('.replay-list .replay-row[aria-pressed="true"]').getAttribute('data-id'), String(first.answer.items[0].id));
  await page.locator(`#side .preview[data-id="${first.answer.items[0].id}"]`).waitFor();

  const keeper = page.locator('.replay-list .replay-row').nth(5);
  await keeper.evaluate((e) => { e.dataset.kept = '1'; });
  const expected = [...first.answer.items.map((i) => i.id)];
  for (let p = 1; ; p++) {
    const more = page.locator('.replay-list .more button');
    if (!(await more.count())) break;
    const top = await page.locator('#main').evaluate((m) => { m.scrollTop = 300; return m.scrollTop; });
    // A click that does not scroll the button into view first, as a mouse would not.
    await more.dispatchEvent('click');
    await until(`rows of page ${p}`, async () => (await rowIds(page)).length > expected.length);
    const { last, answer } = await lastList(app);
    assert.deepEqual([last.q.scope, last.q.page], ['mine', String(p)]);
    expected.push(...answer.items.map((i) => i.id));
    assert.deepEqual(await rowIds(page), expected);
    assert.equal(await page.locator('#main').evaluate((m) => m.scrollTop), top, 'the list moved');
    assert.equal(await keeper.getAttribute('data-kept'), '1', 'the rows on screen were drawn anew');
    assert.equal(await page.locator('.replay-list .more').count(), answer.hasNext ? 1 : 0);
  }
  const home = await app.site.get('/api/app/home?lang=en');
  assert.equal(expected.length, home.myUploads);
});

test('all: the filters make the query, the list is the site\'s answer, and a third race cannot be picked', async (t, open) => {
  const app = await open({ timezoneId: 'Asia/Almaty' });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await openReplays(app, 'all');
  // Each change makes one new request; waits for it and for the rows of its answer.
  let seen = 0;
  const shows = async (names, q) => {
    await until('a new list request', async () => (await app.requests('/api/app/replays')).length > seen);
    const list = await lastList(app);
    seen = list.count;
    assert.deepEqual(list.names, names);
    for (const [k, v] of Object.entries(q || {})) assert.equal(list.last.q[k], v, `query ${k}`);
    await until('the list to show the answer', async () =>
      JSON.stringify(await rowIds(page)) === JSON.stringify(list.answer.items.map((i) => i.id)));
    return list;
  };
  let list = await shows(['scope', 'page', 'sort', 'zone'], { scope: 'all', page: '0', sort: 'newest', zone: 'Asia/Almaty' });
  // The heading names the patch; the count of replays found is the site's.
  assert.equal(await text(page.locator('.page-head .sub')), tr('patchNote', { name: list.answer.patch }));
  assert.equal(await text(page.locator('.filters .found b')), list.answer.total.toLocaleString('en'));
  assert.equal(await page.locator('.filters input[name=minElo]').getAttribute('placeholder'), String(list.answer.minElo));
  const mapNames = await page.locator('.filters select[name=map] option').allTextContents();
  assert.deepEqual(mapNames, [tr('anyMap'), ...list.answer.maps.map((m) => m.name).sort((a, b) => a.localeCompare(b, 'en'))]);

  // A selected replay that the next list does not hold gives way to the first row.
  await page.locator('.replay-list .replay-row').nth(3).click();
  const picked = Number(await page.locator('.replay-list .replay-row[aria-pressed="true"]').getAttribute('data-id'));

  // Typing quickly sends one request, 450 ms after the last key.
  await typeBurst(page.locator('.filters input[name=player]'), 'Kestrel');
  list = await shows(['scope', 'page', 'player', 'sort', 'zone'], { player: 'Kestrel' });
  await sleep(600);
  assert.equal((await lastList(app)).count, seen);
  const selected = Number(await page.locator('.replay-list .replay-row[aria-pressed="true"]').getAttribute('data-id'));
  if (!list.answer.items.some((i) => i.id === picked)) assert.equal(selected, list.answer.items[0].id);

  // Two races read as a match-up; a third pill is dimmed and does nothing.
  await page.click('.filters .race-pill[data-race="ork_race"]');
  await shows(['scope', 'page', 'player', 'races', 'sort', 'zone'], { races: 'ork_race' });
  await page.click('.filters .race-pill[data-race="tau_race"]');
  list = await shows(['scope', 'page', 'player', 'races', 'sort', 'zone'], { races: 'ork_race,tau_race' });
  const third = page.locator('.filters .race-pill[data-race="eldar_race"]');
  assert.equal(await third.getAttribute('aria-disabled'), 'true');
  await third.click({ force: true }); // dimmed, yet a player can still click it
  await sleep(300);
  assert.equal((await lastList(app)).count, seen);
  await page.click('.filters .race-pill[data-race="ork_race"]');
  await shows(['scope', 'page', 'player', 'races', 'sort', 'zone'], { races: 'tau_race' });
  assert.equal(await third.getAttribute('aria-disabled'), null);

  // Choices, pills, numbers and dates, each a new page 0.
  await page.locator('.filters .mode-pill[data-mode="2"]').click();
  await shows(['scope', 'page', 'player', 'races', 'teamSize', 'sort', 'zone'], { teamSize: '2' });
  await page.click('.filters button:has-text("' + tr('resetFilters') + '")');
  await shows(['scope', 'page', 'sort', 'zone']);
  const map = list.answer.maps[1].raw;
  await page.selectOption('.filters select[name=map]', map);
  await shows(['scope', 'page', 'map', 'sort', 'zone'], { map });
  await page.selectOption('.filters select[name=sort]', 'elo');
  await shows(['scope', 'page', 'map', 'sort', 'zone'], { sort: 'elo' });
  await page.fill('.filters input[name=minElo]', '1500');
  await shows(['scope', 'page', 'map', 'minElo', 'sort', 'zone'], { minElo: '1500' });
  await page.fill('.filters input[name=maxElo]', '1900');
  await shows(['scope', 'page', 'map', 'minElo', 'maxElo', 'sort', 'zone'], { minElo: '1500', maxElo: '1900' });
  await page.fill('.filters input[name=minElo]', '');
  await shows(['scope', 'page', 'map', 'maxElo', 'sort', 'zone'], { maxElo: '1900' });
  // One date at a time: each is its own request, and a loaded machine may answer the first late.
  await page.fill('.filters input[name=from]', '2026-11-01');
  await shows(['scope', 'page', 'map', 'maxElo', 'from', 'sort', 'zone'], { from: '2026-11-01' });
  await page.fill('.filters input[name=to]', '2026-12-31');
  list = await shows(['scope', 'page', 'map', 'maxElo', 'from', 'to', 'sort', 'zone'], { from: '2026-11-01', to: '2026-12-31' });
  assert.equal(await text(page.locator('.filters .found b')), list.answer.total.toLocaleString('en'));
  await page.click('.filters button:has-text("' + tr('resetFilters') + '")');
  await shows(['scope', 'page', 'sort', 'zone'], { sort: 'newest' });
  assert.equal(await page.locator('.filters input[name=maxElo]').inputValue(), '');
});

test('rows: a 1v1 on one line, a 2v2 in two columns, a free-for-all joined by "+"', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await openReplays(app, 'all');
  const shapes = async (mode) => {
    await page.locator(`.filters .mode-pill[data-mode="${mode}"]`).click();
    await until(`teamSize ${mode}`, async () => (await lastList(app)).last.q.teamSize === mode);
    const { answer } = await lastList(app);
    await until('the rows', async () => JSON.stringify(await rowIds(page)) === JSON.stringify(answer.items.map((i) => i.id)));
    return { answer, rows: await page.locator('.replay-list .replay-row').evaluateAll((rows) => rows.map((r) => ({
      team: r.classList.contains('team'),
      columns: r.querySelectorAll('.team-col').length,
      perColumn: [...r.querySelectorAll('.team-col')].map((c) => c.querySelectorAll('.team-player').length),
      vs: r.querySelectorAll('.vs').length,
      plus: r.querySelectorAll('.plus').length,
      who: r.querySelectorAll('.who').length,
      line: [...r.querySelector('.players').children].map((c) => (c.classList.contains('vs') ? 'vs' : c.classList.contains('plus') ? '+' : 'p')).join(' '),
    }))) };
  };
  const one = await shapes('1');
  assert.ok(one.rows.length > 0);
  for (const r of one.rows) assert.deepEqual([r.team, r.line], [false, 'p vs p']);
  const two = await shapes('2');
  assert.ok(two.rows.length > 0);
  for (const r of two.rows) assert.deepEqual([r.team, r.columns, r.perColumn, r.vs], [true, 2, [2, 2], 1]);
  const ffa = await shapes('0');
  assert.ok(ffa.rows.length > 0);
  ffa.rows.forEach((r, i) => {
    const sides = ffa.answer.items[i].teams.length;
    assert.equal(r.team, false);
    assert.equal(r.line, ['p', 'vs', ...Array.from({ length: sides - 1 }, (_, k) => (k ? ['+', 'p'] : ['p'])).flat()].join(' '));
  });
  // The row's second line and its end: map, duration, download count, status and time.
  await page.locator('.filters .mode-pill[data-mode="any"]').click();
  await until('any mode', async () => !('teamSize' in (await lastList(app)).last.q));
  const { answer } = await lastList(app);
  const item = answer.items.find((i) => i.downloads > 0 && i.durationSeconds >= 60);
  const row = page.locator(`.replay-list .replay-row[data-id="${item.id}"]`);
  const m = Math.floor(item.durationSeconds / 60);
  const duration = m >= 60 ? `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}:${String(item.durationSeconds % 60).padStart(2, '0')}`
    : `${m}:${String(item.durationSeconds % 60).padStart(2, '0')}`;
  assert.equal(await text(row.locator('.row-meta > span').first()), `${item.mapName} · ${duration}`);
  assert.equal(await text(row.locator('.dl-count')), item.downloads.toLocaleString('en'));
  assert.equal(await row.locator('.dl-count').getAttribute('title'), tr('downloadsCount', { n: item.downloads.toLocaleString('en') }));
  assert.equal(await text(row.locator('.tag')), tr('status.' + item.status));
});

test('preview and download: the file lands in the replay folder, then shows in the file manager', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await openReplays(app, 'all');
  const { answer } = await lastList(app);
  // A team game with observers or a slot without a profile shows the most.
  const item = answer.items.find((i) => i.teams.flat().some((p) => !p.hash)) || answer.items[1];
  await page.locator(`.replay-list .replay-row[data-id="${item.id}"]`).click();
  const preview = page.locator(`#side .preview[data-id="${item.id}"]`);
  await preview.waitFor();
  assert.equal(await page.locator('.replay-list .replay-row[aria-pressed="true"]').count(), 1);
  assert.deepEqual(await preview.locator('.preview-team h2').allTextContents(),
    [...item.teams.map((_, i) => tr('team', { n: i + 1 })), ...(item.observers.length ? [tr('observers')] : [])]);
  const players = item.teams.flat();
  assert.equal(await preview.locator('.name-link').count(), players.filter((p) => p.hash).length);
  assert.equal(await preview.locator('.name-plain').count(), players.filter((p) => !p.hash).length);
  const linked = players.find((p) => p.hash);
  await preview.locator('.name-link', { hasText: linked.name }).first().click();
  await app.waitForCommand('openSite', (m) => m.path === '/players/' + linked.hash);
  await preview.getByRole('button', { name: tr('onSite') }).click();
  await app.waitForCommand('openSite', (m) => m.path === '/replays?player=' + encodeURIComponent(item.teams[0][0].name));

  const download = preview.getByRole('button', { name: tr('downloadRec') });
  await download.click();
  const sent = await app.waitForCommand('downloadReplay');
  assert.equal(sent.replay, item.id);
  const shown = preview.getByRole('button', { name: tr('showInFolder') });
  await shown.waitFor();
  const toast = (await app.toasts()).find((x) => x.text.startsWith(tr('savedToPlayback', { name: '' })));
  assert.ok(toast && !toast.bad, 'no toast for the saved file');
  const name = toast.text.slice(tr('savedToPlayback', { name: '' }).length);
  const file = join(app.playback, name);
  assert.ok(existsSync(file), `${name} is not in the replay folder`);
  const site = await fetch(`${app.site.url}/replays/${item.id}/download`);
  assert.deepEqual(readFileSync(file), Buffer.from(await site.arrayBuffer()));
  // Downloading it again shows the file instead.
  await shown.click();
  await app.waitForCommand('showFile', (m) => m.name === name);
  await until('the file manager', () => app.desktopActions().includes('show file ' + file));
  assert.equal(app.commands('downloadReplay').length, 1);
});

test('downloads that fail say why and leave the button as it was', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await openReplays(app, 'mine');
  const cases = [
    { name: 'the daily limit', make: () => app.site.control('limits', { downloadsPerDay: 0 }), undo: () => app.site.control('limits', { downloadsPerDay: 20, resetCounters: true }), toast: 'downloadLimit' },
    { name: 'no replay folder', make: () => renameSync(app.playback, app.playback + '.away'), undo: () => renameSync(app.playback + '.away', app.playback), toast: 'folderMissing' },
    { name: 'a site error', make: (id) => app.site.script(`/replays/${id}/download`, [{ status: 500 }]), undo: () => {}, toast: 'error' },
  ];
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      await page.locator('.replay-list .replay-row').nth(i + 1).click();
      const preview = page.locator('#side .preview');
      const id = await page.locator('.replay-list .replay-row').nth(i + 1).getAttribute('data-id');
      await page.locator(`#side .preview[data-id="${id}"]`).waitFor();
      await c.make(id);
      const button = preview.locator('.download');
      await button.click();
      await app.waitToast(tr(c.toast), true);
      assert.equal(await text(button), tr('downloadRec'));
      assert.equal(await button.isEnabled(), true);
      assert.equal(await preview.getByRole('button', { name: tr('showInFolder') }).count(), 0);
      await c.undo();
    });
  }
  // With the causes gone, the same replay downloads.
  await page.locator('#side .preview .download').click();
  await page.locator('#side .preview').getByRole('button', { name: tr('showInFolder') }).waitFor();
});

test('without uploads or without an account: the empty list is asked for once, "mine" needs a sign-in', async (t, open) => {
  await t.test('never seen on the site', async () => {
    const app = await open({ state: 'notonsite' });
    const { page } = app;
    await page.locator('.home:not([aria-busy]) .status-card').waitFor();
    await app.go('replays');
    const empty = page.locator('.replay-list .empty');
    await empty.waitFor();
    assert.equal(await empty.getByText(tr('acct.notOnSite'), { exact: true }).count(), 1);
    assert.equal(await empty.getByText(tr('acct.notOnSiteHow'), { exact: true }).count(), 1);
    // Redraws do not ask again; opening the screen again does, once.
    app.event('state');
    await app.page.setViewportSize({ width: 1180, height: 760 });
    await sleep(900);
    assert.equal((await app.requests('/api/app/replays')).length, 1);
    await app.go('ladder');
    await app.go('replays');
    await until('a second request', async () => (await app.requests('/api/app/replays')).length === 2);
    await sleep(500);
    assert.equal((await app.requests('/api/app/replays')).length, 2);
    await app.close();
  });
  await t.test('signed out', async () => {
    const app = await open({ signedOut: true });
    const { page } = app;
    await app.go('replays');
    await page.locator('.filters').waitFor();
    assert.equal(await page.locator('.scope button[aria-pressed="true"]').getAttribute('data-scope'), 'all');
    await page.locator('.replay-list .replay-row').first().waitFor();
    await page.click('.scope button[data-scope="mine"]');
    await page.locator('#main .hero').getByRole('button', { name: tr('signIn') }).waitFor();
    assert.equal(await page.locator('.replay-list, .filters').count(), 0);
    assert.ok((await app.requests('/api/app/replays')).every((r) => r.q.scope === 'all'));
    await app.close();
  });
});

test('sparse replays: no picture, no played time, no download count, no patch', async (t, open) => {
  const app = await open({ demo: { replays: 'sparse', patch: 'none' } });
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await openReplays(app, 'all');
  const { answer } = await lastList(app);
  assert.equal(await text(page.locator('.page-head .sub')), tr('replays.sub'));
  for (const item of answer.items) {
    const row = page.locator(`.replay-list .replay-row[data-id="${item.id}"]`);
    assert.equal(await row.locator('.map-thumb img').count(), item.mapImage ? 1 : 0, `picture of ${item.id}`);
    assert.equal(await row.locator('.map-thumb .ico').count(), 1, `placeholder of ${item.id}`);
    assert.equal(await row.locator('.dl-count').count(), item.downloads > 0 ? 1 : 0, `downloads of ${item.id}`);
    assert.notEqual(await text(row.locator('.when')), '', `time of ${item.id}`);
  }
  const bare = answer.items.find((i) => !('downloads' in i));
  await page.locator(`.replay-list .replay-row[data-id="${bare.id}"]`).click();
  const meta = page.locator(`#side .preview[data-id="${bare.id}"] p.muted.small`);
  await meta.waitFor();
  assert.ok(!(await text(meta)).includes(tr('downloadsCount', { n: '' }).trim()), 'a download count without downloads');
});

// The date fields read and take dates the way the app's language writes them, whatever language
// the browser was set up in (here always en-US); the site is still sent ISO dates.
const DATE_FIELDS = [
  // language, an empty field's hint, a date as typed, how the field shows it once applied
  ['en', 'mm/dd/yyyy', '11/01/2026', '11/01/2026'],
  ['de', 'TT.MM.JJJJ', '01.11.2026', '01.11.2026'],
  ['ru', 'дд.мм.гггг', '1.11.2026', '01.11.2026'],
  ['ar', 'يوم\u200f/شهر\u200f/سنة', '01/11/2026', '01\u200f/11\u200f/2026'],
];

test('date fields: in the app\'s language, whatever the browser\'s; typed dates reach the site as ISO', async (t, open) => {
  for (const [lang, hint, typed, shown] of DATE_FIELDS) {
    const app = await open({ lang });
    const { page } = app;
    await page.locator('.home:not([aria-busy]) .status-card').waitFor();
    await openReplays(app, 'all');
    const from = page.locator('.filters input[name=from]');
    const to = page.locator('.filters input[name=to]');
    assert.equal(await from.getAttribute('placeholder'), hint, lang);
    assert.equal(await to.getAttribute('placeholder'), hint, lang);
    await from.fill(typed);
    await until(`${lang}: from=2026-11-01 asked`, async () => (await lastList(app)).last.q.from === '2026-11-01');
    await until(`${lang}: the field shows ${shown}`, async () => (await from.inputValue()) === shown);
    // A date typed year first is taken too; one that is not a whole, real date is not sent.
    await to.fill('2026-12-31');
    await until(`${lang}: to=2026-12-31 asked`, async () => (await lastList(app)).last.q.to === '2026-12-31');
    const asked = (await lastList(app)).count;
    for (const bad of ['31.02.2026', '12/2026', '1.1.26']) {
      await to.fill(bad);
      await to.press('Tab');
      assert.equal(await to.getAttribute('aria-invalid'), 'true', `${lang}: ${bad}`);
    }
    await sleep(900);
    assert.equal((await lastList(app)).count, asked, `${lang}: a request for a date that is not one`);
    assert.equal((await lastList(app)).last.q.to, '2026-12-31');
    await app.close();
  }
});
