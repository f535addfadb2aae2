import { screen } from '../screens.js';
import { avatar, h, imgEl, put, raceIcon, spinner } from '../dom.js';
import { fmtNum, t, tn } from '../format.js';
import { toast } from '../dialogs.js';
import { loader } from '../loader.js';
import { render } from '../shell.js';
import { card, heading, racePills } from '../pieces.js';

// Clans: the site's clans, by race, and two of them compared side by side.
//
// Stable hooks (kept across changes, for the browser tests):
//   .clan-card[data-index]          clan cards; .clan-card.a / .clan-card.b the compared pair; .duel

// a and b: the two clans compared, by their place in the list.
const C = { race: null, a: 0, b: 1 };

const clans = loader('clans', {
  path: () => '/api/app/clans' + (C.race ? '?race=' + encodeURIComponent(C.race) : ''),
  key: () => C.race || '',
  accept: (r) => r.status === 200 && Array.isArray(r.data),
  failed: () => toast(t('error'), true),
  retryOnDraw: true,
});

function clanIcon(clan, cls) {
  const c = clan || {};
  const pic = imgEl(c.icon, 'pic', c.tag || '');
  return h('span', { class: 'clan-icon ' + (cls || '') }, h('bdi', { class: 'clan-icon-tag' }, c.tag || ''), pic);
}

function drawClans(main) {
  put(main, heading(t('clans.title'), t('clans.sub')),
    racePills(C.race, (race) => {
      C.race = race;
      clans.reset();
      render();
    }, 'clans'));
  if (!clans.value) {
    put(main, h('div', { class: 'fill-center pad' }, spinner()));
    clans.load();
    return;
  }
  const list = clans.value;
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
}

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

screen('clans', { draw: drawClans });

export { clanIcon, miniFig };
