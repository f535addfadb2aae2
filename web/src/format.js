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

// A date as the app's language writes it in numbers: Intl's own order of day, month and year and
// what stands between them ("12/14/2020", "14.12.2020", "2020/12/14"; in Arabic with the marks
// that keep it right to left). The page's date fields show and take dates this way, whatever
// language the browser itself was set up in; the site is sent ISO dates.
const DATE_DAY = Date.UTC(2020, 11, 14);

function dateShape() {
  const parts = new Intl.DateTimeFormat(locale(Intl.DateTimeFormat), { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' })
    .formatToParts(DATE_DAY);
  const shape = parts.filter((p) => p.type === 'year' || p.type === 'month' || p.type === 'day' || p.type === 'literal')
    .map((p) => (p.type === 'literal' ? { text: p.value } : { field: p.type }));
  return shape.filter((p) => p.field).length === 3 ? shape : [{ field: 'year' }, { text: '-' }, { field: 'month' }, { text: '-' }, { field: 'day' }];
}

// "2026-11-01" in the app's language; '' for no date.
function fmtDateField(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso || '');
  if (!m) return '';
  const value = { year: m[1], month: m[2], day: m[3] };
  return dateShape().map((p) => (p.field ? value[p.field] : p.text)).join('');
}

// What an empty date field shows: the language's letters for day, month and year in its order.
function dateFieldHint() {
  const [day, month, year] = t('dateLetters').split('|');
  const letters = { day, month, year };
  return dateShape().map((p) => (p.field ? letters[p.field] || '' : p.text)).join('');
}

// A date typed in the app's language (or as ISO, year first), as "2026-11-01"; null for an empty
// field; undefined for anything that is not a whole, real date.
function parseDateField(text) {
  const digits = String(text).replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0));
  if (!digits.trim()) return null;
  const groups = digits.match(/\d+/g) || [];
  if (groups.length !== 3 || /[^\d\s./\-\u200e\u200f\u061c]/.test(digits.replace(/\d+/g, ''))) return undefined;
  const order = groups[0].length === 4 ? ['year', 'month', 'day'] : dateShape().filter((p) => p.field).map((p) => p.field);
  const value = {};
  order.forEach((field, i) => {
    value[field] = Number(groups[i]);
  });
  if (String(groups[order.indexOf('year')]).length !== 4) return undefined;
  const d = new Date(Date.UTC(value.year, value.month - 1, value.day));
  if (d.getUTCFullYear() !== value.year || d.getUTCMonth() !== value.month - 1 || d.getUTCDate() !== value.day) return undefined;
  return d.toISOString().slice(0, 10);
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

export { bidi, dateFieldHint, fmtAgo, fmtDate, fmtDateField, fmtDuration, fmtNum, fmtWhen, parseDateField, parseTime, raceName, t, tn, tx };
