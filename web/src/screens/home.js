import { S } from '../state.js';
import { screen } from '../screens.js';
import { api, openSite } from '../bridge.js';
import { avatar, h, imgEl, put, raceBadge, raceIcon, spinner, SVG } from '../dom.js';
import { bidi, fmtDate, fmtNum, fmtWhen, parseTime, raceName, t, tn, tx } from '../format.js';
import { isObject, loader } from '../loader.js';
import { go, render } from '../shell.js';
import { accountProblem, btn, card, folderProblem, homeErrorCard, linksBlock, openFolder, rejectedCard, signedOutCard, updateCard } from '../pieces.js';
import { replayRow, showReplay } from './replays.js';

// Home: the status card, recent uploads, news, the player's card. Home's data (the account's
// player, the figures) also feeds the rail, Settings and News.
//
// Stable hooks (kept across changes, for the browser tests):
//   .status-card[data-problem]      Home's status card: ok | warn | bad; .kpi figures inside
//   .backlog progress               upload backlog progress on Home

// Which of the player's ladder standings (one per race played) the player card shows.
let ladderRace = 0;

const homeData = loader(['home', 'settings'], {
  path: () => '/api/app/home?lang=' + encodeURIComponent(S.lang),
  // An answer that lands after signing out is dropped.
  key: () => S.lang + (S.state.account === 'signedOut' ? ' out' : ''),
  wanted: () => S.state.account !== 'signedOut',
});

const home = () => homeData.value;
// What went wrong with the last answer: the status, -1 when the site could not be reached.
const homeError = () => (homeData.failed ? homeData.status || -1 : null);

// Resolves once Home's data is in (or failed); callers that ask while a load runs share it.
function ensureHome() {
  if (S.state.account === 'signedOut') {
    homeData.reset();
    return Promise.resolve();
  }
  return homeData.load();
}

let homeRefreshing = false;

// Asks again in the background: a new answer replaces the held one only when it differs.
async function refreshHome() {
  if (homeRefreshing || S.state.account === 'signedOut') return;
  homeRefreshing = true;
  try {
    const r = await api('/api/app/home?lang=' + encodeURIComponent(S.lang));
    if (isObject(r) && S.state.account !== 'signedOut') {
      if (JSON.stringify(r.data) !== JSON.stringify(home())) {
        homeData.set(r.data);
        if (S.page === 'home') render();
      }
    }
  } finally {
    homeRefreshing = false;
  }
}

// What of the snapshot Home shows besides the account (Home's own data is compared separately).
const homeFacts = (s) => JSON.stringify([s.gameRecording, s.backlog, s.update, s.store, s.storeUpdate, s.storeInstalling, s.systemPackage, s.version, s.replayCount == null]);

const me = () => (home() && home().me) || null;
const notOnSite = () => {
  const m = me();
  return !!m && !m.player && m.linkProblem === 'notOnSite';
};

// ---------------------------------------------------------------------------------------------
// Drawing

function drawHome(main, side) {
  const account = S.state.account;
  const wrap = h('div', { class: 'home' });
  put(main, wrap);
  if (account === 'signedOut') {
    put(wrap, signedOutCard(), linksBlock());
    return;
  }
  if (account === 'rejected' || homeError() === 401) {
    put(wrap, rejectedCard(), linksBlock());
    return;
  }
  if (!home() && homeError()) {
    put(wrap, homeErrorCard(), linksBlock());
    return;
  }
  if (!home()) {
    // Home's frame at once, from what the program itself knows (the update, the folder, the
    // recording, the backlog); the site's part fills in when it answers.
    wrap.setAttribute('aria-busy', 'true');
    put(wrap,
      h('header', { class: 'page-head home-head' },
        h('span', { class: 'skeleton skeleton-title', 'aria-hidden': 'true' }),
        h('span', { class: 'version', dir: 'ltr' }, 'v' + (S.state.version || ''))),
      updateCard(),
      statusCard([]),
      h('section', { class: 'home-recent' },
        h('div', { class: 'section-head' }, h('h2', null, t('recent'))),
        card('recent-card skeleton-list', [0, 1, 2].map(() => h('div', { class: 'skeleton skeleton-row', 'aria-hidden': 'true' })))),
      linksBlock());
    put(side, card('player-card skeleton-card', h('div', { class: 'player-top' },
      h('span', { class: 'skeleton skeleton-avatar', 'aria-hidden': 'true' }),
      h('span', { class: 'skeleton skeleton-line', 'aria-hidden': 'true' }))));
    ensureHome();
    return;
  }
  const data = home();
  const m = data.me || {};
  const player = m.player || null;
  const recent = Array.isArray(data.recent) ? data.recent : [];
  const news = Array.isArray(data.news) ? data.news : [];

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
            showReplay(r.id);
          },
        })))
        : card('empty-card', h('p', { class: 'muted' }, t('noUploads')))),
    news.length
      ? h('section', { class: 'home-news' },
        h('div', { class: 'section-head' }, h('h2', null, t('news')), btn(t('allNews'), () => go('news'), 'link small')),
        h('div', { class: 'news-grid' }, news.map((n) => newsCard(n, 2))))
      : null,
    linksBlock());

  put(side, playerCard(), tournamentCard(data.tournament), liveCard());
}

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
  const data = home() || {};
  return h('section', { class: 'card status-card ' + kind, 'data-problem': kind },
    h('div', { class: 'status-top' },
      h('div', { class: 'pulse ' + kind, 'aria-hidden': 'true' }, h('span', { class: 'dot' })),
      h('div', { class: 'status-text' }, h('h2', null, problem ? problem.title : t('working')), line),
      h('div', { class: 'status-actions' },
        problem && problem.action ? btn(problem.action[0], problem.action[1], 'primary') : null,
        btn(t('openFolder'), openFolder, '', null),
        problem ? null : btn(t('myReplays'), () => go('replays'), 'primary'))),
    h('div', { class: 'kpis' },
      kpi(t('kpi.mine'), data.myUploads),
      kpi(t('kpi.site'), data.siteReplays),
      kpi(t('kpi.games24'), data.myGames24h)));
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
  const data = home() || {};
  const line = (label, value) => h('div', { class: 'live-line' }, h('span', null, label), h('b', null, value));
  return card('live-card',
    h('h3', null, h('span', { class: 'live-dot', 'aria-hidden': 'true' }), t('ladderNow')),
    line(t('steamOnline'), fmtNum(data.steamOnline)),
    line(t('appOnline'), fmtNum(data.appOnline == null ? 0 : data.appOnline)),
    line(t('matches24'), fmtNum(data.matches24h)),
    line(t('yourGames24'), fmtNum(data.myGames24h)));
}

function playerCard() {
  const data = home() || {};
  const m = data.me || {};
  const player = m.player || null;
  if (!player) {
    return card('player-card',
      h('div', { class: 'player-top' },
        avatar(m.avatar, m.displayName, 'lg'),
        h('div', null, h('div', { class: 'player-name' }, h('bdi', null, m.displayName || '')),
          h('div', { class: 'muted small' }, t(notOnSite() ? 'acct.notOnSite' : 'acct.notLinked')))));
  }
  const ladder = Array.isArray(data.ladder) ? data.ladder : [];
  const i = Math.max(0, Math.min(ladderRace, ladder.length - 1));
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
  const overall = data.overall;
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
          ladderRace = at;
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

screen('home', {
  draw: drawHome,
  side: true,
  fixed: true,
  drawn: fitHome,
  opened() {
    // A failed answer is asked again; a rejected token waits for a new one.
    if (homeError() !== 401) homeData.retry();
  },
  accountChanged() {
    homeData.reset();
  },
  languageChanged() {
    homeData.reset();
  },
  stateChanged(before) {
    if (homeError() === 401) {
      // The token may have been replaced while the account stayed "connected": ask again.
      homeData.reset();
      if (S.page === 'home') render();
      return true;
    }
    if (S.page === 'home') {
      // The status card follows the program (recording, backlog, updates) even when the site's
      // answer stays the same.
      if (homeFacts(S.state) !== homeFacts(before)) render();
      refreshHome();
    }
    return false;
  },
});

// Home fits what it shows to the window's height.
let resizeTimer = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    if (S.page === 'home') render();
  }, 150);
});

export { ensureHome, home, homeData, homeError, me, newsCard, notOnSite, refreshHome, tournamentCard };
