// The web app's string table (web/i18n.js), loaded the way the page loads it: run as a plain
// script against a window that only has what the table touches.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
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

// The keys the page looks up, read from its source (every module under web/src): every text key in quotes (directly, in a
// choice, or in a table of keys), and the families it builds from data ("nav." + a screen).
const APP_DIR = new URL('../../web/src/', import.meta.url);
const APP_SOURCE = readdirSync(APP_DIR, { recursive: true }).filter((name) => name.endsWith('.js')).sort()
  .map((name) => readFileSync(new URL(name, APP_DIR), 'utf8')).join('\n');
const QUOTED = new Set([...APP_SOURCE.matchAll(/'([A-Za-z][\w.]*)'/g)].map((m) => m[1]));
const FAMILIES = [...new Set([...APP_SOURCE.matchAll(/\bt\(\s*'([a-z]+\.)'\s*\+/g)].map((m) => m[1]))].sort();
// What fills each family: the screens and themes the page defines, the sort orders it offers
// and the replay statuses the site sends.
const FILLS = {
  'nav.': [...APP_SOURCE.matchAll(/^screen\('(\w+)'/gm)].map((m) => m[1]),
  'theme.': [...APP_SOURCE.matchAll(/^ {2}\['(\w+)', '#[0-9a-f]{6}', '#[0-9a-f]{6}'\]/gm)].map((m) => m[1]),
  'sort.': JSON.parse(/\[('\w+'(?:, '\w+')*)\]\.map\(\(s\) => h\('option'[^\n]*'sort\.'/.exec(APP_SOURCE)[1].replace(/'/g, '"').replace(/^/, '[').replace(/$/, ']')),
  'status.': ['RANKED', 'PROCESSING', 'CUSTOM', 'UNREADABLE'],
  'replays.': ['mine', 'all', 'sub'],
};
// Calls that look up a text with a literal key.
const CALLED = [...APP_SOURCE.matchAll(/\bt[nx]?\(\s*'([^']+)'\s*[,)]/g)].map((m) => m[1]);
const PLURAL_CATEGORIES = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);

const ENGLISH_SAMPLES = [
  ['signedOut.text', 'Your games go to tallyhawk.gg by themselves once you sign in with Steam. Your player profile is linked automatically.'],
  ['winsLosses', '{w} · {l}'],
  ['wins.count', { one: '{n} win', other: '{n} wins' }],
  ['status.RANKED', 'On the site'],
  ['welcome', 'Welcome back, {name}'],
  ['watchingLast', 'Watching PLAYBACK · last upload {when}'],
  ['report.attachLog', 'Attach the app’s log - it helps find the cause'],
  ['signIn.steam', 'Signing in with Steam...'],
  ['updating', 'Updating…'],
  ['allReplays', 'All replays →'],
  ['onSite', 'On the site ↗'],
  ['filesInFolder', { one: '{n} .rec file in the folder', other: '{n} .rec files in the folder' }],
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

test('English has every key the page uses and none it does not, with the agreed texts', () => {
  assert.deepEqual(FAMILIES, Object.keys(FILLS).sort(), 'the families of keys the page builds from data');
  for (const key of CALLED) assert.ok(key in I18N.en, `the page asks for ${key}`);
  for (const [family, fills] of Object.entries(FILLS)) {
    assert.ok(fills.length > 1, `what fills ${family} was read from the page`);
    for (const fill of fills) assert.ok(family + fill in I18N.en, `the page builds ${family + fill}`);
  }
  for (const key of Object.keys(I18N.en)) {
    const built = Object.entries(FILLS).some(([family, fills]) => fills.some((fill) => family + fill === key));
    assert.ok(QUOTED.has(key) || built, `${key} is in the table but the page never uses it`);
  }
  for (const [key, text] of ENGLISH_SAMPLES) assert.deepEqual(JSON.parse(JSON.stringify(I18N.en[key])), text, key);
});

test('counted texts take the form of the number in each language', () => {
  const cases = [
    ['en', 'wins.count', 1, '1 win'],
    ['en', 'losses.count', 2, '2 losses'],
    ['en', 'filesInFolder', 1, '1 .rec file in the folder'],
    ['ru', 'inDays', 2, 'через 2 дня'],
    ['ru', 'inDays', 5, 'через 5 дней'],
    ['ru', 'wins.count', 21, '21 победа'],
    ['uk', 'wins.count', 11, '11 перемог'],
    ['be', 'inDays', 3, 'праз 3 дні'],
    ['pl', 'losses.count', 22, '22 przegrane'],
    ['pl', 'losses.count', 25, '25 przegranych'],
    ['de', 'inDays', 2, 'in 2 Tagen'],
    ['ar', 'inDays', 2, 'بعد يومين'],
    ['ar', 'inDays', 3, 'بعد 3 أيام'],
    ['ar', 'inDays', 11, 'بعد 11 يومًا'],
  ];
  for (const [lang, key, n, want] of cases) {
    const forms = I18N[lang][key];
    const text = forms[new Intl.PluralRules(lang).select(n)].split('{n}').join(String(n));
    assert.equal(text, want, `${lang} ${key} ${n}`);
  }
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
        if (typeof en[key] === 'object') {
          // A counted text: a form for each plural category of the language, no other.
          const forms = table[key];
          assert.equal(typeof forms, 'object', `${lang} ${key} counts`);
          const want = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
          for (const form of want) assert.ok(form in forms, `${lang} ${key} has the form ${form}`);
          for (const form of Object.keys(forms)) assert.ok(PLURAL_CATEGORIES.has(form), `${lang} ${key}: ${form} is no plural category`);
          const english = en[key].other;
          for (const [form, text] of Object.entries(forms)) checkText(lang, `${key}.${form}`, text, english);
          continue;
        }
        checkText(lang, key, table[key], en[key]);
      }
    });
  }
});

// One text of a language against its English text. A plural form for one or two may write
// the number as a word ("فوز واحد") and so leave {n} out, never add a placeholder.
function checkText(lang, key, text, english) {
  const where = `${lang} ${key}: ${JSON.stringify(text)}`;
  assert.equal(typeof text, 'string', where);
  assert.notEqual(text.trim(), '', where);
  assert.doesNotMatch(text, /[<>]|&#?\w+;/, `${where} looks like markup`);
  if (/\.(zero|one|two)$/.test(key)) {
    for (const name of placeholders(text)) assert.ok(placeholders(english).includes(name), `${where} placeholder ${name}`);
  } else {
    assert.deepEqual(placeholders(text), placeholders(english), `${where} placeholders`);
  }
  for (const literal of LITERALS) {
    if (english.includes(literal)) assert.ok(text.includes(literal), `${where} keeps ${literal}`);
  }
  for (const [mark, mirrored] of Object.entries(MARKS)) {
    const want = RTL.has(lang) ? mirrored : mark;
    if (english.includes(mark)) assert.ok(text.includes(want), `${where} keeps ${want}`);
  }
  // Texts made only of numbers and marks have nothing to translate.
  if (SCRIPTS[lang] && key !== 'vs' && key !== 'winsLosses') assert.match(text, SCRIPTS[lang], `${where} is translated`);
}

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
