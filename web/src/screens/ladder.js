import { screen } from '../screens.js';
import { openSite } from '../bridge.js';
import { clear, h, put, raceIcon, spinner } from '../dom.js';
import { bidi, fmtAgo, fmtNum, raceName, t } from '../format.js';
import { toast } from '../dialogs.js';
import { loader } from '../loader.js';
import { render } from '../shell.js';
import { card, heading, racePills } from '../pieces.js';
import { moreButton } from './replays.js';

// Ladder: the 1v1 leaderboard, by race, fifty rows at a time, and the site's figures.
//
// Stable hooks (kept across changes, for the browser tests):
//   .ladder-table tr[data-hash]     clickable ladder rows; .race-pill[data-race=""] = all races

const L = { race: null, rows: [], cursor: null, fill: null };

const stats = loader('ladder', {
  path: () => '/api/app/ladder-stats',
  retryOnDraw: true,
});

const rows = loader('ladder', {
  path: (more) => {
    const q = new URLSearchParams({ mode: '1v1', limit: '50' });
    if (L.race) q.set('race', L.race);
    if (more && L.cursor != null) q.set('cursor', String(L.cursor));
    return '/api/mobile/leaderboard?' + q.toString();
  },
  key: () => L.race || '',
  started: () => {
    if (L.fill) L.fill();
  },
  take: (data) => {
    L.rows = L.rows.concat(Array.isArray(data.rows) ? data.rows : []);
    L.cursor = data.nextCursor == null ? null : data.nextCursor;
    return true;
  },
  failed: () => toast(t('error'), true),
  shown: () => {
    if (L.fill) L.fill();
  },
});

function drawLadder(main) {
  put(main, heading(t('nav.ladder'), t('ladder.sub')),
    racePills(L.race, (race) => {
      L.race = race;
      L.rows = [];
      L.cursor = null;
      rows.reset();
      render();
    }, 'ladder'));
  stats.load();
  const figures = stats.value || {};
  put(main, h('div', { class: 'figures' },
    card('figure', h('span', { class: 'live-dot green', 'aria-hidden': 'true' }), h('div', null, h('div', { class: 'figure-value' }, fmtNum(figures.steamOnline)), h('div', { class: 'muted' }, t('steamOnline')))),
    card('figure', h('img', { class: 'figure-logo', src: '/logo.svg', alt: '' }), h('div', null, h('div', { class: 'figure-value' }, fmtNum(figures.appUsers)), h('div', { class: 'muted' }, t('appUsers'))))));
  const table = card('ladder-card');
  put(main, table);
  L.fill = () => fillLadder(table);
  L.fill();
  if (!L.rows.length) rows.load();
}

function fillLadder(box) {
  clear(box);
  if (!L.rows.length) {
    put(box, rows.busy ? h('div', { class: 'fill-center pad' }, spinner()) : h('div', { class: 'empty' }, h('p', { class: 'muted' }, t('emptyList'))));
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
    L.cursor != null ? moreButton(rows.busy, () => rows.load(true), 'tbody tr') : null);
}

screen('ladder', { draw: drawLadder });
