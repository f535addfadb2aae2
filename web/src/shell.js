import { $, S } from './state.js';
import { SCREENS } from './screens.js';
import { bridge, log } from './bridge.js';
import { clear, h, icon, ICONS, imgEl, put } from './dom.js';
import { t } from './format.js';
import { me } from './screens/home.js';

// The shell: the state snapshot the program sends and how the page follows it, the rail, and
// which screen shows. Screens register in screens.js; the shell tells them of the moments they
// care about and knows nothing of their data.
//
// Stable hooks (kept across changes, for the browser tests):
//   body[data-page]                 the screen showing; body.no-side without the side column
//   #rail button[data-page=NAME]    rail buttons (home replays ladder clans news myclan settings),
//                                   aria-current="page" on the current one; #rail .me = the "me" button

function applyLang() {
  document.documentElement.lang = S.lang;
  document.documentElement.dir = S.lang === 'ar' ? 'rtl' : 'ltr';
}

// The screens in the rail's order, which is also the order they hear of a moment in: Home first,
// whose data the others show parts of.
const ORDER = ['home', 'replays', 'ladder', 'clans', 'news', 'myclan', 'settings'];

// Tells every screen of a moment; one may end the round.
function tell(moment, ...args) {
  for (const name of ORDER) {
    const s = SCREENS.get(name);
    if (s && s[moment] && s[moment](...args) === true) return true;
  }
  return false;
}

// The app's language changed (in the page or in the program's own settings window).
function languageChanged() {
  tell('languageChanged');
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

let stateTimer = 0;

// Events come in bursts (an upload landed, the token changed, an update arrived): one reload
// once they have been quiet for 400 ms.
function onStateEvent() {
  clearTimeout(stateTimer);
  stateTimer = setTimeout(reactToState, 400);
}

async function reactToState() {
  const before = S.state;
  const changed = await loadState();
  if (S.state.account !== before.account) {
    tell('accountChanged');
    render();
    return;
  }
  if (changed.lang) {
    // Changed in the program's own settings window: everything is redrawn in the new language.
    languageChanged();
    render();
    return;
  }
  renderRail();
  tell('stateChanged', before);
}

// ---------------------------------------------------------------------------------------------
// Navigation and drawing

function go(page) {
  if (page !== S.page) log('screen: ' + page);
  const s = SCREENS.get(page);
  if (s && s.opened) s.opened();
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

function render() {
  renderRail();
  const main = $('main');
  const side = $('side');
  const page = SCREENS.has(S.page) ? S.page : 'home';
  const shown = SCREENS.get(page);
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
  document.body.classList.toggle('no-side', !shown.side);
  document.body.dataset.page = page;
  main.classList.toggle('fixed', !!shown.fixed);
  shown.draw(main, side);
  if (shown.drawn) shown.drawn(main);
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

export { go, languageChanged, loadState, onStateEvent, render, setTheme, takeState };
