import { S } from '../state.js';
import { screen } from '../screens.js';
import { api, openSite } from '../bridge.js';
import { avatar, clear, h, put, raceIcon, spinner } from '../dom.js';
import { bidi, fmtDate, fmtNum, raceName, t } from '../format.js';
import { confirmBox, toast } from '../dialogs.js';
import { loader } from '../loader.js';
import { go, render } from '../shell.js';
import { btn, card } from '../pieces.js';
import { clanIcon, miniFig } from './clans.js';

// My clan, for clan leaders: the roster, adding and removing members, the log of changes.
//
// Stable hooks (kept across changes, for the browser tests):
//   .roster, .add-player, .remove-member, .roster-log    My clan tools

const myClan = loader('myclan', {
  path: () => '/api/app/my-clan',
  // Not (or no longer) a leader: the screen is not for this player.
  failed: () => {
    if (S.page === 'myclan') go('home');
  },
  retryOnDraw: true,
});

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
    myClan.set(r.data);
    toast(t(action === 'add' ? 'added' : 'removed', { name }));
    if (S.page === 'myclan') render();
  } else {
    toast(clanError(r.data && r.data.message), true);
  }
}

function drawMyClan(main, side) {
  const data = myClan.value;
  if (!data) {
    put(main, h('div', { class: 'fill-center pad' }, spinner()));
    myClan.load();
    return;
  }
  const entry = data.clan || {};
  const c = entry.clan || {};
  const rows = Array.isArray(entry.rows) ? entry.rows : [];
  const logRows = Array.isArray(data.log) ? data.log : [];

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
}

screen('myclan', {
  draw: drawMyClan,
  side: true,
  accountChanged() {
    myClan.reset(); // another account may lead another clan, or none
  },
});
