import { S } from './state.js';
import { h } from './dom.js';

// Translation and formatting: the texts of the string table (i18n.js), plurals, race names,
// numbers, durations and dates in the app's language.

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

export { bidi, fmtAgo, fmtDate, fmtDuration, fmtNum, fmtWhen, parseTime, raceName, t, tn, tx };
