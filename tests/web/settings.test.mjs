// Settings: language and theme, signing out, the replay folder, starting with the system,
// the problem report and the notices.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { VERSION, browserSuite, sleep, tr, until } from './harness.mjs';

const { test } = await browserSuite();

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, ' ').trim();

async function openSettings(app) {
  await app.page.locator('.home:not([aria-busy]) .status-card, #main .hero').first().waitFor();
  await app.go('settings');
  await app.page.locator('.settings').waitFor();
}

// Texts on the page that are English where the language has words of its own.
async function englishLeft(page, lang) {
  const { I18N } = await page.evaluate(() => ({ I18N: window.I18N }));
  const english = new Set(Object.keys(I18N.en).filter((k) => I18N[lang][k] && I18N[lang][k] !== I18N.en[k]).map((k) => I18N.en[k]));
  const shown = await page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walk.nextNode()) if (walk.currentNode.textContent.trim()) out.push(walk.currentNode.textContent.trim());
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]'))
      for (const a of ['title', 'aria-label', 'placeholder']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
    return out;
  });
  return shown.filter((s) => english.has(s));
}

test('language: one choice redraws everything in it, keeps it, and the next loads ask in it', async (t, open) => {
  const app = await open();
  const { page } = app;
  await openSettings(app);
  // The program's languages, in its order, each by its own name.
  const options = await page.locator('select[name=lang] option').evaluateAll((o) => o.map((e) => [e.value, e.textContent]));
  assert.deepEqual(options.map(([code]) => code).sort(), ['ar', 'be', 'da', 'de', 'en', 'es', 'fr', 'ja', 'kk', 'ko', 'nl', 'pl', 'ru', 'tr', 'uk', 'zh']);
  assert.deepEqual(options.filter(([code]) => ['en', 'de', 'ru'].includes(code)).map(([, name]) => name).sort(), ['Deutsch', 'English', 'Русский']);
  await page.selectOption('select[name=lang]', 'de');
  await until('German', async () => (await page.evaluate(() => document.documentElement.lang)) === 'de');
  assert.deepEqual(app.commands('setLanguage').map((m) => m.lang), ['de']);
  assert.deepEqual(await englishLeft(page, 'de'), []);
  assert.equal(await text(page.locator('.settings h1')), tr('nav.settings', {}, 'de'));
  assert.match(readFileSync(join(app.data, 'config.toml'), 'utf8'), /^language = "de"$/m);
  await app.go('home');
  await page.locator('.home:not([aria-busy]) .status-card').waitFor();
  assert.equal((await app.requests('/api/app/home')).at(-1).q.lang, 'de');
  assert.deepEqual(await englishLeft(page, 'de'), []);

  // Arabic turns the whole window around at once.
  await app.go('settings');
  await page.selectOption('select[name=lang]', 'ar');
  await until('Arabic', async () => (await page.evaluate(() => document.documentElement.dir)) === 'rtl');
  assert.deepEqual(await englishLeft(page, 'ar'), []);
  const rail = await page.locator('#rail').boundingBox();
  assert.ok(rail.x > 1000, `the rail stays on the left: ${rail.x}`);
  // A code the program does not have changes nothing. Added and chosen in one task: a redraw
  // (Home's answer in the new language redraws Settings) would take an added option away.
  await page.evaluate(() => {
    const select = document.querySelector('select[name=lang]');
    const option = document.createElement('option');
    option.value = 'xx';
    select.append(option);
    select.value = 'xx';
    select.dispatchEvent(new Event('input', { bubbles: true }));
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await app.waitForCommand('setLanguage', (m) => m.lang === 'xx');
  await sleep(300);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ar');
});

test('theme: applied at once, kept across a reload', async (t, open) => {
  const app = await open();
  const { page } = app;
  await openSettings(app);
  const themes = await page.locator('.theme-swatch').evaluateAll((s) => s.map((e) => e.dataset.swatch));
  assert.deepEqual(themes, ['default', 'midnight', 'graphite', 'light']);
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor + '|' + getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
  const dark = await background();
  await page.click('.theme-swatch[data-swatch="light"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal((await background()).split('|')[1], '#f4f5fa');
  assert.notEqual(await background(), dark);
  await page.reload();
  await app.waitStarted();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await app.go('settings');
  assert.equal(await page.locator('.theme-swatch[aria-pressed="true"]').getAttribute('data-swatch'), 'light');
});

test('signing out asks first, then shows the sign-in everywhere; a rejected sign-in can still sign out', async (t, open) => {
  const app = await open();
  const { page } = app;
  await openSettings(app);
  const account = page.locator('.settings .group').first();
  await until('the account line', async () => (await text(account.locator('.account-line'))).includes('Kestrel'));
  assert.equal(await text(account.locator('.account-line .muted')), `${tr('viaSteam')} · ${tr('profileLinked')}`);
  const home = await app.site.get('/api/app/home?lang=en');
  await account.getByRole('button', { name: tr('profileOnSite') }).click();
  await app.waitForCommand('openSite', (m) => m.path === '/players/' + home.me.player.hash);

  await account.getByRole('button', { name: tr('signOut') }).click();
  const box = page.locator('#modal .dialog.confirm');
  await box.waitFor();
  assert.equal(await text(box.locator('.confirm-text')), tr('confirmSignOut'));
  await page.keyboard.press('Escape');
  await box.waitFor({ state: 'detached' });
  assert.equal(app.commands('signOut').length, 0);
  await account.getByRole('button', { name: tr('signOut') }).click();
  await box.locator('.btn.danger').click();
  await account.getByRole('button', { name: tr('signIn') }).waitFor();
  assert.equal(app.commands('signOut').length, 1);
  assert.doesNotMatch(readFileSync(join(app.data, 'config.toml'), 'utf8'), /api_token/);
  await app.go('home');
  await page.locator('#main .hero').getByText(tr('signedOut.title'), { exact: true }).waitFor();
  await app.close();

  const rejected = await open({ state: 'rejected', program: { account: 'rejected' } });
  await openSettings(rejected);
  const group = rejected.page.locator('.settings .group').first();
  assert.equal(await group.getByRole('button', { name: tr('signOut') }).count(), 1);
  assert.equal(await text(group.locator('.account-line .strong')), '…');
});

test('the replay folder: the picker, the count, opening it, and a folder that is gone', async (t, open) => {
  const app = await open({ replays: ['a.rec', 'B.REC', 'notes.txt'] });
  const { page } = app;
  await openSettings(app);
  const group = page.locator('.settings .group').nth(1);
  assert.equal(await text(group.locator('.path')), app.playback);
  assert.equal(await group.locator('.path').getAttribute('title'), app.playback);
  assert.equal(await text(group.locator('.path + p')), tr('filesInFolder', { n: 2 }));
  await group.getByRole('button', { name: tr('open') }).click();
  await until('the file manager', () => app.desktopActions().includes('open folder ' + app.playback));

  // Cancelled: nothing changes.
  await group.getByRole('button', { name: tr('change') }).click();
  await until('the picker', () => app.desktopActions().some((a) => a.startsWith('folder picker') && a.endsWith(': cancelled')));
  await sleep(200);
  assert.equal(await text(group.locator('.path')), app.playback);
  // Chosen: the path and the count follow at once.
  const other = join(app.dir, 'Other replays');
  mkdirSync(other);
  for (const name of ['1.rec', '2.rec', '3.rec', 'temp.rec']) writeFileSync(join(other, name), 'x');
  app.pick(other);
  await group.getByRole('button', { name: tr('change') }).click();
  await until('the new folder', async () => (await text(group.locator('.path'))) === other);
  assert.equal(await text(group.locator('.path + p')), tr('filesInFolder', { n: 4 }));
  assert.match(readFileSync(join(app.data, 'config.toml'), 'utf8'), new RegExp(`^playback_dir = "${other}"$`, 'm'));
  await app.close();

  const gone = await open({ noFolder: true });
  await openSettings(gone);
  const missing = gone.page.locator('.settings .group').nth(1);
  assert.equal(await text(missing.locator('.path + p')), tr('folderMissing'));
  await missing.getByRole('button', { name: tr('open') }).click();
  await gone.waitForCommand('openFolder');
  await gone.waitToast(tr('folderMissing'), true);
  assert.ok(!gone.desktopActions().some((a) => a.startsWith('open folder')), 'a missing folder was opened');
});

test('starting with the system: the switch shows what the program did', async (t, open) => {
  const app = await open();
  const { page } = app;
  await openSettings(app);
  const entry = join(app.config, 'autostart', 'TallyhawkUploader.desktop');
  const toggle = page.locator('.switch[role=switch]');
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  await toggle.click();
  await until('on', async () => (await toggle.getAttribute('aria-checked')) === 'true');
  assert.ok(existsSync(entry));
  assert.deepEqual(app.commands('setAutostart').map((m) => m.on), [true]);
  await toggle.click();
  await until('off', async () => (await toggle.getAttribute('aria-checked')) === 'false');
  assert.ok(!existsSync(entry));
  await app.close();

  // The entry cannot be written (a file where its folder should be): the switch stays off.
  const stuck = await open({
    beforeLoad: (a) => writeFileSync(join(a.config, 'autostart'), 'not a folder'),
  });
  await openSettings(stuck);
  const off = stuck.page.locator('.switch[role=switch]');
  await off.click();
  await stuck.waitForCommand('setAutostart', (m) => m.on === true);
  await until('the failure in the log', () => stuck.log().includes('failed to update autostart'));
  await sleep(300);
  assert.equal(await off.getAttribute('aria-checked'), 'false');
});

test('the problem report: not empty, with or without the log, and the hourly limit', async (t, open) => {
  const app = await open();
  const { page } = app;
  await openSettings(app);
  const report = async (message, attach) => {
    await page.locator('.settings').getByRole('button', { name: tr('reportProblem') }).click();
    const dialog = page.locator('#modal .dialog.report');
    await dialog.waitFor();
    await dialog.getByRole('textbox', { name: tr('reportProblem') }).fill(message);
    if (!attach) await dialog.locator('input[type=checkbox]').uncheck();
    await dialog.getByRole('button', { name: tr('report.send') }).click();
    return dialog;
  };
  const blank = await report('   \n ', true);
  await app.waitToast(tr('report.empty'), true);
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
  assert.equal(app.commands('report').length, 0);
  await blank.getByRole('button', { name: tr('cancel') }).click();

  // The log the report would carry can be read first; reading it sends nothing.
  await page.locator('.settings').getByRole('button', { name: tr('reportProblem') }).click();
  const dialog = page.locator('#modal .dialog.report');
  await dialog.locator('summary', { hasText: tr('report.showLog') }).click();
  const shown = dialog.locator('textarea.log-preview');
  await until('the log in the dialog', async () => (await shown.inputValue()).includes('main window page: started'));
  assert.equal(await shown.getAttribute('readonly'), '');
  await dialog.locator('input[type=checkbox]').uncheck();
  assert.equal(await dialog.locator('details').isVisible(), false);
  await dialog.getByRole('button', { name: tr('cancel') }).click();
  assert.equal((await app.requests('/api/app/report')).length, 0);

  await report('  The ladder shows nothing  ', false);
  await app.waitToast(tr('report.sent'), false);
  await report('Second, with the log', true);
  await until('two reports', async () => (await app.requests('/api/app/report')).length === 2);
  const [first, second] = await app.requests('/api/app/report');
  assert.deepEqual(Object.keys(first.f), ['message', 'version']);
  assert.deepEqual(first.f, { message: 'The ladder shows nothing', version: VERSION });
  assert.deepEqual(Object.keys(second.f), ['message', 'version', 'log']);
  assert.match(second.f.log, /main window page: started/);
  assert.deepEqual(app.commands('report').map((m) => m.attachLog), [false, true]);

  await app.site.control('limits', { reportsPerHour: 0 });
  const limited = await report('Third', false);
  await app.waitToast(tr('report.limit'), true);
  assert.equal(await limited.getByRole('button', { name: tr('report.send') }).isEnabled(), true);
  assert.equal(await limited.getByRole('textbox', { name: tr('reportProblem') }).inputValue(), 'Third');
});

test("the version row: the program's terms and the notices the packages carry, readable and closed again", async (t, open) => {
  const app = await open();
  const { page } = app;
  await openSettings(app);
  const button = page.locator('.settings').getByRole('button', { name: tr('notices') });
  await button.click();
  const dialog = page.getByRole('dialog', { name: tr('notices') });
  await dialog.waitFor();
  const notices = readFileSync(new URL('../../packaging/NOTICES.txt', import.meta.url), 'utf8');
  assert.equal(await dialog.locator('.notices-text').textContent(), notices);
  // Long text scrolls inside the dialog, whose button stays on screen.
  const box = await dialog.locator('.notices-text').evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
  assert.ok(box.scroll > box.client, `the text does not scroll: ${JSON.stringify(box)}`);
  const close = dialog.getByRole('button', { name: tr('close') });
  assert.ok(await close.isVisible());
  assert.equal(await close.evaluate((el) => el === document.activeElement), true);
  await app.shot('settings-notices');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await button.evaluate((el) => el === document.activeElement), true, 'focus is back on the button');
  await button.click();
  await close.click();
  await dialog.waitFor({ state: 'detached' });
});
