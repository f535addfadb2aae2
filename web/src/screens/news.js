import { S } from '../state.js';
import { screen } from '../screens.js';
import { openSite } from '../bridge.js';
import { h, imgEl, put, spinner } from '../dom.js';
import { bidi, t } from '../format.js';
import { loader } from '../loader.js';
import { go, render } from '../shell.js';
import { btn, card, heading, linksBlock } from '../pieces.js';
import { home, newsCard, tournamentCard } from './home.js';

// News and tournaments: two tabs, each a list the site sends in the app's language.
//
// Stable hooks (kept across changes, for the browser tests):
//   .news-card[data-id], .tour-card, .tour-post         news and tournaments
//   .tabs button[data-tab]          news / tournaments switch

const N = { tab: 'news' };

// A list in the app's language; one that could not be had shows as empty until the player comes
// back to the screen.
const inLanguage = (path) => loader('news', {
  path: () => path + '?lang=' + encodeURIComponent(S.lang),
  key: () => S.lang,
  accept: (r) => r.status === 200 && Array.isArray(r.data),
});
const newsList = inLanguage('/api/mobile/news');
const tournamentList = inLanguage('/api/app/tournaments');
const listOf = (l) => (l.failed ? [] : l.value);

// Opens News on the tournaments tab (the links row's "Tournaments").
function showTournaments() {
  N.tab = 'tournaments';
  go('news');
}

function drawNews(main, side) {
  newsList.load();
  tournamentList.load();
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
  const news = listOf(newsList);
  if (N.tab === 'tournaments') {
    const tours = listOf(tournamentList);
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
  put(side, tournamentCard(home() && home().tournament));
}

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

screen('news', {
  draw: drawNews,
  side: true,
  opened() {
    newsList.retry();
    tournamentList.retry();
  },
  accountChanged() {
    newsList.reset();
    tournamentList.reset();
  },
  languageChanged() {
    newsList.reset();
    tournamentList.reset();
  },
});

export { showTournaments };
