// The web app's string table (web/i18n.js), loaded the way the page loads it: run as a plain
// script against a window that only has what the table touches.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../web/i18n.js', import.meta.url), 'utf8');

// A window that records listeners and what was posted to the program.
function loadPage({ withIpc = true } = {}) {
  const listeners = [];
  const posted = [];
  const window = {
    addEventListener(type, fn, options) {
      const capture = options === true || Boolean(options && options.capture);
      const once = Boolean(options && typeof options === 'object' && options.once);
      listeners.push({ type, fn, capture, once });
    },
    removeEventListener(type, fn, options) {
      const capture = options === true || Boolean(options && options.capture);
      const at = listeners.findIndex((l) => l.type === type && l.fn === fn && l.capture === capture);
      if (at >= 0) listeners.splice(at, 1);
    },
  };
  if (withIpc) window.ipc = { postMessage: (text) => posted.push(JSON.parse(text)) };
  window.window = window;
  vm.runInContext(SOURCE, vm.createContext(window), { filename: 'i18n.js' });
  const dispatch = (type, event) => {
    for (const l of listeners.filter((x) => x.type === type)) {
      if (l.once) listeners.splice(listeners.indexOf(l), 1);
      l.fn(event);
    }
  };
  return { window, posted, dispatch };
}

const { window: page } = loadPage();
const I18N = page.I18N;
const RACES = page.RACES;

const LANGUAGES = ['en', 'ru', 'uk', 'be', 'kk', 'de', 'fr', 'es', 'pl', 'nl', 'da', 'zh', 'ko', 'ar', 'ja', 'tr'];
const RTL = new Set(['ar']);

// Every key the screens look up; a key missing here would show on screen as the key itself.
const KEYS = `
  nav.home nav.replays nav.ladder nav.clans nav.news nav.myclan nav.settings
  error siteRestarting cancel open change reportProblem report.placeholder report.hint report.attachLog
  report.send report.sent report.empty report.limit
  signedOut.title signedOut.text signedOut.updated signIn signIn.steam signIn.browser signIn.done
  acct.rejected acct.notLinked acct.notOnSite acct.notOnSiteHow acct.paused linkOnSite
  updateAvailable updateNow updating updateFailed storeUpdate
  welcome working recording watching watchingLast openFolder myReplays kpi.mine kpi.site kpi.games24
  recent allReplays noUploads news allNews link.tournaments link.support overallPlace rating place days30
  today winsLosses ladder1v1 noLadder tournament inDays tomorrow startsToday underway prize moreDetails
  ladderNow steamOnline appOnline matches24 yourGames24
  replays.sub replays.mine replays.all patchNote searchPlayer anyMap sort.newest sort.elo sort.downloads
  anyMode dateFrom dateTo resetFilters foundCount emptyList loadMore
  status.RANKED status.PROCESSING status.CUSTOM status.UNREADABLE vs youObserved downloadsCount team
  observers uploaded onSite downloadRec downloading showInFolder savedToPlayback downloadLimit
  ladder.sub allRaces appUsers player race wins losses winRate lastGame openProfile
  clans.title clans.sub members avgElo best top50 ratedCount youLead rated1v1 roster findInClan bestRace
  joined no1v1 addPlayer nickSearch onlyClanless inClan add added removed removeTitle chooseMember remove
  confirmRemove confirmHint clanIcon changeOnSite rosterChanges compareClans
  err.alreadyInClan err.notMember err.noPlayer
  news.title news.tab tournaments.tab latestNews noTournaments pinned dates format
  account viaSteam profileLinked profileOnSite signOut confirmSignOut folder filesInFolder folderMissing
  about fromStore fromSite logs appearance theme theme.default theme.midnight theme.graphite theme.light
  language startup autostart autostartAtLogin autostartHint
  backlog retry loading sortOrder
`.trim().split(/\s+/);

const ENGLISH_SAMPLES = [
  ['signedOut.text', 'Your games go to tallyhawk.gg by themselves once you sign in with Steam. Your player profile is linked automatically.'],
  ['winsLosses', '{w} wins · {l} losses'],
  ['status.RANKED', 'On the site'],
  ['welcome', 'Welcome back, {name}'],
  ['watchingLast', 'Watching PLAYBACK · last upload {when}'],
  ['report.attachLog', 'Attach the app’s log - it helps find the cause'],
  ['signIn.steam', 'Signing in with Steam...'],
  ['updating', 'Updating…'],
  ['allReplays', 'All replays →'],
  ['onSite', 'On the site ↗'],
  ['filesInFolder', '{n} .rec files in the folder'],
  ['downloadLimit', "Today's download limit is used up - try tomorrow"],
  ['theme.default', 'Standard'],
  ['err.noPlayer', 'No such player'],
];

const ENGLISH_RACES = {
  space_marine_race: 'Space Marines',
  chaos_marine_race: 'Chaos',
  ork_race: 'Orks',
  eldar_race: 'Eldar',
  guard_race: 'Imperial Guard',
  tau_race: 'Tau',
  necron_race: 'Necrons',
  sisters_race: 'Sisters of Battle',
  dark_eldar_race: 'Dark Eldar',
};

// Names that stay as they are in every language, because they name something on screen or
// on disk (the folder, the file type, the site, the products).
const LITERALS = ['tallyhawk.gg', 'Steam', 'PLAYBACK', '.rec', 'Microsoft Store', 'Windows', 'Dawn of War'];

// Marks that carry meaning in the layout; right-to-left text mirrors the arrows.
const MARKS = { '→': '←', '↗': '↖', '·': '·', '…': '…' };

// Languages in their own script: a text without a letter of that script was left untranslated.
const SCRIPTS = {
  ru: /\p{Script=Cyrillic}/u,
  uk: /\p{Script=Cyrillic}/u,
  be: /\p{Script=Cyrillic}/u,
  kk: /\p{Script=Cyrillic}/u,
  zh: /\p{Script=Han}/u,
  ja: /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u,
  ko: /\p{Script=Hangul}/u,
  ar: /\p{Script=Arabic}/u,
};

const placeholders = (text) => [...new Set([...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]))].sort();
const sorted = (object) => Object.keys(object).sort();

test('English has every key the screens use, with the agreed texts', () => {
  assert.deepEqual(sorted(I18N.en), [...KEYS].sort());
  for (const [key, text] of ENGLISH_SAMPLES) assert.equal(I18N.en[key], text, key);
});

test('the table covers exactly the sixteen languages', () => {
  assert.deepEqual(sorted(I18N), [...LANGUAGES].sort());
  assert.deepEqual(sorted(RACES), [...LANGUAGES].sort());
});

test('every language', async (t) => {
  const en = I18N.en;
  for (const lang of LANGUAGES) {
    await t.test(lang, () => {
      const table = I18N[lang];
      assert.deepEqual(sorted(table), sorted(en), 'same keys as English');
      for (const key of Object.keys(en)) {
        const text = table[key];
        const where = `${lang} ${key}: ${JSON.stringify(text)}`;
        assert.equal(typeof text, 'string', where);
        assert.notEqual(text.trim(), '', where);
        assert.doesNotMatch(text, /[<>]|&#?\w+;/, `${where} looks like markup`);
        assert.deepEqual(placeholders(text), placeholders(en[key]), `${where} placeholders`);
        for (const literal of LITERALS) {
          if (en[key].includes(literal)) assert.ok(text.includes(literal), `${where} keeps ${literal}`);
        }
        for (const [mark, mirrored] of Object.entries(MARKS)) {
          const want = RTL.has(lang) ? mirrored : mark;
          if (en[key].includes(mark)) assert.ok(text.includes(want), `${where} keeps ${want}`);
        }
        if (SCRIPTS[lang] && key !== 'vs') assert.match(text, SCRIPTS[lang], `${where} is translated`);
      }
    });
  }
});

test('every language names all nine races', () => {
  assert.deepEqual({ ...RACES.en }, ENGLISH_RACES);
  for (const lang of LANGUAGES) {
    assert.deepEqual(sorted(RACES[lang]), sorted(ENGLISH_RACES), lang);
    for (const [slug, name] of Object.entries(RACES[lang])) {
      assert.equal(typeof name, 'string', `${lang} ${slug}`);
      assert.notEqual(name.trim(), '', `${lang} ${slug}`);
    }
  }
});

test('the early error handler reports to the program until the document has loaded', () => {
  const { window, posted, dispatch } = loadPage();
  const log = (text) => ({ id: 0, cmd: 'log', text });

  dispatch('error', { target: window, message: 'SyntaxError: Unexpected token', filename: 'tallyhawk://app/app.js', lineno: 12 });
  dispatch('error', { target: { tagName: 'SCRIPT', src: 'tallyhawk://app/app.js' } });
  dispatch('error', { target: { tagName: 'LINK', href: 'tallyhawk://app/app.css' } });
  // Blocked pictures are expected, not errors.
  dispatch('error', { target: { tagName: 'IMG', src: 'https://example.invalid/a.png' } });
  assert.deepEqual(posted, [
    log('early error: SyntaxError: Unexpected token at tallyhawk://app/app.js:12'),
    log('early error: could not load script at tallyhawk://app/app.js:0'),
    log('early error: could not load link at tallyhawk://app/app.css:0'),
  ]);

  // From here on the main script reports its own errors.
  dispatch('DOMContentLoaded', {});
  dispatch('error', { target: window, message: 'TypeError: x is null', filename: 'tallyhawk://app/app.js', lineno: 40 });
  assert.equal(posted.length, 3);
});

test('the early error handler stays quiet without a channel to the program', () => {
  const { window, dispatch } = loadPage({ withIpc: false });
  assert.doesNotThrow(() => dispatch('error', { target: window, message: 'boom', filename: 'app.js', lineno: 1 }));
});
