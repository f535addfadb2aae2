// My clan (the leader's roster and its tools) and News with its tournaments tab.

import assert from 'node:assert/strict';
import { browserSuite, sleep, tr, typeBurst, until } from './harness.mjs';

const { test } = await browserSuite();

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, ' ').trim();

async function openMyClan(app) {
  await app.page.locator('.home:not([aria-busy]) .status-card').waitFor();
  await app.go('myclan');
  await app.page.locator('.roster-table tbody tr').first().waitFor();
}

test('my clan: the roster and its filter; adding after a search, removing after confirmation', async (t, open) => {
  const app = await open();
  const { page } = app;
  await openMyClan(app);
  const mine = await app.site.get('/api/app/my-clan');
  const roster = page.locator('.roster-table tbody tr');
  assert.equal(await roster.count(), mine.clan.rows.length);
  assert.equal(await text(page.locator('.clan-header h1')), mine.clan.clan.name);
  // The filter: part of a name, any case, on every keystroke.
  const someone = mine.clan.rows.find((m) => /[a-z]/i.test(m.name));
  const part = someone.name.slice(0, 3).toUpperCase();
  await page.fill('.roster-filter', part);
  const want = mine.clan.rows.filter((m) => m.name.toLowerCase().includes(part.toLowerCase())).map((m) => m.name);
  assert.deepEqual((await roster.locator('bdi.strong').allTextContents()), want);
  await page.fill('.roster-filter', '');
  assert.equal(await roster.count(), mine.clan.rows.length);

  // One character asks nothing; more, once the typing pauses.
  const nick = page.locator('.add-player input[name=nick]');
  await nick.fill('a');
  await sleep(600);
  assert.equal((await app.requests('/api/app/players/search')).length, 0);
  await typeBurst(nick, 'nd');
  await page.locator('.add-player .result').first().waitFor();
  const searches = await app.requests('/api/app/players/search');
  assert.deepEqual(searches.map((r) => r.q), [{ q: 'and' }]);
  const found = await app.site.get('/api/app/players/search?q=and');
  const results = page.locator('.add-player .result');
  assert.equal(await results.count(), Math.min(12, found.length));
  const newcomer = found.find((p, i) => i < 12 && p.clanless);
  const taken = found.find((p, i) => i < 12 && !p.clanless);
  if (taken) assert.equal(await text(results.filter({ hasText: taken.name }).first().locator('.muted')), tr('inClan'));
  await results.filter({ has: page.locator(`bdi:text-is("${newcomer.name}")`) }).getByRole('button', { name: tr('add') }).click();
  await app.waitToast(tr('added', { name: newcomer.name }), false);
  const adds = await app.requests('/api/app/my-clan/members/add');
  assert.deepEqual(adds.map((r) => [r.method, r.f]), [['POST', { player: newcomer.hash }]]);
  await until('the new member in the roster', async () => (await roster.count()) === mine.clan.rows.length + 1);
  assert.equal(await text(page.locator('.roster-log .log-line').first()), `${await text(page.locator('.roster-log .log-line .muted').first())}+${newcomer.name}`);

  // Removing asks first; declining sends nothing.
  const member = mine.clan.rows.find((m) => m.hash);
  await page.selectOption('.remove-member select', member.hash);
  await page.locator('.remove-member').getByRole('button', { name: tr('remove') }).click();
  const box = page.locator('#modal .dialog.confirm');
  await box.waitFor();
  assert.equal(await text(box.locator('.confirm-text')), tr('confirmRemove', { name: member.name }));
  await box.getByRole('button', { name: tr('cancel') }).click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await sleep(300);
  assert.equal((await app.requests('/api/app/my-clan/members/remove')).length, 0);
  await page.selectOption('.remove-member select', member.hash);
  await page.locator('.remove-member').getByRole('button', { name: tr('remove') }).click();
  await box.locator('.btn.danger').click();
  await app.waitToast(tr('removed', { name: member.name }), false);
  assert.deepEqual((await app.requests('/api/app/my-clan/members/remove')).map((r) => r.f), [{ player: member.hash }]);
  await until('the member gone', async () => (await roster.count()) === mine.clan.rows.length);
  assert.ok(!(await page.locator('.remove-member option').evaluateAll((o) => o.map((e) => e.value))).includes(member.hash));
});

test('my clan: the site\'s refusals in the app\'s words, and a failed POST that is not repeated', async (t, open) => {
  const app = await open({ clock: true });
  const { page } = app;
  await openMyClan(app);
  const mine = await app.site.get('/api/app/my-clan');
  const member = mine.clan.rows.find((m) => m.hash);
  const cases = [
    { answer: { status: 409, body: { message: 'clanmanage.error.not_member' } }, toast: 'err.notMember' },
    { answer: { status: 409, body: { message: 'clanmanage.error.already_in_clan' } }, toast: 'err.alreadyInClan' },
    { answer: { status: 404, body: { message: 'account.error.player_not_found' } }, toast: 'err.noPlayer' },
    { answer: { status: 400, body: { message: 'clanmanage.error.something_new' } }, toast: 'error' },
    // A restarting site: a POST is never asked twice, it might have been carried out.
    { answer: { status: 503, body: 'Service Unavailable', contentType: 'text/plain' }, toast: 'error', logged: 'request /api/app/my-clan/members/remove -> 503 - Service Unavailable' },
  ];
  for (const [i, c] of cases.entries()) {
    await app.site.script('/api/app/my-clan/members/remove', [c.answer], 'POST');
    await page.selectOption('.remove-member select', member.hash);
    await page.locator('.remove-member').getByRole('button', { name: tr('remove') }).click();
    await page.locator('#modal .dialog.confirm .btn.danger').click();
    await until(`toast ${i + 1}`, async () => (await app.toasts()).length === i + 1);
    assert.deepEqual((await app.toasts())[i], { text: tr(c.toast), bad: true });
    assert.equal((await app.requests('/api/app/my-clan/members/remove')).length, i + 1, 'the POST was repeated');
    if (c.logged) await app.waitLog(c.logged);
  }
  // Past the wait after which a GET would have been asked again.
  await page.clock.fastForward(6000);
  await sleep(300);
  assert.equal((await app.requests('/api/app/my-clan/members/remove')).length, cases.length);
  // The roster is as it was.
  assert.equal(await page.locator('.roster-table tbody tr').count(), mine.clan.rows.length);
  assert.equal((await app.toasts()).filter((x) => x.text === tr('siteRestarting')).length, 0);
});

test('my clan: members without a rating, a profile or a date; an empty log; only for leaders', async (t, open) => {
  const app = await open({ demo: { clanMembers: 'sparse', clanLog: 'empty' } });
  const { page } = app;
  await openMyClan(app);
  const mine = await app.site.get('/api/app/my-clan');
  const row = (name) => page.locator('.roster-table tbody tr', { has: page.locator(`bdi:text-is("${name}")`) });
  const unrated = mine.clan.rows.find((m) => m.rating == null);
  assert.equal(await text(row(unrated.name).locator('td').nth(2)), tr('no1v1'));
  assert.equal(await text(row(unrated.name).locator('td').nth(4)), '—');
  const undated = mine.clan.rows.find((m) => !m.joinedAt);
  assert.equal(await text(row(undated.name).locator('td').nth(3)), '—');
  const noProfile = mine.clan.rows.find((m) => !('hash' in m));
  assert.ok(noProfile, 'the site sent no member without a profile');
  const choices = await page.locator('.remove-member option').allTextContents();
  assert.ok(!choices.includes(noProfile.name), 'a member without a profile can be chosen for removal');
  assert.equal(choices.length, mine.clan.rows.filter((m) => m.hash).length + 1);
  assert.equal(await text(page.locator('.roster-log')), `${tr('rosterChanges')}—`);
  await page.locator('#side').getByRole('button', { name: tr('compareClans') }).click();
  await page.waitForSelector('body[data-page="clans"]');
  await app.close();

  // Not a leader: no button, and the screen itself goes back to Home.
  const other = await open({ state: 'notlinked' });
  await other.page.locator('.home:not([aria-busy]) .status-card').waitFor();
  assert.equal(await other.page.locator('#rail [data-page="myclan"]').count(), 0);
  await other.page.evaluate(() => tallyhawkApp.go('myclan'));
  await other.page.waitForSelector('body[data-page="home"]');
  assert.equal((await other.requests('/api/app/my-clan')).length, 1);
});

test('news and tournaments: tabs, the links row, lists as the site sends them, failures asked again', async (t, open) => {
  const app = await open();
  const { page } = app;
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  // The links row's "Tournaments" opens News on its tournaments tab.
  await page.locator('#main .links').getByRole('button', { name: tr('link.tournaments') }).click();
  await page.waitForSelector('body[data-page="news"]');
  assert.equal(await page.locator('.tabs button[aria-selected="true"]').getAttribute('data-tab'), 'tournaments');
  const posts = page.locator('.tour-post');
  await posts.first().waitFor();
  const tours = await app.site.get('/api/app/tournaments?lang=en');
  assert.equal(await posts.count(), tours.length);
  const full = tours.findIndex((p) => p.details && p.details.length && p.url && p.discord);
  assert.deepEqual(await posts.nth(full).locator('.details li').allTextContents(), tours[full].details);
  assert.deepEqual((await posts.nth(full).locator('.btn-row button').allTextContents()).map((s) => s.trim()), [tr('open'), 'Discord']);
  await posts.nth(full).getByRole('button', { name: tr('open') }).click();
  await app.waitForCommand('openSite', (m) => m.path === tours[full].url);
  // The side column: the latest three news.
  const news = await app.site.get('/api/mobile/news?lang=en');
  assert.deepEqual(await page.locator('#side .news-card').evaluateAll((c) => c.map((e) => Number(e.dataset.id))), news.slice(0, 3).map((n) => n.id));
  // Both lists were asked for at once, each once, in the page's language.
  assert.deepEqual((await app.requests('/api/mobile/news')).map((r) => r.q), [{ lang: 'en' }]);
  assert.deepEqual((await app.requests('/api/app/tournaments')).map((r) => r.q), [{ lang: 'en' }]);

  await page.click('.tabs button[data-tab="news"]');
  const cards = page.locator('#main .news-card');
  await cards.first().waitFor();
  assert.equal(await cards.count(), news.length);
  const steam = news.findIndex((n) => n.source === 'STEAM');
  const day = new Intl.DateTimeFormat('en', { day: 'numeric', month: 'long', timeZone: 'UTC' }).format(new Date(news[steam].publishedAt));
  assert.equal(await text(cards.nth(steam).locator('.news-meta')), `Steam · ${news[steam].author || news[steam].authorName} · ${day}`);
  await cards.nth(1).click();
  await app.waitForCommand('openSite', (m) => m.path === '/news/' + news[1].id);
  assert.equal(await page.locator('#side .tour-card').count(), 1, 'the next tournament beside the news');
  assert.equal(await page.locator('#main .links').count(), 1);

  // Lists that change on the site, and a failed list: empty until the screen is opened again.
  await app.site.control('demo', { news: 'many', tournaments: 'sparse' });
  await app.site.script('/api/mobile/news', [{ status: 500 }]);
  // A change of language drops both lists (Settings).
  await app.go('settings');
  await page.selectOption('.settings select[name=lang]', 'de');
  await until('German', async () => (await page.evaluate(() => document.documentElement.lang)) === 'de');
  await page.selectOption('.settings select[name=lang]', 'en');
  await until('English', async () => (await page.evaluate(() => document.documentElement.lang)) === 'en');
  await app.go('news');
  await page.locator('#main .empty-card').getByText(tr('emptyList'), { exact: true }).waitFor();
  await app.go('home');
  await app.go('news');
  await cards.first().waitFor();
  assert.equal(await cards.count(), 20, 'at most twenty news');
  await page.click('.tabs button[data-tab="tournaments"]');
  const sparse = await app.site.get('/api/app/tournaments?lang=en');
  await until('the sparse posts', async () => (await posts.count()) === sparse.length);
  const plain = sparse.findIndex((p) => !p.pinned && !p.kicker);
  assert.equal(await text(posts.nth(plain).locator('.post-body .gold')), tr('tournament'));
  assert.equal(await posts.nth(plain).locator('.post-body > p.muted').count(), 0, 'a tagline without one');
  const bare = sparse.findIndex((p) => !p.url && !p.discord);
  assert.equal(await posts.nth(bare).locator('.details, .btn-row').count(), 0);

  await app.site.control('demo', { news: 'none', tournaments: 'none' });
  await app.go('settings');
  await page.selectOption('.settings select[name=lang]', 'de');
  await until('German', async () => (await page.evaluate(() => document.documentElement.lang)) === 'de');
  await app.go('news');
  await page.locator('#main .empty-card').getByText(tr('noTournaments', {}, 'de'), { exact: true }).waitFor();
  await page.click('.tabs button[data-tab="news"]');
  await page.locator('#main .empty-card').getByText(tr('emptyList', {}, 'de'), { exact: true }).waitFor();
  assert.deepEqual((await app.requests('/api/mobile/news')).map((r) => r.q.lang).slice(-1), ['de']);
});
