'use strict';
// The main window's page. It never reaches the network: every read and write goes to the
// program as a bridge command, and the program answers through window.__reply and pushes
// window.__event. Nothing that comes from the site or the program is parsed as markup: it
// goes on the page as text nodes and attribute values through h and put.
//
// Stable hooks (kept across changes, for the browser tests):
//   body[data-page]                 the screen showing; body.no-side without the side column
//   #rail button[data-page=NAME]    rail buttons (home replays ladder clans news myclan settings),
//                                   aria-current="page" on the current one; #rail .me = the "me" button
//   .status-card[data-problem]      Home's status card: ok | warn | bad; .kpi figures inside
//   .backlog progress               upload backlog progress on Home
//   .replay-row[data-id]            a replay row (Home and Replays); aria-pressed on the selected one
//   .more button                    "Show more" under a list (.replay-list, .ladder-card)
//   .scope button[data-scope]       mine / all switch on Replays
//   .filters                        the filter bar: input[name=player], select[name=map],
//                                   select[name=sort], input[name=minElo|maxElo|from|to],
//                                   .race-pill[data-race], .mode-pill[data-mode] (any 1 2 3 4 0)
//   .preview                        the selected replay's cards in the side column; .download
//   .ladder-table tr[data-hash]     clickable ladder rows; .race-pill[data-race=""] = all races
//   .clan-card[data-index]          clan cards; .clan-card.a / .clan-card.b the compared pair; .duel
//   .roster, .add-player, .remove-member, .roster-log    My clan tools
//   .news-card[data-id], .tour-card, .tour-post         news and tournaments
//   .tabs button[data-tab]          news / tournaments switch
//   .settings .theme-swatch[data-swatch], select[name=lang], .switch[role=switch]
//   #modal .dialog[role=dialog]     confirmation (.confirm) and problem report (.report)
//   #toast (.bad for errors)        one-line message
//   .links                          the links row

const SITE_DEFAULT = 'https://tallyhawk.gg';
const SITE_DOMAIN = 'tallyhawk.gg';
const DISCORD_INVITE = 'https://discord.gg/tallyhawk';

const RACE_LIST = [
  'space_marine_race', 'chaos_marine_race', 'ork_race', 'eldar_race', 'guard_race',
  'tau_race', 'necron_race', 'sisters_race', 'dark_eldar_race',
];
const THEMES = [
  ['default', '#0c0e15', '#6ea8fe'],
  ['midnight', '#05060f', '#4fd1ff'],
  ['graphite', '#1a1a1a', '#d4a054'],
  ['light', '#f4f5fa', '#3d6fd1'],
];
const SIDE_PAGES = new Set(['home', 'replays', 'myclan', 'news']);

function freshFilter() {
  return { player: '', map: '', races: [], minElo: null, maxElo: null, teamSize: null, from: null, to: null, sort: 'newest' };
}

const S = {
  state: { site: SITE_DEFAULT, account: 'signedOut', lang: 'ru', languages: [] },
  lang: 'ru',
  page: 'home',
  home: null,
  homeError: null,
  replays: {
    scope: 'mine', picked: false, filter: null, typed: {}, items: [], page: 0, hasNext: false,
    loaded: false, loading: false, failed: false, sel: 0, maps: [], minElo: null, maxElo: null,
    total: null, patch: null, fill: null, gen: 0,
  },
  ladder: { race: null, rows: [], cursor: null, loading: false, answered: false, fill: null, gen: 0 },
  clans: { race: null, data: null, a: 0, b: 1, loading: false },
  myClan: null,
  news: { tab: 'news', news: null, tournaments: null, newsFailed: false, tournamentsFailed: false },
  ladderStats: null,
  downloaded: {},
  theme: 'default',
  ladderRace: 0,
};

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const firstChars = (text, n) => Array.from(String(text)).slice(0, n).join('');

// ---------------------------------------------------------------------------------------------
// Talking to the program

let seq = 0;
const pending = new Map();

function bridge(cmd, extra) {
  const id = ++seq;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    try {
      window.ipc.postMessage(JSON.stringify(Object.assign({ id, cmd }, extra || {})));
    } catch (e) {
      // No channel to the program: nothing will ever answer, so answer as "no connection".
      pending.delete(id);
      resolve({ status: 0, data: { message: String((e && e.message) || e) } });
    }
  });
}

window.__reply = (id, status, body) => {
  const done = pending.get(id);
  if (!done) return; // a reply meant for an earlier page, or answered already
  pending.delete(id);
  let data = null;
  if (body != null && body !== '') {
    try {
      data = JSON.parse(body);
    } catch (e) {
      data = { message: firstChars(body, 200) };
    }
  }
  done({ status, data });
};

window.__event = (name) => {
  if (name === 'state') onStateEvent();
  else if (name === 'signInBrowser') toast(t('signIn.browser'), false, 12000);
  else if (name === 'signedIn') toast(t('signIn.done'), false, 5000);
};

function log(text) {
  try {
    bridge('log', { text: String(text) });
  } catch (e) {
    // Logging must never break the page.
  }
}

window.addEventListener('error', (e) => {
  log(`error: ${e.message} at ${e.filename}:${e.lineno}`);
});
window.addEventListener('unhandledrejection', (e) => {
  const reason = e.reason;
  log(`rejection: ${(reason && reason.message) || reason}`);
});

// One toast for all requests at once: parallel screens waiting out the same restart say it once.
let lastRestartToast = -Infinity;

async function api(path, form) {
  const method = form ? 'POST' : 'GET';
  const ask = () => bridge('api', { method, path, form: form || null });
  let r = await ask();
  // 502-504 is the site restarting behind its web server. A POST is never repeated: it
  // might have been carried out already.
  for (let retry = 0; method === 'GET' && [502, 503, 504].includes(r.status) && retry < 24; retry++) {
    if (Date.now() - lastRestartToast > 30000) {
      lastRestartToast = Date.now();
      toast(t('siteRestarting'), false, 8000);
    }
    await sleep(5000);
    r = await ask();
  }
  if (r.status !== 200) {
    const message = r.data && typeof r.data === 'object' && r.data.message != null ? String(r.data.message) : '';
    const why = message ? ' - ' + firstChars(message, 120) : '';
    log(`request ${path.split('?')[0]} -> ${r.status === 0 ? 'no connection' : r.status}${why}`);
  }
  return r;
}

const openSite = (path) => bridge('openSite', { path });

// ---------------------------------------------------------------------------------------------
// Building the page

function put(parent, ...children) {
  for (const child of children) {
    if (child == null || child === false) continue;
    if (Array.isArray(child)) put(parent, ...child);
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
  return parent;
}

function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [name, value] of Object.entries(attrs)) {
      if (value == null || value === false) continue;
      if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
      else if (name === 'class') el.className = value;
      else if (name === 'style') el.style.cssText = value; // the CSSOM, which the content policy allows
      else el.setAttribute(name, value === true ? '' : String(value));
    }
  }
  return put(el, children);
}

function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

const SVG = 'http://www.w3.org/2000/svg';

function icon(...paths) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'ico');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  for (const d of paths.flat()) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
  return svg;
}

const ICONS = {
  home: ['M3.5 10.5 12 3.5l8.5 7', 'M5.5 9v11h4.5v-6h4v6h4.5V9'],
  replays: ['M4 5h16a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z', 'M3 9h2.5M3 15h2.5M18.5 9H21M18.5 15H21', 'M10 9.2v5.6l4.6-2.8z'],
  ladder: ['M4 20h16', 'M6.5 16.5v-5', 'M12 16.5V6', 'M17.5 16.5v-8'],
  clans: ['M4 4h3l10 10', 'M4 4v3l10 10', 'M20 4h-3L7 14', 'M20 4v3L10 17', 'M12.5 17.5l-3-3M11.5 12.5l-3 3', 'M6 16l-2 2 2 2 2-2', 'M18 16l2 2-2 2-2-2'],
  news: ['M4 5h12v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z', 'M16 9h4v9a2 2 0 0 1-2 2h-4', 'M7 9h6M7 12.5h6M7 16h4'],
  myclan: ['M3.5 8.5l4.5 3.5L12 5l4 7 4.5-3.5L19 18H5z', 'M5 20.5h14'],
  settings: ['M12 8.8a3.2 3.2 0 1 0 0 6.4 3.2 3.2 0 0 0 0-6.4z', 'M10.3 3.5h3.4l.5 2.4 1.9 1.1 2.3-.8 1.7 2.9-1.8 1.6v2.2l1.8 1.6-1.7 2.9-2.3-.8-1.9 1.1-.5 2.4h-3.4l-.5-2.4-1.9-1.1-2.3.8-1.7-2.9 1.8-1.6v-2.2L3.9 9.1l1.7-2.9 2.3.8 1.9-1.1z'],
  download: ['M12 4v11', 'M7.5 10.5 12 15l4.5-4.5', 'M5 19.5h14'],
  folder: ['M3.5 6.5a1.5 1.5 0 0 1 1.5-1.5h4l2 2h8a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z'],
  map: ['M9 4 3.5 6v14L9 18l6 2 5.5-2V4L15 6z', 'M9 4v14M15 6v14'],
};

// Only the site's own pictures and https addresses; anything else (http, "//host") is dropped.
function img(address) {
  if (!address) return null;
  const a = String(address);
  if (a.startsWith('/') && !a.startsWith('//')) return S.state.site + a;
  if (a.startsWith('https://')) return a;
  return null;
}

function imgEl(address, cls, alt) {
  const src = img(address);
  if (!src) return null;
  const el = h('img', { src, class: cls, alt: alt || '', loading: 'lazy', decoding: 'async' });
  // A blocked or missing picture keeps its place, invisible, so nothing jumps.
  el.addEventListener('error', () => el.classList.add('broken'));
  return el;
}

const raceIcon = (slug) => (slug ? imgEl('/img/races/' + slug + '.png', 'race', '') : null);

const spinner = () => h('div', { class: 'spinner', role: 'status', 'aria-label': t('loading') }, h('span'));

// Letters to stand in for a picture that is missing or blocked.
function initials(name, n) {
  // The Arabic article would give every race the same two letters.
  const words = String(name || '').trim().split(/\s+/).filter(Boolean).map((w) => (w.length > 3 && w.startsWith('ال') ? w.slice(2) : w));
  if (!words.length) return '?';
  if (words.length === 1 || n === 1) return Array.from(words[0]).slice(0, n || 1).join('').toUpperCase();
  return words.slice(0, 2).map((w) => Array.from(w)[0]).join('').toUpperCase();
}

// A round avatar: the picture over the initial, so a blocked picture still shows someone.
function avatar(address, name, cls) {
  return h('span', { class: 'avatar ' + (cls || ''), 'aria-hidden': 'true' }, h('span', { class: 'initial' }, initials(name, 1)), imgEl(address, 'pic', ''));
}

// A race picture over the race's initials, for pickers that have no other text.
// A race pill shows the race's initials (under its icon): its name says the race and holds
// what is shown, so that a player who speaks what they see is understood.
const raceLabel = (slug) => `${raceName(slug)}, ${initials(raceName(slug), 2)}`;

function raceBadge(slug) {
  return h('span', { class: 'race-slot', 'aria-hidden': 'true' }, h('span', { class: 'abbr' }, initials(raceName(slug), 2)), raceIcon(slug));
}

function mapThumb(address, name, cls) {
  return h('span', { class: 'map-thumb ' + (cls || ''), 'aria-hidden': 'true' }, icon(ICONS.map), imgEl(address, 'pic', name || ''));
}

// Text cut with an ellipsis (a 32-character name, a long map name or clan tag) shows its whole
// self as a tooltip. Checked after every change of the page and every resize, in one frame.
let cutFrame = 0;
function markCut() {
  cutFrame = 0;
  for (const el of document.querySelectorAll('#rail *, #main *, #side *')) {
    if (el.namespaceURI !== document.documentElement.namespaceURI) continue;
    const mine = el.dataset.cutTip !== undefined;
    if (el.title && !mine) continue;
    const cut = getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1;
    if (cut) {
      el.title = el.textContent.replace(/\s+/g, ' ').trim();
      el.dataset.cutTip = '';
    } else if (mine) {
      el.removeAttribute('title');
      delete el.dataset.cutTip;
    }
  }
}
const markCutSoon = () => {
  if (!cutFrame) cutFrame = requestAnimationFrame(markCut);
};
new MutationObserver(markCutSoon).observe(document.documentElement, { childList: true, subtree: true });
window.addEventListener('resize', markCutSoon);

// ---------------------------------------------------------------------------------------------
// Translation and formatting

// A text of the table; a plural text (an object of plural forms) reads in its "other" form here.
function t(key, args) {
  const tables = window.I18N || {};
  const en = tables.en || {};
  const table = tables[S.lang] || en;
  let text = table[key];
  if (text && typeof text === 'object') text = text.other;
  if (!text) text = en[key];
  if (text && typeof text === 'object') text = text.other;
  if (!text) text = key;
  return fill(text, args);
}

function fill(text, args) {
  if (!args) return text;
  // One pass: a value that itself reads like a placeholder is not replaced again.
  return text.replace(/\{(\w+)\}/g, (all, name) => (Object.prototype.hasOwnProperty.call(args, name) ? String(args[name]) : all));
}

// A text with pieces that are not plain text: each placeholder whose value is an element (a
// nickname isolated in its own direction) is put as that element, in the text's order.
function tx(key, args) {
  const text = t(key);
  const parts = [];
  let at = 0;
  text.replace(/\{(\w+)\}/g, (all, name, offset) => {
    if (!Object.prototype.hasOwnProperty.call(args, name)) return all;
    parts.push(text.slice(at, offset), args[name]);
    at = offset + all.length;
    return all;
  });
  parts.push(text.slice(at));
  return parts.filter((x) => x !== '');
}

// Text from the site, isolated from the page's direction: an English title or a "$500" inside
// Arabic keeps its own order, and Arabic inside English keeps its own.
const bidi = (text, attrs) => h('bdi', attrs || null, text == null ? '' : String(text));

// A text that counts: the form the language uses for n ("1 win", "2 wins"; Russian and Polish
// have three forms, Arabic six), with {n} written as the language writes numbers. A form the
// table lacks falls back to "other", a language without the text to English.
function tn(key, n, args) {
  const tables = window.I18N || {};
  const pick = (lang) => {
    const forms = (tables[lang] || {})[key];
    if (!forms) return '';
    if (typeof forms !== 'object') return forms;
    let form = 'other';
    try {
      form = new Intl.PluralRules(formatLocale(Intl.PluralRules, lang)).select(Number(n));
    } catch (e) {
      // "other" then
    }
    return forms[form] || forms.other || '';
  };
  const text = pick(S.lang) || pick('en') || key;
  return fill(text, { ...(args || {}), n: fmtNum(n) });
}

function raceName(slug) {
  if (!slug) return '';
  const races = window.RACES || {};
  const own = races[S.lang] || races.en || {};
  return own[slug] || (races.en || {})[slug] || slug;
}

// Languages an engine may lack the data for (WebView builds carry a trimmed ICU): they are
// written in a close language's forms that read right to their speakers, never in English.
const LOCALE_FALLBACK = { be: 'ru', kk: 'ru' };
const PROBE_DAY = new Date(2020, 11, 14, 16, 5);
// What a usable locale writes differently from English. An engine can claim a locale and still
// miss its data: Kazakh then comes out as "M12 14" and "-5 d".
const PROBES = new Map([
  [Intl.DateTimeFormat, (tag) => new Intl.DateTimeFormat(tag, { month: 'long' }).format(PROBE_DAY)],
  [Intl.RelativeTimeFormat, (tag) => new Intl.RelativeTimeFormat(tag, { numeric: 'auto' }).format(-5, 'day')],
]);
const localeChoice = new Map();

function usableLocale(kind, tag) {
  try {
    if (!kind.supportedLocalesOf([tag]).length) return false;
    const probe = PROBES.get(kind);
    if (!probe || tag === 'en') return true;
    const own = probe(tag);
    return own !== probe('en') && !/\bM\d|^[-+]?\d+ \S$/.test(own);
  } catch (e) {
    return false;
  }
}

// The locale tag to format with for one kind of Intl formatter in a language.
function formatLocale(kind, lang) {
  const key = lang + ':' + (kind && kind.name);
  if (!localeChoice.has(key)) {
    let tag = lang;
    if (!usableLocale(kind, lang) && LOCALE_FALLBACK[lang] && usableLocale(kind, LOCALE_FALLBACK[lang])) tag = LOCALE_FALLBACK[lang];
    localeChoice.set(key, tag);
  }
  const tag = localeChoice.get(key);
  // Arabic keeps Western digits, as ratings and places are written on the site.
  return tag === 'ar' && kind !== Intl.PluralRules ? 'ar-u-nu-latn' : tag;
}

const locale = (kind) => formatLocale(kind, S.lang);

function fmtNum(n) {
  if (n == null) return '—';
  try {
    return new Intl.NumberFormat(locale(Intl.NumberFormat)).format(n);
  } catch (e) {
    return String(n);
  }
}

function fmtDuration(seconds) {
  if (seconds == null || seconds === '' || isNaN(seconds)) return '';
  const total = Math.max(0, Math.floor(Number(seconds)));
  const m = Math.floor(total / 60);
  const s = String(total % 60).padStart(2, '0');
  if (m >= 60) return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}:${s}`;
  return `${m}:${s}`;
}

function parseTime(iso) {
  if (!iso) return null;
  const d = new Date(iso);
  return isNaN(d.getTime()) ? null : d;
}

function fmtWhen(iso) {
  const d = parseTime(iso);
  if (!d) return '';
  const opts = { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };
  if (d.getFullYear() !== new Date().getFullYear()) opts.year = 'numeric';
  try {
    return new Intl.DateTimeFormat(locale(Intl.DateTimeFormat), opts).format(d);
  } catch (e) {
    return d.toISOString();
  }
}

function fmtDate(iso) {
  const d = parseTime(iso);
  if (!d) return '';
  try {
    return new Intl.DateTimeFormat(locale(Intl.DateTimeFormat), { day: 'numeric', month: 'long' }).format(d);
  } catch (e) {
    return d.toISOString().slice(0, 10);
  }
}

const AGO_UNITS = [['year', 31536000], ['month', 2592000], ['week', 604800], ['day', 86400], ['hour', 3600], ['minute', 60]];

function fmtAgo(iso) {
  const d = parseTime(iso);
  if (!d) return '—';
  const s = (d.getTime() - Date.now()) / 1000;
  let unit = 'minute';
  let value = 0;
  for (const [name, length] of AGO_UNITS) {
    if (Math.abs(s) >= length) {
      unit = name;
      value = Math.round(s / length);
      break;
    }
  }
  try {
    return new Intl.RelativeTimeFormat(locale(Intl.RelativeTimeFormat), { numeric: 'auto' }).format(value, unit);
  } catch (e) {
    return `${value} ${unit}`;
  }
}

// ---------------------------------------------------------------------------------------------
// Toasts and dialogs

let toastTimer = 0;

function toast(text, bad, ms) {
  const el = $('toast');
  clear(el);
  put(el, text);
  el.className = bad ? 'bad' : '';
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
  }, ms || (bad ? 6000 : 4500));
}

let dialog = null; // { close, returnTo }

// Shows content in the dialog layer. Escape and the caller's own buttons close it; focus
// moves into the dialog and back to where it was when it closes.
function openDialog(box, onEscape) {
  if (dialog) dialog.close();
  const modal = $('modal');
  const returnTo = document.activeElement;
  clear(modal);
  put(modal, box);
  modal.hidden = false;
  // The page behind is out of reach while the dialog is open, for the keyboard and for
  // assistive technology alike.
  for (const id of ['rail', 'main', 'side']) $(id).inert = true;
  const keys = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onEscape();
    } else if (e.key === 'Tab') {
      // Keep Tab inside the dialog while it is open.
      const stops = [...box.querySelectorAll('button, textarea, input, select, [tabindex]')].filter((x) => !x.disabled && x.tabIndex >= 0);
      if (!stops.length) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };
  document.addEventListener('keydown', keys, true);
  const close = () => {
    if (!dialog || dialog.box !== box) return;
    document.removeEventListener('keydown', keys, true);
    dialog = null;
    clear(modal);
    modal.hidden = true;
    for (const id of ['rail', 'main', 'side']) $(id).inert = false;
    if (returnTo && returnTo.isConnected && returnTo.focus) returnTo.focus();
  };
  dialog = { box, close };
  return close;
}

function confirmBox(text, label) {
  return new Promise((resolve) => {
    let close = null;
    const answer = (yes) => {
      close();
      resolve(yes);
    };
    const cancel = h('button', { type: 'button', class: 'btn', onclick: () => answer(false) }, t('cancel'));
    const box = h('div', { class: 'dialog confirm', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': 'confirm-text' },
      h('p', { id: 'confirm-text', class: 'confirm-text' }, text),
      h('div', { class: 'dialog-buttons' }, cancel, h('button', { type: 'button', class: 'btn danger', onclick: () => answer(true) }, label)));
    close = openDialog(box, () => answer(false));
    cancel.focus();
  });
}

function reportProblem() {
  let close = null;
  const text = h('textarea', { class: 'selectable', rows: 6, maxlength: 2000, placeholder: t('report.placeholder'), 'aria-label': t('reportProblem') });
  const attach = h('input', { type: 'checkbox', checked: true });
  // The log holds local paths and names: the player can read what goes before it goes.
  const preview = h('textarea', { class: 'selectable log-preview', rows: 8, readonly: true, 'aria-label': t('report.showLog') });
  const details = h('details', { class: 'log-preview-box' }, h('summary', null, t('report.showLog')), preview);
  details.addEventListener('toggle', async () => {
    if (!details.open) return;
    const r = await bridge('reportPreview');
    preview.value = r.status === 200 && r.data && typeof r.data.log === 'string' ? r.data.log : t('error');
  });
  attach.addEventListener('change', () => { details.hidden = !attach.checked; });
  const send = h('button', { type: 'button', class: 'btn primary' }, t('report.send'));
  send.addEventListener('click', async () => {
    const message = text.value.trim();
    if (!message) {
      text.focus();
      toast(t('report.empty'), true);
      return;
    }
    send.disabled = true;
    const r = await bridge('report', { message, attachLog: attach.checked });
    if (r.status === 200) {
      close();
      toast(t('report.sent'));
    } else {
      send.disabled = false;
      toast(t(r.status === 429 ? 'report.limit' : 'error'), true);
    }
  });
  const box = h('div', { class: 'dialog report', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'report-title' },
    h('h2', { id: 'report-title' }, t('reportProblem')),
    h('p', { class: 'muted' }, t('report.hint')),
    text,
    h('label', { class: 'check' }, attach, h('span', null, t('report.attachLog'))),
    details,
    h('div', { class: 'dialog-buttons' }, h('button', { type: 'button', class: 'btn', onclick: () => close() }, t('cancel')), send));
  close = openDialog(box, () => close());
  text.focus();
}

function signIn() {
  bridge('signIn');
  toast(t('signIn.steam'), false, 15000);
}

// ---------------------------------------------------------------------------------------------
// State

function applyLang() {
  document.documentElement.lang = S.lang;
  document.documentElement.dir = S.lang === 'ar' ? 'rtl' : 'ltr';
}

function resetReplayList() {
  const R = S.replays;
  R.items = [];
  R.loaded = false;
  R.loading = false;
  R.failed = false;
  R.page = 0;
  R.hasNext = false;
  R.gen++;
}

function dropLanguageData() {
  S.home = null;
  S.news.news = null;
  S.news.tournaments = null;
  S.news.newsFailed = false;
  S.news.tournamentsFailed = false;
}

// Takes a snapshot the program sent; tells what changed that the screens care about.
function takeState(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return {};
  const before = S.state;
  S.state = snapshot;
  if (typeof snapshot.lang === 'string' && snapshot.lang) S.lang = snapshot.lang;
  applyLang();
  return { account: before.account !== snapshot.account, lang: before.lang !== snapshot.lang };
}

async function loadState() {
  const r = await bridge('state');
  if (r.status === 200 && r.data) return takeState(r.data);
  return {};
}

// What of the snapshot Home shows besides the account (Home's own data is compared separately).
const homeFacts = (s) => JSON.stringify([s.gameRecording, s.backlog, s.update, s.store, s.storeUpdate, s.storeInstalling, s.systemPackage, s.version, s.replayCount == null]);

let stateTimer = 0;

// Events come in bursts (an upload landed, the token changed, an update arrived): one reload
// once they have been quiet for 400 ms.
function onStateEvent() {
  clearTimeout(stateTimer);
  stateTimer = setTimeout(reactToState, 400);
}

async function reactToState() {
  const account = S.state.account;
  const facts = homeFacts(S.state);
  const changed = await loadState();
  if (S.state.account !== account) {
    S.home = null;
    S.homeError = null;
    S.news.news = null;
    S.news.tournaments = null;
    S.news.newsFailed = false;
    S.news.tournamentsFailed = false;
    S.myClan = null; // another account may lead another clan, or none
    resetReplayList();
    if (S.state.account !== 'signedOut') S.replays.scope = 'mine';
    S.replays.picked = false;
    render();
    return;
  }
  if (changed.lang) {
    // Changed in the program's own settings window: everything is redrawn in the new language.
    dropLanguageData();
    render();
    return;
  }
  renderRail();
  if (S.homeError === 401) {
    // The token may have been replaced while the account stayed "connected": ask again.
    S.homeError = null;
    S.home = null;
    if (S.page === 'home') render();
    return;
  }
  if (S.page === 'settings') render();
  else if (S.page === 'home') {
    // The status card follows the program (recording, backlog, updates) even when the site's
    // answer stays the same.
    if (homeFacts(S.state) !== facts) render();
    refreshHome();
  }
}

// ---------------------------------------------------------------------------------------------
// Home's data

let homeLoad = null;
let homeRefreshing = false;

function ensureHome() {
  if (S.state.account === 'signedOut') {
    S.home = null;
    return Promise.resolve();
  }
  if (S.home) return Promise.resolve();
  // Callers that ask while a load is running share it.
  if (!homeLoad) {
    const account = S.state.account;
    homeLoad = api('/api/app/home?lang=' + encodeURIComponent(S.lang)).then((r) => {
      homeLoad = null;
      if (S.state.account !== account && S.state.account === 'signedOut') return;
      if (r.status === 200 && r.data && typeof r.data === 'object') {
        S.home = r.data;
        S.homeError = null;
      } else {
        S.homeError = r.status === 0 ? -1 : r.status;
      }
    });
  }
  return homeLoad;
}

async function refreshHome() {
  if (homeRefreshing || S.state.account === 'signedOut') return;
  homeRefreshing = true;
  try {
    const r = await api('/api/app/home?lang=' + encodeURIComponent(S.lang));
    if (r.status === 200 && r.data && typeof r.data === 'object' && S.state.account !== 'signedOut') {
      if (JSON.stringify(r.data) !== JSON.stringify(S.home)) {
        S.home = r.data;
        S.homeError = null;
        if (S.page === 'home') render();
      }
    }
  } finally {
    homeRefreshing = false;
  }
}

const me = () => (S.home && S.home.me) || null;
const notOnSite = () => {
  const m = me();
  return !!m && !m.player && m.linkProblem === 'notOnSite';
};

// ---------------------------------------------------------------------------------------------
// Navigation and drawing

function go(page) {
  if (page !== S.page) log('screen: ' + page);
  if (page === 'news') {
    if (S.news.newsFailed) {
      S.news.news = null;
      S.news.newsFailed = false;
    }
    if (S.news.tournamentsFailed) {
      S.news.tournaments = null;
      S.news.tournamentsFailed = false;
    }
  }
  if (page === 'home' && S.homeError !== 401) S.homeError = null;
  if (page === 'replays') {
    const R = S.replays;
    // The first upload may have landed since the list came back empty.
    if (!R.items.length && !R.loading) {
      R.loaded = false;
      R.failed = false;
    }
  }
  S.page = page;
  render();
}

function renderRail() {
  const rail = $('rail');
  const focused = document.activeElement && rail.contains(document.activeElement) ? document.activeElement.dataset.page : null;
  clear(rail);
  rail.setAttribute('aria-label', 'Tallyhawk');
  const button = (page, extra) =>
    h('button', {
      type: 'button',
      class: 'rail-btn ' + (extra || ''),
      'data-page': page,
      'aria-current': S.page === page ? 'page' : null,
      title: t('nav.' + page),
      onclick: () => go(page),
    }, icon(ICONS[page]), h('span', { class: 'label' }, t('nav.' + page)));
  const m = me();
  const name = (m && m.displayName) || '';
  const letter = name.trim() ? Array.from(name.trim())[0].toUpperCase() : '?';
  const connected = S.state.account === 'connected';
  put(rail,
    h('img', { class: 'logo', src: '/logo.svg', alt: 'Tallyhawk' }),
    ['home', 'replays', 'ladder', 'clans', 'news'].map((p) => button(p)),
    m && m.clanLeader ? [h('hr', { class: 'sep' }), button('myclan', 'leader')] : null,
    h('div', { class: 'gap' }),
    button('settings'),
    h('button', {
      type: 'button',
      class: 'me' + (S.page === 'settings' ? ' current' : ''),
      'data-page': 'me',
      title: name || null,
      'aria-label': name ? `${t('account')}: ${name}` : t('account'),
      onclick: () => go('settings'),
    },
    h('span', { class: 'initial' }, letter),
    imgEl(m && m.avatar, 'pic', ''),
    h('span', { class: 'dot ' + (connected ? 'on' : 'off') })));
  fitRailLabels(rail);
  if (focused) {
    const again = rail.querySelector(`[data-page="${focused}"]`);
    if (again) again.focus();
  }
}

// A label wraps to two lines between words; a single word longer than the rail is wide
// ("Einstellungen", "Налаштування") is set a little smaller until it fits, never cut.
function fitRailLabels(rail) {
  for (const label of rail.querySelectorAll('.rail-btn .label')) {
    let size = 10.5;
    while (size > 8 && (label.scrollWidth > label.clientWidth + 0.5 || label.scrollHeight > label.clientHeight + 0.5)) {
      size -= 0.5;
      label.style.fontSize = size + 'px';
    }
  }
}

const PAGES = {};

function render() {
  renderRail();
  const main = $('main');
  const side = $('side');
  const page = PAGES[S.page] ? S.page : 'home';
  const same = render.last === page;
  const top = same ? main.scrollTop : 0;
  const sideTop = same ? side.scrollTop : 0;
  // Keyboard users keep their place across a redraw: the focused control is found again by key.
  const active = document.activeElement;
  const key = active && (main.contains(active) || side.contains(active)) ? active.getAttribute('data-key') : null;
  let caret = null;
  if (key && typeof active.selectionStart === 'number') {
    try {
      caret = [active.selectionStart, active.selectionEnd];
    } catch (e) {
      caret = null;
    }
  }
  clear(main);
  clear(side);
  document.body.classList.toggle('no-side', !SIDE_PAGES.has(page));
  document.body.dataset.page = page;
  main.classList.toggle('fixed', page === 'home');
  PAGES[page](main, side);
  if (page === 'home') fitHome(main);
  main.scrollTop = top;
  side.scrollTop = sideTop;
  render.last = page;
  if (key) {
    const again = document.querySelector(`[data-key="${CSS.escape(key)}"]`);
    if (again) {
      again.focus({ preventScroll: true });
      if (caret && again.setSelectionRange) {
        try {
          again.setSelectionRange(caret[0], caret[1]);
        } catch (e) {
          // Not every input type has a caret.
        }
      }
    }
  }
}

let resizeTimer = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    if (S.page === 'home') render();
  }, 150);
});

function setTheme(id) {
  S.theme = id;
  document.documentElement.dataset.theme = id;
  try {
    localStorage.setItem('theme', id);
  } catch (e) {
    // The choice is not kept; the theme still applies to this window.
  }
  render();
}

// ---------------------------------------------------------------------------------------------
// Shared pieces

const heading = (title, sub, extra) =>
  h('header', { class: 'page-head' }, h('div', null, h('h1', null, title), sub ? h('p', { class: 'sub' }, sub) : null), extra || null);

const card = (cls, ...children) => h('section', { class: 'card ' + (cls || '') }, children);

function btn(label, onclick, cls, attrs) {
  return h('button', Object.assign({ type: 'button', class: 'btn ' + (cls || ''), onclick }, attrs || {}), label);
}

function signedOutCard() {
  return card('hero',
    h('img', { class: 'hero-logo', src: '/logo.svg', alt: '' }),
    h('h2', null, t('signedOut.title')),
    S.state.signedOutByUpdate ? h('p', { class: 'strong' }, t('signedOut.updated')) : null,
    h('p', { class: 'muted' }, t('signedOut.text')),
    btn(t('signIn'), signIn, 'primary big'));
}

function rejectedCard() {
  return card('hero',
    h('img', { class: 'hero-logo', src: '/logo.svg', alt: '' }),
    h('h2', null, t('acct.rejected')),
    h('p', { class: 'muted' }, t('signedOut.text')),
    btn(t('signIn'), signIn, 'primary big'));
}

function homeErrorCard() {
  return card('hero',
    h('img', { class: 'hero-logo', src: '/logo.svg', alt: '' }),
    h('p', null, t('error')),
    btn('↻', () => {
      S.homeError = null;
      render();
    }, 'primary big retry', { 'aria-label': t('retry'), title: t('retry') }));
}

function accountProblem() {
  const account = S.state.account;
  if (account === 'rejected') return { cls: 'bad', title: t('acct.rejected'), action: [t('signIn'), signIn] };
  if ((account === 'notLinked' || account === 'connected') && notOnSite()) {
    return { cls: 'warn', title: t('acct.notOnSite'), detail: t('acct.notOnSiteHow') };
  }
  if (account === 'notLinked') {
    return { cls: 'warn', title: t('acct.notLinked'), action: [t('linkOnSite'), () => openSite('/account#linked-player')] };
  }
  if (account === 'paused') return { cls: 'warn', title: t('acct.paused') };
  return null;
}

// Nothing uploads from a replay folder that is not there (a Steam library that was not found, a
// drive that is gone): said before anything about the account, with the way out.
function folderProblem() {
  if (S.state.replayCount != null) return null;
  return { cls: 'bad', title: t('folderGone'), detail: t('folderGone.how'), action: [t('chooseFolder'), chooseFolder] };
}

async function chooseFolder() {
  const r = await bridge('pickFolder');
  if (r.status === 200 && r.data) takeState(r.data);
  render();
}

// A folder that cannot be opened says so rather than doing nothing.
async function openFolder() {
  const r = await bridge('openFolder');
  if (r.status === 200) return;
  toast(t('folderMissing'), true);
  await loadState();
  render();
}

function linksBlock() {
  return h('nav', { class: 'links', 'aria-label': t('link.support') },
    btn(SITE_DOMAIN, () => openSite('/'), 'link'),
    btn('Discord', () => openSite(DISCORD_INVITE), 'link'),
    btn(t('link.tournaments'), () => {
      S.news.tab = 'tournaments';
      go('news');
    }, 'link'),
    btn(t('reportProblem'), reportProblem, 'link report-link'),
    btn('♥ ' + t('link.support'), () => openSite('/support'), 'link support'));
}

function updateButton() {
  const b = btn(t('updateNow'), async () => {
    b.disabled = true;
    b.textContent = t('updating');
    const r = await bridge('installUpdate');
    if (r.status === 200) return; // the new build takes over and closes this window
    toast(t('updateFailed'), true, 9000);
    openSite('/account');
    b.disabled = false;
    b.textContent = t('updateNow');
  }, 'primary update-btn');
  return b;
}

function storeUpdateButton() {
  if (S.state.storeInstalling) return btn(t('updating'), null, 'primary update-btn', { disabled: true });
  return btn(t('updateNow'), () => bridge('storeInstall'), 'primary update-btn');
}

function updateCard() {
  const s = S.state;
  if (s.store) {
    if (!s.storeUpdate) return null;
    return card('update-card', h('span', { class: 'update-text' }, t('storeUpdate')), storeUpdateButton());
  }
  if (s.update == null) return null;
  // A copy the system's package manager installed is updated by it, never by this program.
  if (s.systemPackage) return card('update-card', h('span', { class: 'update-text' }, t('updateBySystem', { v: s.update })));
  return card('update-card', h('span', { class: 'update-text' }, t('updateAvailable', { v: s.update })), updateButton());
}

// ---------------------------------------------------------------------------------------------
// Home

PAGES.home = (main, side) => {
  const account = S.state.account;
  const wrap = h('div', { class: 'home' });
  put(main, wrap);
  if (account === 'signedOut') {
    put(wrap, signedOutCard(), linksBlock());
    return;
  }
  if (account === 'rejected' || S.homeError === 401) {
    put(wrap, rejectedCard(), linksBlock());
    return;
  }
  if (!S.home && S.homeError) {
    put(wrap, homeErrorCard(), linksBlock());
    return;
  }
  if (!S.home) {
    put(wrap, h('div', { class: 'fill-center' }, spinner()));
    ensureHome().then(() => {
      if (S.page === 'home') render();
    });
    return;
  }
  const home = S.home;
  const m = home.me || {};
  const player = m.player || null;
  const recent = Array.isArray(home.recent) ? home.recent : [];
  const news = Array.isArray(home.news) ? home.news : [];

  put(wrap,
    h('header', { class: 'page-head home-head' },
      h('h1', { class: 'welcome', title: t('welcome', { name: (player && player.name) || m.displayName || '' }) },
        tx('welcome', { name: bidi((player && player.name) || m.displayName || '') })),
      h('span', { class: 'version', dir: 'ltr' }, 'v' + (S.state.version || ''))),
    updateCard(),
    statusCard(recent),
    h('section', { class: 'home-recent' },
      h('div', { class: 'section-head' }, h('h2', null, t('recent')), btn(t('allReplays'), () => go('replays'), 'link small')),
      recent.length
        ? card('replay-list recent-card', recent.map((r) => replayRow(r, {
          onclick: () => {
            S.replays.sel = r.id;
            go('replays');
          },
        })))
        : card('empty-card', h('p', { class: 'muted' }, t('noUploads')))),
    news.length
      ? h('section', { class: 'home-news' },
        h('div', { class: 'section-head' }, h('h2', null, t('news')), btn(t('allNews'), () => go('news'), 'link small')),
        h('div', { class: 'news-grid' }, news.map((n) => newsCard(n, 2))))
      : null,
    linksBlock());

  put(side, playerCard(), tournamentCard(home.tournament), liveCard());
};

function statusCard(recent) {
  const problem = folderProblem() || accountProblem();
  const s = S.state;
  const backlog = s.backlog && typeof s.backlog === 'object' && s.backlog.total > 0 ? s.backlog : null;
  let line;
  if (problem && problem.detail) line = h('p', { class: 'status-line' }, problem.detail);
  else if (backlog) {
    const done = Math.min(Number(backlog.done) || 0, Number(backlog.total));
    const text = t('backlog', { done: fmtNum(done), total: fmtNum(backlog.total) });
    line = h('div', { class: 'backlog' },
      h('p', { class: 'status-line' }, text),
      h('progress', { max: backlog.total, value: done, 'aria-label': text }));
  } else if (!problem && s.gameRecording) line = h('p', { class: 'status-line recording' }, h('span', { class: 'rec-dot' }), t('recording'));
  else if (recent.length && recent[0].uploadedAt) line = h('p', { class: 'status-line' }, tx('watchingLast', { when: bidi(fmtWhen(recent[0].uploadedAt)) }));
  else line = h('p', { class: 'status-line' }, t('watching'));
  const kind = problem ? problem.cls : 'ok';
  const home = S.home || {};
  return h('section', { class: 'card status-card ' + kind, 'data-problem': kind },
    h('div', { class: 'status-top' },
      h('div', { class: 'pulse ' + kind, 'aria-hidden': 'true' }, h('span', { class: 'dot' })),
      h('div', { class: 'status-text' }, h('h2', null, problem ? problem.title : t('working')), line),
      h('div', { class: 'status-actions' },
        problem && problem.action ? btn(problem.action[0], problem.action[1], 'primary') : null,
        btn(t('openFolder'), openFolder, '', null),
        problem ? null : btn(t('myReplays'), () => go('replays'), 'primary'))),
    h('div', { class: 'kpis' },
      kpi(t('kpi.mine'), home.myUploads),
      kpi(t('kpi.site'), home.siteReplays),
      kpi(t('kpi.games24'), home.myGames24h)));
}

const kpi = (label, value) => h('div', { class: 'kpi' }, h('div', { class: 'kpi-value' }, fmtNum(value)), h('div', { class: 'kpi-label' }, label));

// Home never scrolls: what does not fit goes, least important first. The news block is one big
// piece: once it has gone, the space it freed is filled with the uploads it had pushed out, as
// long as they fit, so Home never shows a hole while it still has rows to show.
function fitHome(main) {
  const over = () => main.scrollHeight > main.clientHeight + 1;
  const list = main.querySelector('.recent-card');
  const rows = () => (list ? [...list.querySelectorAll(':scope > .replay-row')] : []);
  const removed = [];
  const trimRows = (keep) => {
    let now = rows();
    while (over() && now.length > keep) {
      removed.unshift(now[now.length - 1]);
      now[now.length - 1].remove();
      now = rows();
    }
  };
  if (!over()) return;
  trimRows(2);
  const news = main.querySelector('.home-news');
  if (!over() || !news) return;
  news.remove();
  if (over()) {
    trimRows(1);
    return;
  }
  while (removed.length) {
    const row = removed.shift();
    list.append(row);
    if (over()) {
      row.remove();
      break;
    }
  }
}

function liveCard() {
  const home = S.home || {};
  const line = (label, value) => h('div', { class: 'live-line' }, h('span', null, label), h('b', null, value));
  return card('live-card',
    h('h3', null, h('span', { class: 'live-dot', 'aria-hidden': 'true' }), t('ladderNow')),
    line(t('steamOnline'), fmtNum(home.steamOnline)),
    line(t('appOnline'), fmtNum(home.appOnline == null ? 0 : home.appOnline)),
    line(t('matches24'), fmtNum(home.matches24h)),
    line(t('yourGames24'), fmtNum(home.myGames24h)));
}

function playerCard() {
  const home = S.home || {};
  const m = home.me || {};
  const player = m.player || null;
  if (!player) {
    return card('player-card',
      h('div', { class: 'player-top' },
        avatar(m.avatar, m.displayName, 'lg'),
        h('div', null, h('div', { class: 'player-name' }, h('bdi', null, m.displayName || '')),
          h('div', { class: 'muted small' }, t(notOnSite() ? 'acct.notOnSite' : 'acct.notLinked')))));
  }
  const ladder = Array.isArray(home.ladder) ? home.ladder : [];
  const i = Math.max(0, Math.min(S.ladderRace, ladder.length - 1));
  const shown = ladder.length ? ladder[i] : null;
  const el = card('player-card',
    h('div', { class: 'player-top' },
      h('span', { class: 'avatar-wrap' },
        avatar(m.avatar || player.avatar, player.name, 'lg'),
        shown ? h('span', { class: 'badge-race' }, raceIcon(shown.race)) : null),
      h('div', null,
        h('div', { class: 'player-name' }, h('bdi', null, player.name || '')),
        h('div', { class: 'muted small' }, shown ? raceName(shown.race) + ' · ' + t('ladder1v1') : t('noLadder')))));
  el.title = t('profileOnSite');
  const openProfile = () => openSite('/players/' + (player.hash || ''));
  el.addEventListener('dblclick', openProfile);
  // The keyboard's way to the profile: the card takes focus and Enter opens it (the buttons
  // inside keep their own Enter).
  el.tabIndex = 0;
  el.setAttribute('role', 'group');
  el.setAttribute('aria-label', (player.name || '') + ' · ' + t('profileOnSite'));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target === el) openProfile();
  });
  const overall = home.overall;
  if (overall) {
    put(el, h('div', { class: 'overall' },
      h('span', { class: 'muted' }, t('overallPlace')),
      h('span', { class: 'overall-place' }, raceIcon(overall.race),
        h('b', { dir: 'ltr' }, '#' + fmtNum(overall.position)),
        h('span', { class: 'muted', dir: 'ltr' }, '/ ' + fmtNum(overall.total)))));
  }
  if (shown) {
    const wins = Number(shown.wins) || 0;
    const losses = Number(shown.losses) || 0;
    const p = wins + losses ? Math.round((wins * 100) / (wins + losses)) : 0;
    put(el,
      h('div', { class: 'rating-row' },
        h('div', null, h('div', { class: 'caption' }, t('rating')), h('div', { class: 'rating-big', dir: 'ltr' }, fmtNum(shown.rating))),
        h('div', { class: 'end' }, h('div', { class: 'caption' }, t('place')), h('div', { class: 'place', dir: 'ltr' }, shown.rank ? '#' + fmtNum(shown.rank) : '—'))),
      sparkline(shown.history),
      h('div', { class: 'spark-captions' }, h('span', null, t('days30')), h('span', null, t('today'))),
      h('div', { class: 'wl-line' }, h('span', null, t('winsLosses', { w: tn('wins.count', wins), l: tn('losses.count', losses) })), h('b', { dir: 'ltr' }, p + '%')),
      h('div', { class: 'wl-bar' + (wins + losses ? '' : ' none'), 'aria-hidden': 'true' }, h('span', { style: `width:${p}%` })));
  }
  if (ladder.length > 1) {
    put(el, h('div', { class: 'other-races' }, ladder.map((entry, at) => {
      if (at === i) return null;
      const ranked = entry.rank ? `#${entry.rank} · ` : '';
      return h('button', {
        type: 'button',
        class: 'other-race',
        'data-race': entry.race,
        onclick: () => {
          S.ladderRace = at;
          render();
        },
      },
      raceBadge(entry.race),
      h('span', { class: 'other-race-text' }, h('span', null, raceName(entry.race)), h('span', { class: 'muted small', dir: 'ltr' }, `${ranked}${entry.wins || 0}–${entry.losses || 0}`)),
      h('b', { class: 'end', dir: 'ltr' }, fmtNum(entry.rating)));
    })));
  }
  return el;
}

let sparkIds = 0;

function sparkline(history) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 280 44');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('class', 'sparkline');
  svg.setAttribute('aria-hidden', 'true');
  const values = (Array.isArray(history) ? history : []).map(Number).filter((v) => isFinite(v));
  if (values.length < 2) return svg;
  const lo = Math.min(...values) - 5;
  const hi = Math.max(...values) + 5;
  const n = values.length;
  const pts = values.map((v, i) => `${((i * 280) / (n - 1)).toFixed(1)},${(42 - ((v - lo) / (hi - lo)) * 38).toFixed(1)}`);
  const id = 'spark' + ++sparkIds;
  const el = (tag, attrs) => {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  };
  const grad = el('linearGradient', { id, x1: '0', y1: '0', x2: '0', y2: '1' });
  grad.appendChild(el('stop', { offset: '0', class: 'spark-stop-top' }));
  grad.appendChild(el('stop', { offset: '1', class: 'spark-stop-bottom' }));
  const defs = el('defs', {});
  defs.appendChild(grad);
  svg.appendChild(defs);
  svg.appendChild(el('path', { d: `M${pts.join(' L')} L280,44 L0,44 Z`, fill: `url(#${id})`, class: 'spark-area' }));
  svg.appendChild(el('path', { d: `M${pts.join(' L')}`, class: 'spark-line' }));
  return svg;
}

function dayLabel(startsAt) {
  const d = parseTime(startsAt);
  if (!d) return null;
  const days = Math.ceil((d.getTime() - Date.now()) / 86400000);
  if (days > 1) return tn('inDays', days);
  if (days === 1) return t('tomorrow');
  if (days === 0) return t('startsToday');
  return t('underway');
}

function tournamentCard(tour) {
  if (!tour || typeof tour !== 'object') return null;
  const label = dayLabel(tour.startsAt);
  const open = tour.url ? () => openSite(tour.url) : null;
  const more = tour.url ? h('span', { class: 'more-link' }, t('moreDetails')) : null;
  if (tour.imagePath) {
    // The artwork carries title, dates and prize; the text underneath only shows when the
    // picture cannot be loaded.
    return h('button', { type: 'button', class: 'card tour-card art', onclick: open, disabled: !open },
      h('span', { class: 'tour-art' },
        h('span', { class: 'tour-art-fallback' },
          h('span', { class: 'gold small caps' }, t('tournament')),
          h('span', { class: 'tour-title', dir: 'auto' }, tour.title || ''),
          label ? h('span', { class: 'pill gold-pill' }, label) : null),
        imgEl(tour.imagePath, 'pic', tour.title || '')),
      more);
  }
  return h('button', { type: 'button', class: 'card tour-card', onclick: open, disabled: !open },
    h('span', { class: 'tour-head' }, h('span', { class: 'gold small caps' }, t('tournament')), label ? h('span', { class: 'pill gold-pill' }, label) : null),
    h('span', { class: 'tour-title', dir: 'auto', title: tour.title || null }, tour.title || ''),
    tour.dates ? h('span', { class: 'tour-fact' }, '📅 ', bidi(tour.dates)) : null,
    tour.prize ? h('span', { class: 'tour-fact' }, '🏆 ', t('prize'), ': ', h('b', null, bidi(tour.prize))) : null,
    more);
}

function newsCard(item, lines) {
  const author = item.author || item.authorName || '';
  const meta = [];
  if (item.source === 'STEAM') meta.push(h('b', null, bidi('Steam')), ' · ');
  if (author) meta.push(bidi(author), ' · ');
  meta.push(bidi(fmtDate(item.publishedAt)));
  return h('button', { type: 'button', class: 'card news-card', 'data-id': item.id, onclick: () => openSite('/news/' + item.id) },
    h('span', { class: 'news-meta' }, meta),
    h('span', { class: 'news-title', dir: 'auto' }, item.title || ''),
    item.excerpt ? h('span', { class: 'news-excerpt clamp-' + (lines || 2), dir: 'auto' }, item.excerpt) : null);
}

// ---------------------------------------------------------------------------------------------
// Replays

function eloTag(player, withChange) {
  if (!player || player.elo == null) return null;
  const tag = h('span', { class: 'elo', dir: 'ltr' }, String(player.elo));
  if (withChange && player.eloDelta != null) {
    const d = Number(player.eloDelta);
    put(tag, ' ', h('span', { class: d >= 0 ? 'up' : 'down' }, '(' + (d >= 0 ? '+' : '') + d + ')'));
  }
  return tag;
}

const playerChip = (p) => h('span', { class: 'chip' }, h('bdi', { class: 'chip-name' }, (p && p.name) || ''), eloTag(p, false));

const teamsOf = (rep) => (Array.isArray(rep.teams) ? rep.teams.map((team) => (Array.isArray(team) ? team : [])) : []);

const statusTag = (status) => h('span', { class: 'tag status-' + String(status || '').toLowerCase() }, t('status.' + status));

function replayRow(rep, opts) {
  const o = opts || {};
  const teams = teamsOf(rep);
  const teamGame = teams.some((team) => team.length > 1);
  let players;
  if (teamGame) {
    const cols = [];
    teams.forEach((team, i) => {
      if (i) cols.push(h('span', { class: 'vs' }, t('vs')));
      cols.push(h('span', { class: 'team-col' }, team.map((p) => h('span', { class: 'team-player' }, raceIcon(p.race), playerChip(p)))));
    });
    // Equal columns whatever the names, so name, race and rating of a player stay together.
    const columns = teams.map(() => 'minmax(0, 1fr)').join(' auto ');
    players = h('span', { class: 'players team-game', style: `grid-template-columns:${columns}` }, cols);
  } else {
    const parts = [];
    const group = (team, iconFirst) => team.forEach((p, i) => {
      if (i) parts.push(h('span', { class: 'plus' }, '+'));
      parts.push(h('span', { class: 'who' }, iconFirst ? raceIcon(p.race) : null, playerChip(p), iconFirst ? null : raceIcon(p.race)));
    });
    if (teams.length) group(teams[0], true);
    if (teams.length > 1) {
      parts.push(h('span', { class: 'vs' }, t('vs')));
      group(teams.slice(1).flat(), false);
    }
    players = h('span', { class: 'players' }, parts);
  }
  const meta = [rep.mapName, fmtDuration(rep.durationSeconds), rep.youObserved ? t('youObserved') : null].filter((x) => x)
    .flatMap((x, i) => (i ? [' · ', bidi(x)] : [bidi(x)]));
  const downloads = Number(rep.downloads) > 0
    ? h('span', { class: 'dl-count', title: t('downloadsCount', { n: fmtNum(rep.downloads) }) }, icon(ICONS.download), fmtNum(rep.downloads))
    : null;
  return h('button', {
    type: 'button',
    class: 'replay-row' + (teamGame ? ' team' : '') + (o.sel ? ' sel' : ''),
    'data-id': rep.id,
    'data-key': 'replay-' + rep.id,
    'aria-pressed': o.sel ? 'true' : null,
    onclick: o.onclick,
  },
  mapThumb(rep.mapImage, rep.mapName),
  h('span', { class: 'row-mid' }, players, h('span', { class: 'row-meta' }, h('span', { class: 'row-facts' }, meta), downloads)),
  h('span', { class: 'row-end' + (teamGame ? ' stacked' : '') }, statusTag(rep.status), bidi(fmtWhen(rep.playedAt || rep.uploadedAt), { class: 'when' })));
}

function replayQuery(page) {
  const R = S.replays;
  const f = R.filter;
  const q = new URLSearchParams();
  q.set('scope', R.scope);
  q.set('page', String(page));
  if (R.scope === 'all') {
    if (f.player) q.set('player', f.player);
    if (f.map) q.set('map', f.map);
    if (f.races.length) q.set('races', f.races.join(','));
    if (f.minElo != null) q.set('minElo', String(f.minElo));
    if (f.maxElo != null) q.set('maxElo', String(f.maxElo));
    if (f.teamSize != null) q.set('teamSize', String(f.teamSize));
    if (f.from) q.set('from', f.from);
    if (f.to) q.set('to', f.to);
    q.set('sort', f.sort);
    let zone = '';
    try {
      zone = Intl.DateTimeFormat().resolvedOptions().timeZone || '';
    } catch (e) {
      zone = '';
    }
    if (zone) q.set('zone', zone);
  }
  return q.toString();
}

async function loadReplays(append) {
  const R = S.replays;
  if (R.scope === 'mine' && S.state.account === 'signedOut') return;
  R.loading = true;
  R.failed = false;
  if (R.fill) R.fill(append ? 'more' : 'all');
  const page = append ? R.page + 1 : 0;
  // A newer request (another filter, another scope) makes this answer stale.
  const gen = ++R.gen;
  const r = await api('/api/app/replays?' + replayQuery(page));
  if (gen !== R.gen) return;
  R.loading = false;
  R.loaded = true;
  if (r.status === 200 && r.data && typeof r.data === 'object') {
    const items = Array.isArray(r.data.items) ? r.data.items : [];
    R.items = append ? R.items.concat(items) : items;
    R.page = page;
    R.hasNext = !!r.data.hasNext;
    if (r.data.maps) {
      R.maps = Array.isArray(r.data.maps) ? r.data.maps : [];
      R.minElo = r.data.minElo;
      R.maxElo = r.data.maxElo;
      R.total = r.data.total;
      R.patch = r.data.patch;
    }
    if (!R.items.some((item) => item.id === R.sel)) R.sel = R.items.length ? R.items[0].id : 0;
  } else {
    R.failed = true;
    toast(t('error'), true);
  }
  if (S.page !== 'replays') return;
  if (append && R.fill) R.fill('appended');
  else render();
}

// Every change of a filter or the scope starts the list again from page 0.
function reloadReplays() {
  resetReplayList();
  render();
}

function setScope(scope) {
  const R = S.replays;
  R.scope = scope;
  R.picked = true;
  R.total = null;
  reloadReplays();
}

const replayTimers = {};

function typedFilter(name, value, parse) {
  const R = S.replays;
  R.typed[name] = value;
  clearTimeout(replayTimers[name]);
  replayTimers[name] = setTimeout(() => {
    const applied = parse(value);
    delete R.typed[name];
    if (applied === R.filter[name]) return;
    R.filter[name] = applied;
    reloadReplays();
  }, 450);
}

const parseElo = (text) => {
  const s = String(text).trim();
  if (!s) return null;
  const n = Number(s);
  return isFinite(n) ? n : null;
};

function filterBar() {
  const R = S.replays;
  const f = R.filter;
  const setNow = (name, value) => {
    R.filter[name] = value;
    reloadReplays();
  };
  const typedValue = (name, fallback) => (Object.prototype.hasOwnProperty.call(R.typed, name) ? R.typed[name] : fallback);
  const maps = Array.isArray(R.maps) ? [...R.maps].sort((a, b) => String(a.name).localeCompare(String(b.name), S.lang)) : [];
  const two = f.races.length >= 2;
  const modes = [[null, t('anyMode'), 'any'], [1, '1×1', '1'], [2, '2×2', '2'], [3, '3×3', '3'], [4, '4×4', '4'], [0, 'FFA', '0']];
  return card('filters',
    h('div', { class: 'filter-line' },
      h('input', {
        type: 'search', name: 'player', class: 'grow', 'data-key': 'f-player', placeholder: t('searchPlayer'), 'aria-label': t('searchPlayer'),
        value: typedValue('player', f.player), oninput: (e) => typedFilter('player', e.target.value, (v) => v.trim()),
      }),
      h('select', { name: 'map', 'data-key': 'f-map', 'aria-label': t('anyMap'), onchange: (e) => setNow('map', e.target.value) },
        h('option', { value: '', selected: !f.map }, t('anyMap')),
        maps.map((m) => h('option', { value: m.raw, selected: f.map === m.raw }, m.name))),
      h('select', { name: 'sort', 'data-key': 'f-sort', 'aria-label': t('sortOrder'), onchange: (e) => setNow('sort', e.target.value) },
        ['newest', 'elo', 'downloads'].map((s) => h('option', { value: s, selected: f.sort === s }, t('sort.' + s))))),
    h('div', { class: 'filter-line pills' },
      h('div', { class: 'pill-group', role: 'group' }, RACE_LIST.map((slug) => {
        const on = f.races.includes(slug);
        const dim = !on && two;
        return h('button', {
          type: 'button', class: 'race-pill' + (on ? ' on' : '') + (dim ? ' dim' : ''), 'data-race': slug, 'data-key': 'f-race-' + slug,
          title: raceName(slug), 'aria-label': raceLabel(slug), 'aria-pressed': on ? 'true' : 'false', 'aria-disabled': dim ? 'true' : null,
          onclick: () => {
            if (on) setNow('races', f.races.filter((r) => r !== slug));
            else if (!two) setNow('races', f.races.concat(slug)); // a third race would match nothing
          },
        }, raceBadge(slug));
      })),
      h('div', { class: 'pill-group', role: 'group' }, modes.map(([value, label, key]) => h('button', {
        type: 'button', class: 'mode-pill' + (f.teamSize === value ? ' on' : ''), 'data-mode': key, 'data-key': 'f-mode-' + key,
        'aria-pressed': f.teamSize === value ? 'true' : 'false', onclick: () => setNow('teamSize', value),
      }, label)))),
    h('div', { class: 'filter-line' },
      h('span', { class: 'field-label' }, 'ELO'),
      h('input', {
        type: 'number', name: 'minElo', class: 'num', min: 0, max: 3000, step: 50, 'data-key': 'f-minElo', 'aria-label': 'ELO ' + t('dateFrom'),
        placeholder: String(R.minElo != null ? R.minElo : 0), value: typedValue('minElo', f.minElo == null ? '' : f.minElo),
        oninput: (e) => typedFilter('minElo', e.target.value, parseElo),
      }),
      h('span', { class: 'muted' }, '—'),
      h('input', {
        type: 'number', name: 'maxElo', class: 'num', min: 0, max: 3000, step: 50, 'data-key': 'f-maxElo', 'aria-label': 'ELO ' + t('dateTo'),
        placeholder: String(R.maxElo != null ? R.maxElo : 2100), value: typedValue('maxElo', f.maxElo == null ? '' : f.maxElo),
        oninput: (e) => typedFilter('maxElo', e.target.value, parseElo),
      }),
      h('label', { class: 'field-label' }, t('dateFrom'),
        h('input', { type: 'date', name: 'from', 'data-key': 'f-from', value: f.from || '', onchange: (e) => setNow('from', e.target.value || null) })),
      h('label', { class: 'field-label' }, t('dateTo'),
        h('input', { type: 'date', name: 'to', 'data-key': 'f-to', value: f.to || '', onchange: (e) => setNow('to', e.target.value || null) })),
      h('span', { class: 'grow' }),
      btn(t('resetFilters'), () => {
        for (const name of Object.keys(replayTimers)) clearTimeout(replayTimers[name]);
        R.typed = {};
        R.filter = freshFilter();
        reloadReplays();
      }, 'ghost', { 'data-key': 'f-reset' })),
    R.total != null
      ? h('p', { class: 'found' }, ...(() => {
        const [before, after] = t('foundCount', { n: '\u0000' }).split('\u0000');
        return [before, h('b', null, fmtNum(R.total)), after];
      })())
      : null);
}

PAGES.replays = (main, side) => {
  const R = S.replays;
  const signedOut = S.state.account === 'signedOut';
  if (signedOut && R.scope === 'mine' && !R.picked) {
    R.scope = 'all';
    resetReplayList();
  }
  const sub = R.scope === 'all' && R.patch ? t('patchNote', { name: R.patch }) : t('replays.sub');
  const scope = h('div', { class: 'seg scope', role: 'group' },
    ['mine', 'all'].map((s) => h('button', {
      type: 'button', 'data-scope': s, 'data-key': 'scope-' + s, class: R.scope === s ? 'on' : '', 'aria-pressed': R.scope === s ? 'true' : 'false',
      onclick: () => setScope(s),
    }, t('replays.' + s))));
  put(main, heading(t('nav.replays'), sub, scope));
  if (R.scope === 'mine' && signedOut) {
    put(main, signedOutCard());
    return;
  }
  if (R.scope === 'all') put(main, filterBar());
  const list = card('replay-list');
  put(main, list);
  R.fill = (mode) => fillReplayList(list, mode);
  R.fill('all');
  if (!R.items.length && !R.loading && !R.failed && !R.loaded) loadReplays(false);
  const shown = R.items.find((item) => item.id === R.sel) || R.items[0];
  if (shown) put(side, replayPreview(shown));
};

// "Show more" loads the next page; the button goes away with it, so focus moves to the first
// new row (the next Tab then goes on from there, not from the top of the page).
function moreButton(loading, load, rows) {
  const more = async (e) => {
    const box = e.currentTarget.closest('.replay-list, .ladder-card');
    const before = box ? box.querySelectorAll(rows).length : 0;
    await load();
    const row = box && box.isConnected ? box.querySelectorAll(rows)[before] : null;
    if (!row) return;
    // The new row stands where the button was: the list stays where the player left it.
    const target = row.matches('button') ? row : row.querySelector('button');
    if (target) target.focus({ preventScroll: true });
    else {
      row.tabIndex = -1;
      row.focus({ preventScroll: true });
    }
  };
  return h('div', { class: 'more' }, btn(t('loadMore'), more, '', { disabled: loading, 'data-key': 'more' }));
}

function fillReplayList(list, mode) {
  const R = S.replays;
  const rowFor = (item) => replayRow(item, {
    sel: item.id === R.sel,
    onclick: () => {
      R.sel = item.id;
      render();
    },
  });
  const more = () => (R.hasNext ? moreButton(R.loading, () => loadReplays(true), '.replay-row') : null);
  if (mode === 'more') {
    const b = list.querySelector('.more button');
    if (b) b.disabled = true;
    return;
  }
  if (mode === 'appended') {
    // The rows already on screen stay where they are; only the button is replaced.
    const old = list.querySelector('.more');
    if (old) old.remove();
    const shown = list.querySelectorAll('.replay-row').length;
    put(list, R.items.slice(shown).map(rowFor), more());
    return;
  }
  clear(list);
  if (R.items.length) {
    put(list, R.items.map(rowFor), more());
  } else if (R.loading) {
    put(list, h('div', { class: 'fill-center pad' }, spinner()));
  } else if (R.scope === 'mine' && notOnSite()) {
    put(list, h('div', { class: 'empty' }, h('p', { class: 'strong' }, t('acct.notOnSite')), h('p', { class: 'muted' }, t('acct.notOnSiteHow'))));
  } else {
    put(list, h('div', { class: 'empty' }, h('p', { class: 'muted' }, t('emptyList'))));
  }
}

function replayPreview(rep) {
  const teams = teamsOf(rep);
  const observers = Array.isArray(rep.observers) ? rep.observers : [];
  const first = teams.length && teams[0].length ? teams[0][0].name || '' : '';
  const head = [rep.mapName, fmtDuration(rep.durationSeconds)].filter((x) => x).flatMap((x, i) => (i ? [' · ', bidi(x)] : [bidi(x)]));
  const meta = [t('uploaded') + ' ', bidi(fmtWhen(rep.uploadedAt))];
  if (rep.downloads != null) meta.push(' · ', t('downloadsCount', { n: fmtNum(rep.downloads) }));
  return h('div', { class: 'preview', 'data-id': rep.id },
    card('preview-card',
      mapThumb(rep.mapImage, rep.mapName, 'wide'),
      h('div', { class: 'preview-head' }, h('b', null, head), statusTag(rep.status)),
      teams.map((team, i) => h('div', { class: 'preview-team' },
        h('h2', { class: 'team-head' }, t('team', { n: i + 1 })),
        team.map((p) => h('div', { class: 'preview-player' },
          raceIcon(p.race),
          avatar(p.avatar, p.name, 'sm'),
          p.hash
            ? h('button', { type: 'button', class: 'name-link', title: `${p.name || ''} · ${t('profileOnSite')}`, onclick: () => openSite('/players/' + p.hash) }, h('bdi', null, p.name || ''))
            : h('bdi', { class: 'name-plain' }, p.name || ''),
          eloTag(p, true),
          p.clanTag ? h('span', { class: 'muted clan-tag' }, h('bdi', null, p.clanTag)) : null)))),
      observers.length
        ? h('div', { class: 'preview-team' }, h('h2', { class: 'team-head' }, t('observers')), observers.map((name) => h('div', { class: 'observer' }, '👁 ', h('bdi', null, name))))
        : null,
      h('p', { class: 'muted small' }, meta),
      h('div', { class: 'btn-row' },
        btn(t('onSite'), () => openSite('/replays?player=' + encodeURIComponent(first)), 'primary'),
        downloadButton(rep))));
}

function downloadButton(rep) {
  const saved = S.downloaded[rep.id];
  if (saved) return btn(t('showInFolder'), () => bridge('showFile', { name: saved }), 'download');
  const b = btn(t('downloadRec'), async () => {
    b.disabled = true;
    b.textContent = t('downloading');
    const r = await bridge('downloadReplay', { replay: rep.id });
    if (r.status === 200 && r.data && r.data.name) {
      S.downloaded[rep.id] = r.data.name;
      toast(t('savedToPlayback', { name: r.data.name }), false, 7000);
      if (S.page === 'replays') render();
      return;
    }
    const why = r.data && r.data.message;
    toast(t(why === 'limit' ? 'downloadLimit' : why === 'folder' ? 'folderMissing' : 'error'), true);
    b.disabled = false;
    b.textContent = t('downloadRec');
  }, 'download');
  return b;
}

// ---------------------------------------------------------------------------------------------
// Ladder

function racePills(current, choose, keyPrefix) {
  return h('div', { class: 'race-pills', role: 'group' },
    h('button', {
      type: 'button', class: 'race-pill all' + (current == null ? ' on' : ''), 'data-race': '', 'data-key': keyPrefix + '-all',
      'aria-pressed': current == null ? 'true' : 'false', onclick: () => choose(null),
    }, t('allRaces')),
    RACE_LIST.map((slug) => h('button', {
      type: 'button', class: 'race-pill' + (current === slug ? ' on' : ''), 'data-race': slug, 'data-key': keyPrefix + '-' + slug,
      title: raceName(slug), 'aria-label': raceLabel(slug), 'aria-pressed': current === slug ? 'true' : 'false', onclick: () => choose(slug),
    }, raceBadge(slug))));
}

let ladderStatsLoading = false;

PAGES.ladder = (main) => {
  const L = S.ladder;
  put(main, heading(t('nav.ladder'), t('ladder.sub')),
    racePills(L.race, (race) => {
      L.race = race;
      L.rows = [];
      L.cursor = null;
      L.answered = false;
      L.loading = false;
      L.gen++;
      render();
    }, 'ladder'));
  if (!S.ladderStats && !ladderStatsLoading) {
    ladderStatsLoading = true;
    api('/api/app/ladder-stats').then((r) => {
      ladderStatsLoading = false;
      if (r.status === 200 && r.data && typeof r.data === 'object') {
        S.ladderStats = r.data;
        if (S.page === 'ladder') render();
      }
    });
  }
  const stats = S.ladderStats || {};
  put(main, h('div', { class: 'figures' },
    card('figure', h('span', { class: 'live-dot green', 'aria-hidden': 'true' }), h('div', null, h('div', { class: 'figure-value' }, fmtNum(stats.steamOnline)), h('div', { class: 'muted' }, t('steamOnline')))),
    card('figure', h('img', { class: 'figure-logo', src: '/logo.svg', alt: '' }), h('div', null, h('div', { class: 'figure-value' }, fmtNum(stats.appUsers)), h('div', { class: 'muted' }, t('appUsers'))))));
  const table = card('ladder-card');
  put(main, table);
  L.fill = () => fillLadder(table);
  L.fill();
  if (!L.rows.length && !L.loading && !L.answered) loadLadder();
};

function fillLadder(box) {
  const L = S.ladder;
  clear(box);
  if (!L.rows.length) {
    put(box, L.loading ? h('div', { class: 'fill-center pad' }, spinner()) : h('div', { class: 'empty' }, h('p', { class: 'muted' }, t('emptyList'))));
    return;
  }
  const rate = (r) => {
    const w = Number(r.wins) || 0;
    const l = Number(r.losses) || 0;
    return w + l ? Math.round((w * 100) / (w + l)) + '%' : '—';
  };
  put(box,
    h('table', { class: 'ladder-table' },
      h('thead', null, h('tr', null,
        h('th', { class: 'num-col' }, '#'), h('th', null, t('player')), h('th', null, t('race')), h('th', { class: 'end' }, 'ELO'),
        h('th', { class: 'end' }, t('wins')), h('th', { class: 'end' }, t('losses')), h('th', { class: 'end' }, t('winRate')), h('th', { class: 'end' }, t('lastGame')))),
      h('tbody', null, L.rows.map((r) => h('tr', {
        class: r.playerHash ? 'link-row' : null,
        'data-hash': r.playerHash || null,
        title: r.playerHash ? t('openProfile') : null,
        onclick: r.playerHash ? () => openSite('/players/' + r.playerHash) : null,
      },
      h('td', { class: 'num-col muted' }, h('bdi', { dir: 'ltr' }, Number(r.position) > 0 ? fmtNum(r.position) : '—')),
      h('td', { class: 'name-cell' }, h('span', { class: 'name-line' },
        r.playerHash ? h('button', { type: 'button', class: 'name-link strong' }, h('bdi', null, r.alias || '')) : h('bdi', { class: 'strong' }, r.alias || ''),
        r.clanTag ? h('span', { class: 'muted clan-tag' }, h('bdi', null, r.clanTag)) : null)),
      h('td', null, h('span', { class: 'race-cell' }, raceIcon(r.race), raceName(r.race))),
      h('td', { class: 'end strong' }, h('bdi', { dir: 'ltr' }, fmtNum(r.rating))),
      h('td', { class: 'end' }, fmtNum(r.wins)),
      h('td', { class: 'end' }, fmtNum(r.losses)),
      h('td', { class: 'end' }, rate(r)),
      h('td', { class: 'end muted' }, bidi(fmtAgo(r.lastMatchAt))))))),
    L.cursor != null ? moreButton(L.loading, () => loadLadder(), 'tbody tr') : null);
}

async function loadLadder() {
  const L = S.ladder;
  L.loading = true;
  if (L.fill) L.fill();
  const q = new URLSearchParams({ mode: '1v1', limit: '50' });
  if (L.race) q.set('race', L.race);
  if (L.cursor != null) q.set('cursor', String(L.cursor));
  const gen = L.gen;
  const r = await api('/api/mobile/leaderboard?' + q.toString());
  if (gen !== L.gen) return; // another race was chosen meanwhile
  L.loading = false;
  L.answered = true;
  if (r.status === 200 && r.data && typeof r.data === 'object') {
    L.rows = L.rows.concat(Array.isArray(r.data.rows) ? r.data.rows : []);
    L.cursor = r.data.nextCursor == null ? null : r.data.nextCursor;
  } else {
    toast(t('error'), true);
  }
  if (S.page === 'ladder' && L.fill) L.fill();
}

// ---------------------------------------------------------------------------------------------
// Clans

function clanIcon(clan, cls) {
  const c = clan || {};
  const pic = imgEl(c.icon, 'pic', c.tag || '');
  return h('span', { class: 'clan-icon ' + (cls || '') }, h('bdi', { class: 'clan-icon-tag' }, c.tag || ''), pic);
}

PAGES.clans = (main) => {
  const C = S.clans;
  put(main, heading(t('clans.title'), t('clans.sub')),
    racePills(C.race, (race) => {
      C.race = race;
      C.data = null;
      render();
    }, 'clans'));
  if (!Array.isArray(C.data)) {
    put(main, h('div', { class: 'fill-center pad' }, spinner()));
    if (!C.loading) {
      C.loading = true;
      const race = C.race;
      api('/api/app/clans' + (race ? '?race=' + encodeURIComponent(race) : '')).then((r) => {
        C.loading = false;
        if (race !== C.race) {
          if (S.page === 'clans') render();
          return;
        }
        if (r.status === 200 && Array.isArray(r.data)) {
          C.data = r.data;
          if (S.page === 'clans') render();
        } else {
          toast(t('error'), true);
        }
      });
    }
    return;
  }
  const list = C.data;
  put(main, h('div', { class: 'clan-grid' }, list.map((entry, i) => {
    const c = entry.clan || {};
    const which = i === C.a ? 'a' : i === C.b ? 'b' : '';
    return h('button', {
      type: 'button', class: 'card clan-card' + (which ? ' ' + which : ''), 'data-index': i, 'data-key': 'clan-' + i,
      'aria-pressed': which ? 'true' : 'false',
      onclick: () => {
        if (i === C.a || i === C.b) return;
        C.b = C.a;
        C.a = i;
        render();
      },
    },
    which ? h('span', { class: 'clan-badge' }, which === 'a' ? '1' : '2') : null,
    h('span', { class: 'clan-card-head' }, clanIcon(c), h('span', { class: 'clan-names' }, h('bdi', { class: 'strong' }, c.tag || ''), h('bdi', { class: 'muted small' }, c.name || ''))),
    h('span', { class: 'clan-figures' },
      miniFig(t('members'), fmtNum(entry.members)),
      miniFig(t('avgElo'), fmtNum(entry.avgElo)),
      miniFig(t('best'), fmtNum(entry.bestElo))));
  })));
  const a = list[C.a];
  const b = list[C.b];
  if (a && b) {
    put(main, h('div', { class: 'compare' }, clanSide(a, 'a'),
      h('div', { class: 'compare-mid' },
        h('div', { class: 'vs-big' }, 'VS'),
        duel(t('avgElo'), a.avgElo, b.avgElo),
        duel(t('best'), a.bestElo, b.bestElo),
        duel(t('top50'), a.inTop50, b.inTop50)),
      clanSide(b, 'b')));
  }
};

const miniFig = (label, value) => h('span', { class: 'mini-fig' }, h('b', { dir: 'ltr' }, value), h('span', { class: 'muted small' }, label));

function duel(label, av, bv) {
  const a = Number(av) || 0;
  const b = Number(bv) || 0;
  const p = a + b ? (a * 100) / (a + b) : 50;
  return h('div', { class: 'duel' },
    h('div', { class: 'duel-label muted small' }, label),
    h('div', { class: 'duel-bar', 'aria-hidden': 'true' }, h('span', { class: 'duel-a', style: `width:${p.toFixed(1)}%` }), h('span', { class: 'duel-b' })),
    h('div', { class: 'duel-values' }, h('b', { dir: 'ltr' }, fmtNum(av == null ? 0 : av)), h('b', { dir: 'ltr' }, fmtNum(bv == null ? 0 : bv))));
}

function clanSide(entry, which) {
  const c = entry.clan || {};
  const rows = Array.isArray(entry.rows) ? entry.rows : [];
  return card('clan-side ' + which,
    h('div', { class: 'clan-side-head' }, clanIcon(c), h('div', null, h('bdi', { class: 'strong' }, c.name || c.tag || ''), h('div', { class: 'muted small' }, tn('ratedCount', entry.rated)))),
    h('table', { class: 'members-table' }, h('tbody', null, rows.map((m) => h('tr', null,
      h('td', { class: 'muted num-col' }, h('bdi', { dir: 'ltr' }, Number(m.position) > 0 ? fmtNum(m.position) : '—')),
      h('td', null, raceIcon(m.race)),
      h('td', null, avatar(m.avatar, m.name, 'sm')),
      h('td', { class: 'grow-cell' }, h('bdi', { class: 'strong' }, m.name || '')),
      h('td', { class: 'end' }, h('bdi', { dir: 'ltr' }, m.rating == null ? h('span', { class: 'muted' }, '—') : h('b', null, fmtNum(m.rating)))))))));
}

// ---------------------------------------------------------------------------------------------
// My clan

let myClanLoading = false;

function clanError(key) {
  return t({
    'clanmanage.error.already_in_clan': 'err.alreadyInClan',
    'clanmanage.error.not_member': 'err.notMember',
    'account.error.player_not_found': 'err.noPlayer',
  }[key] || 'error');
}

async function changeMember(action, hash, name) {
  if (action === 'remove' && !(await confirmBox(t('confirmRemove', { name }), t('remove')))) return;
  const r = await api('/api/app/my-clan/members/' + action, { player: hash });
  if (r.status === 200 && r.data && typeof r.data === 'object') {
    S.myClan = r.data;
    toast(t(action === 'add' ? 'added' : 'removed', { name }));
    if (S.page === 'myclan') render();
  } else {
    toast(clanError(r.data && r.data.message), true);
  }
}

PAGES.myclan = (main, side) => {
  if (!S.myClan) {
    put(main, h('div', { class: 'fill-center pad' }, spinner()));
    if (!myClanLoading) {
      myClanLoading = true;
      api('/api/app/my-clan').then((r) => {
        myClanLoading = false;
        if (r.status === 200 && r.data && typeof r.data === 'object') {
          S.myClan = r.data;
          if (S.page === 'myclan') render();
        } else if (S.page === 'myclan') {
          go('home');
        }
      });
    }
    return;
  }
  const entry = S.myClan.clan || {};
  const c = entry.clan || {};
  const rows = Array.isArray(entry.rows) ? entry.rows : [];
  const logRows = Array.isArray(S.myClan.log) ? S.myClan.log : [];

  const tbody = h('tbody');
  const fillRoster = (text) => {
    const needle = text.trim().toLowerCase();
    clear(tbody);
    put(tbody, rows.filter((m) => !needle || String(m.name || '').toLowerCase().includes(needle)).map((m) => h('tr', null,
      h('td', { class: 'muted num-col' }, h('bdi', { dir: 'ltr' }, Number(m.position) > 0 ? fmtNum(m.position) : '—')),
      h('td', { class: 'name-cell' }, h('span', { class: 'who' }, avatar(m.avatar, m.name, 'sm'), h('bdi', { class: 'strong' }, m.name || ''))),
      h('td', null, m.race && m.rating != null ? h('span', { class: 'race-cell' }, raceIcon(m.race), raceName(m.race)) : h('span', { class: 'muted' }, t('no1v1'))),
      h('td', { class: 'muted' }, m.joinedAt ? bidi(fmtDate(m.joinedAt)) : '—'),
      h('td', { class: 'end strong' }, h('bdi', { dir: 'ltr' }, m.rating == null ? '—' : fmtNum(m.rating))))));
  };
  fillRoster('');

  put(main,
    card('clan-header',
      clanIcon(c, 'xl'),
      h('div', { class: 'grow' },
        h('div', { class: 'gold small caps' }, t('youLead')),
        h('h1', null, h('bdi', null, c.name || c.tag || '')),
        h('div', { class: 'clan-figures wide' },
          miniFig(t('members'), fmtNum(entry.members)),
          miniFig(t('rated1v1'), fmtNum(entry.rated)),
          miniFig(t('avgElo'), fmtNum(entry.avgElo)),
          miniFig(t('best'), fmtNum(entry.bestElo))))),
    card('roster',
      h('div', { class: 'section-head' }, h('h2', null, t('roster')),
        h('input', { type: 'search', class: 'roster-filter', 'data-key': 'roster-filter', placeholder: t('findInClan'), 'aria-label': t('findInClan'), oninput: (e) => fillRoster(e.target.value) })),
      h('table', { class: 'roster-table' },
        h('thead', null, h('tr', null, h('th', { class: 'num-col' }, '#'), h('th', null, t('player')), h('th', null, t('bestRace')), h('th', null, t('joined')), h('th', { class: 'end' }, 'ELO'))),
        tbody)));

  // Adding: search as the leader types.
  const results = h('div', { class: 'search-results' });
  let searchTimer = 0;
  let searchGen = 0;
  const search = (text) => {
    clearTimeout(searchTimer);
    const q = text.trim();
    const gen = ++searchGen;
    if (Array.from(q).length < 2) {
      clear(results);
      return;
    }
    searchTimer = setTimeout(async () => {
      const r = await api('/api/app/players/search?q=' + encodeURIComponent(q));
      if (gen !== searchGen) return; // the box has changed since
      clear(results);
      if (r.status !== 200 || !Array.isArray(r.data)) return;
      put(results, r.data.slice(0, 12).map((p) => h('div', { class: 'result' },
        h('bdi', { class: 'strong grow' }, p.name || ''),
        p.clanless ? btn(t('add'), () => changeMember('add', p.hash, p.name || ''), 'small primary') : h('span', { class: 'muted small' }, t('inClan')))));
    }, 350);
  };
  const removable = rows.filter((m) => m.hash);
  const choice = h('select', { name: 'member', 'aria-label': t('chooseMember') },
    h('option', { value: '' }, t('chooseMember')),
    removable.map((m) => h('option', { value: m.hash }, m.name || m.hash)));

  put(side,
    card('tool add-player',
      h('h3', null, t('addPlayer')),
      h('input', { type: 'search', name: 'nick', placeholder: t('nickSearch'), 'aria-label': t('nickSearch'), oninput: (e) => search(e.target.value) }),
      h('p', { class: 'muted small' }, t('onlyClanless')),
      results),
    card('tool remove-member',
      h('h3', null, t('removeTitle')),
      h('div', { class: 'btn-row' }, choice, btn(t('remove'), () => {
        const m = removable.find((x) => x.hash === choice.value);
        if (m) changeMember('remove', m.hash, m.name || '');
      }, 'danger'))),
    h('p', { class: 'muted small hint' }, t('confirmHint')),
    card('tool clan-icon-card',
      h('h3', null, t('clanIcon')),
      h('div', { class: 'btn-row' }, clanIcon(c, 'lg'), btn(t('changeOnSite'), () => openSite('/clan/manage')))),
    card('tool roster-log',
      h('h3', null, t('rosterChanges')),
      logRows.length
        ? logRows.map((e) => h('div', { class: 'log-line' },
          h('span', { class: 'muted small' }, bidi(fmtDate(e.at))),
          e.action === 'ADDED' ? h('b', { class: 'win' }, '+') : h('b', { class: 'loss' }, '−'),
          h('bdi', null, e.name || '')))
        : h('p', { class: 'muted' }, '—')),
    btn(t('compareClans'), () => go('clans'), 'gold wide'));
};

// ---------------------------------------------------------------------------------------------
// News and tournaments

let newsLoading = false;
let toursLoading = false;

function loadNewsLists() {
  const N = S.news;
  const lang = S.lang;
  if (N.news == null && !newsLoading) {
    newsLoading = true;
    api('/api/mobile/news?lang=' + encodeURIComponent(lang)).then((r) => {
      newsLoading = false;
      if (lang !== S.lang) {
        // Asked in the old language: ask again in the new one.
        if (S.page === 'news') render();
        return;
      }
      const ok = r.status === 200 && Array.isArray(r.data);
      N.news = ok ? r.data : [];
      N.newsFailed = !ok;
      if (S.page === 'news') render();
    });
  }
  if (N.tournaments == null && !toursLoading) {
    toursLoading = true;
    api('/api/app/tournaments?lang=' + encodeURIComponent(lang)).then((r) => {
      toursLoading = false;
      if (lang !== S.lang) {
        // Asked in the old language: ask again in the new one.
        if (S.page === 'news') render();
        return;
      }
      const ok = r.status === 200 && Array.isArray(r.data);
      N.tournaments = ok ? r.data : [];
      N.tournamentsFailed = !ok;
      if (S.page === 'news') render();
    });
  }
}

PAGES.news = (main, side) => {
  const N = S.news;
  loadNewsLists();
  const TABS = [['news', 'news.tab'], ['tournaments', 'tournaments.tab']];
  const choose = (tab) => {
    N.tab = tab;
    render();
    const now = document.getElementById('tab-' + tab);
    if (now) now.focus();
  };
  // A tab list as the keyboard expects it: one Tab stop, the arrows (mirrored right to left),
  // Home and End move between the tabs.
  const keys = (e) => {
    const at = TABS.findIndex(([tab]) => tab === N.tab);
    const back = document.documentElement.dir === 'rtl' ? 'ArrowRight' : 'ArrowLeft';
    const on = document.documentElement.dir === 'rtl' ? 'ArrowLeft' : 'ArrowRight';
    let next = -1;
    if (e.key === on) next = (at + 1) % TABS.length;
    else if (e.key === back) next = (at + TABS.length - 1) % TABS.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = TABS.length - 1;
    if (next < 0) return;
    e.preventDefault();
    choose(TABS[next][0]);
  };
  const tabs = h('div', { class: 'seg tabs', role: 'tablist', onkeydown: keys },
    TABS.map(([tab, key]) => h('button', {
      type: 'button', role: 'tab', id: 'tab-' + tab, 'data-tab': tab, 'data-key': 'tab-' + tab, class: N.tab === tab ? 'on' : '',
      'aria-selected': N.tab === tab ? 'true' : 'false', 'aria-controls': 'tab-panel', tabindex: N.tab === tab ? '0' : '-1',
      onclick: () => choose(tab),
    }, t(key))));
  put(main, heading(t('news.title'), null, tabs));
  main = put(main, h('div', { id: 'tab-panel', role: 'tabpanel', 'aria-labelledby': 'tab-' + N.tab })).lastChild;
  const news = N.news;
  if (N.tab === 'tournaments') {
    const tours = N.tournaments;
    if (tours == null) put(main, h('div', { class: 'fill-center pad' }, spinner()));
    else if (!tours.length) put(main, card('empty-card', h('p', { class: 'muted' }, t('noTournaments'))));
    else put(main, h('div', { class: 'posts' }, tours.map(tournamentPost)));
    put(side, h('h3', { class: 'side-title' }, t('latestNews')),
      news == null ? spinner() : h('div', { class: 'side-news' }, news.slice(0, 3).map((n) => newsCard(n, 3))));
    return;
  }
  if (news == null) put(main, h('div', { class: 'fill-center pad' }, spinner()));
  else if (!news.length) put(main, card('empty-card', h('p', { class: 'muted' }, t('emptyList'))));
  else put(main, h('div', { class: 'news-list' }, news.slice(0, 20).map((n) => newsCard(n, 3))));
  put(main, linksBlock());
  put(side, tournamentCard(S.home && S.home.tournament));
};

function tournamentPost(post) {
  const fact = (label, value, note) => (value ? h('div', { class: 'fact' }, h('div', { class: 'muted small caps' }, label), h('div', { class: 'strong', dir: 'auto' }, value), note ? h('div', { class: 'muted small', dir: 'auto' }, note) : null) : null);
  const details = Array.isArray(post.details) ? post.details : [];
  return card('tour-post',
    post.imagePath ? h('span', { class: 'post-art' }, imgEl(post.imagePath, 'pic', post.title || '')) : null,
    h('div', { class: 'post-body' },
      h('div', { class: 'gold small caps' }, post.pinned ? '★ ' + t('pinned') : post.kicker ? bidi(post.kicker) : t('tournament')),
      h('h2', { dir: 'auto' }, post.title || ''),
      post.tagline ? h('p', { class: 'muted', dir: 'auto' }, post.tagline) : null,
      h('div', { class: 'facts' }, fact(t('dates'), post.dates), fact(t('prize'), post.prize, post.prizeNote), fact(t('format'), post.format, post.formatNote)),
      details.length ? h('ul', { class: 'details selectable' }, details.map((d) => h('li', { dir: 'auto' }, d))) : null,
      post.url || post.discord
        ? h('div', { class: 'btn-row' },
          post.url ? btn(t('open'), () => openSite(post.url), 'primary') : null,
          post.discord ? btn('Discord', () => openSite(post.discord)) : null)
        : null));
}

// ---------------------------------------------------------------------------------------------
// Settings

PAGES.settings = (main) => {
  const s = S.state;
  const account = s.account;
  if (account !== 'signedOut' && account !== 'rejected' && !S.home && !S.homeError) {
    ensureHome().then(() => {
      if (S.page === 'settings') render();
    });
  }
  const group = (title, ...children) => card('group', h('h2', { class: 'caps-title' }, title), children);
  const m = me();

  let accountGroup;
  if (account === 'signedOut') {
    accountGroup = group(t('account'),
      h('p', { class: 'strong' }, t('signedOut.title')),
      h('p', { class: 'muted' }, t('signedOut.text')),
      btn(t('signIn'), signIn, 'primary'));
  } else {
    const player = m && m.player;
    let line = t('viaSteam');
    if (S.home) line += ' · ' + (player ? t('profileLinked') : t('acct.notLinked'));
    accountGroup = group(t('account'),
      h('div', { class: 'account-line' },
        avatar(m && m.avatar, (m && m.displayName) || '', 'lg gradient'),
        h('div', null, h('div', { class: 'strong' }, h('bdi', null, m ? m.displayName || '' : '…')), h('div', { class: 'muted small' }, line))),
      h('div', { class: 'btn-row' },
        player && player.hash ? btn(t('profileOnSite'), () => openSite('/players/' + player.hash)) : null,
        btn(t('signOut'), async () => {
          if (!(await confirmBox(t('confirmSignOut'), t('signOut')))) return;
          const r = await bridge('signOut');
          if (r.status === 200 && r.data) takeState(r.data);
          S.home = null;
          S.homeError = null;
          render();
        }, 'danger-outline')));
  }

  const count = s.replayCount;
  const replaysGroup = group(t('nav.replays'),
    h('p', { class: 'strong' }, t('folder')),
    h('div', { class: 'path selectable', title: s.playbackDir || '', dir: 'ltr' }, s.playbackDir || ''),
    h('p', { class: 'muted small' }, count == null ? t('folderMissing') : tn('filesInFolder', count)),
    h('div', { class: 'btn-row' },
      btn(t('open'), openFolder),
      btn(t('change'), chooseFolder)),
    h('pre', { class: 'log-box selectable', tabindex: 0 }, s.log ? s.log : '—'));

  let aboutLine;
  if (s.store) aboutLine = s.storeUpdate ? t('storeUpdate') : t('fromStore');
  else if (s.systemPackage) aboutLine = s.update != null ? t('updateBySystem', { v: s.update }) : t('fromSystem');
  else aboutLine = s.update != null ? t('updateAvailable', { v: s.update }) : t('fromSite');
  const hasUpdate = s.store ? !!s.storeUpdate : s.update != null && !s.systemPackage;
  const aboutGroup = group(t('about'),
    h('p', { class: 'strong' }, h('bdi', { dir: 'ltr' }, 'Tallyhawk ' + (s.version || ''))),
    h('p', { class: 'muted small' }, aboutLine),
    hasUpdate ? h('div', { class: 'btn-row' }, s.store ? storeUpdateButton() : updateButton()) : null,
    h('div', { class: 'btn-row' }, btn(t('reportProblem'), reportProblem), btn(t('logs'), () => bridge('openConfigFolder'))));

  const languages = Array.isArray(s.languages) ? s.languages : [];
  const appearance = group(t('appearance'),
    h('p', { class: 'strong' }, t('theme')),
    h('div', { class: 'swatches' }, THEMES.map(([id, bg, accent]) => h('button', {
      type: 'button', class: 'theme-swatch' + (S.theme === id ? ' on' : ''), 'data-swatch': id, 'data-key': 'theme-' + id,
      'aria-pressed': S.theme === id ? 'true' : 'false', onclick: () => setTheme(id),
    }, h('span', { class: 'swatch', style: `background:linear-gradient(135deg, ${bg} 55%, ${accent} 55%)` }), h('span', null, t('theme.' + id))))),
    h('p', { class: 'strong' }, t('language')),
    h('select', {
      name: 'lang', 'data-key': 'lang', 'aria-label': t('language'),
      onchange: async (e) => {
        const r = await bridge('setLanguage', { lang: e.target.value });
        if (r.status === 200 && r.data) takeState(r.data);
        dropLanguageData();
        render();
      },
    }, languages.map((l) => h('option', { value: l.code, selected: l.code === S.lang, lang: l.code }, l.name))));

  const on = !!s.autostart;
  // Windows starts programs with itself; other systems start them when the user logs in.
  const autostartLabel = t(s.system && s.system !== 'windows' ? 'autostartAtLogin' : 'autostart');
  const startup = group(t('startup'),
    h('div', { class: 'switch-line' },
      h('div', null, h('p', { class: 'strong' }, autostartLabel), h('p', { class: 'muted small' }, t('autostartHint'))),
      h('button', {
        type: 'button', class: 'switch' + (on ? ' on' : ''), role: 'switch', 'aria-checked': on ? 'true' : 'false',
        'aria-label': autostartLabel, title: autostartLabel, 'data-key': 'autostart',
        onclick: async () => {
          const r = await bridge('setAutostart', { on: !on });
          if (r.status === 200 && r.data) takeState(r.data);
          if (S.page === 'settings') render();
        },
      }, h('span', { class: 'knob' }))));

  put(main, h('div', { class: 'settings' },
    heading(t('nav.settings')),
    h('div', { class: 'settings-cols' },
      h('div', { class: 'col' }, accountGroup, replaysGroup, aboutGroup),
      h('div', { class: 'col' }, appearance, startup))));
};

// ---------------------------------------------------------------------------------------------
// Start

async function start() {
  S.replays.filter = freshFilter();
  log('started');
  let theme = 'default';
  try {
    theme = localStorage.getItem('theme') || 'default';
  } catch (e) {
    theme = 'default';
  }
  if (!THEMES.some(([id]) => id === theme)) theme = 'default';
  S.theme = theme;
  document.documentElement.dataset.theme = theme;
  await loadState();
  render();
  await ensureHome();
  render();
  setInterval(() => {
    if (S.page === 'home') refreshHome();
  }, 120000);
}

start();

// The one way in from outside the page (the browser tests): open a screen without the rail.
export { go };
