import { S } from './state.js';
import { raceName, t } from './format.js';

// Building the page: elements from data (never from markup), icons, the site's pictures, and
// the tooltip on text cut with an ellipsis.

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

export { avatar, clear, h, icon, ICONS, imgEl, mapThumb, put, raceBadge, raceIcon, raceLabel, spinner, SVG };
