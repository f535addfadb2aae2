import { RACE_LIST, S } from '../state.js';
import { screen } from '../screens.js';
import { bridge, openSite } from '../bridge.js';
import { avatar, clear, h, icon, ICONS, mapThumb, put, raceBadge, raceIcon, raceLabel, spinner } from '../dom.js';
import { bidi, dateFieldHint, fmtDateField, fmtDuration, fmtNum, fmtWhen, parseDateField, raceName, t } from '../format.js';
import { toast } from '../dialogs.js';
import { loader } from '../loader.js';
import { go, render } from '../shell.js';
import { btn, card, heading, signedOutCard } from '../pieces.js';
import { notOnSite } from './home.js';

// Replays: the player's own uploads or everything on the site with filters, a page at a time,
// and the chosen replay's cards in the side column.
//
// Stable hooks (kept across changes, for the browser tests):
//   .replay-row[data-id]            a replay row (Home and Replays); aria-pressed on the selected one
//   .more button                    "Show more" under a list (.replay-list, .ladder-card)
//   .scope button[data-scope]       mine / all switch on Replays
//   .filters                        the filter bar: input[name=player], select[name=map],
//                                   select[name=sort], input[name=minElo|maxElo|from|to],
//                                   .race-pill[data-race], .mode-pill[data-mode] (any 1 2 3 4 0)
//   .preview                        the selected replay's cards in the side column; .download

function freshFilter() {
  return { player: '', map: '', races: [], minElo: null, maxElo: null, teamSize: null, from: null, to: null, sort: 'newest' };
}

const R = {
  scope: 'mine', picked: false, filter: freshFilter(), typed: {}, items: [], page: 0, hasNext: false,
  sel: 0, maps: [], minElo: null, maxElo: null, total: null, patch: null, fill: null,
};
// The replays this window downloaded, by id: the file's name in the playback folder.
const downloaded = {};

// A page of the list; the first page of an answer also tells the filters' choices.
const list = loader('replays', {
  path: (more) => '/api/app/replays?' + replayQuery(more ? R.page + 1 : 0),
  wanted: () => !(R.scope === 'mine' && S.state.account === 'signedOut'),
  started: (more) => {
    if (R.fill) R.fill(more ? 'more' : 'all');
  },
  take: (data, more) => {
    const items = Array.isArray(data.items) ? data.items : [];
    R.items = more ? R.items.concat(items) : items;
    R.page = more ? R.page + 1 : 0;
    R.hasNext = !!data.hasNext;
    if (data.maps) {
      R.maps = Array.isArray(data.maps) ? data.maps : [];
      R.minElo = data.minElo;
      R.maxElo = data.maxElo;
      R.total = data.total;
      R.patch = data.patch;
    }
    if (!R.items.some((item) => item.id === R.sel)) R.sel = R.items.length ? R.items[0].id : 0;
    return true;
  },
  failed: () => toast(t('error'), true),
  shown: (more) => {
    if (more && R.fill) R.fill('appended');
    else render();
  },
});

function resetReplayList() {
  R.items = [];
  R.page = 0;
  R.hasNext = false;
  list.reset();
}

// Opens Replays on one replay (a row of Home's recent uploads).
function showReplay(id) {
  R.sel = id;
  go('replays');
}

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

// Every change of a filter or the scope starts the list again from page 0.
function reloadReplays() {
  resetReplayList();
  render();
}

function setScope(scope) {
  R.scope = scope;
  R.picked = true;
  R.total = null;
  reloadReplays();
}

const replayTimers = {};

function typedFilter(name, value, parse) {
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
  const f = R.filter;
  const setNow = (name, value) => {
    R.filter[name] = value;
    reloadReplays();
  };
  const typedValue = (name, fallback) => (Object.prototype.hasOwnProperty.call(R.typed, name) ? R.typed[name] : fallback);
  const maps = Array.isArray(R.maps) ? [...R.maps].sort((a, b) => String(a.name).localeCompare(String(b.name), S.lang)) : [];
  const two = f.races.length >= 2;
  const modes = [[null, t('anyMode'), 'any'], [1, '1×1', '1'], [2, '2×2', '2'], [3, '3×3', '3'], [4, '4×4', '4'], [0, 'FFA', '0']];
  // A date in the app's language (the browser's own date field would follow the browser's);
  // applied once it is a whole date, or cleared.
  const dateField = (name, label) => h('label', { class: 'field-label' }, label,
    h('input', {
      type: 'text', name, class: 'date', 'data-key': 'f-' + name, inputmode: 'numeric', autocomplete: 'off', spellcheck: 'false',
      placeholder: dateFieldHint(), value: typedValue(name, fmtDateField(f[name])),
      oninput: (e) => {
        e.target.removeAttribute('aria-invalid');
        typedFilter(name, e.target.value, (v) => {
          const iso = parseDateField(v);
          return iso === undefined ? R.filter[name] : iso;
        });
      },
      onchange: (e) => {
        if (parseDateField(e.target.value) === undefined) e.target.setAttribute('aria-invalid', 'true');
      },
    }));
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
      dateField('from', t('dateFrom')),
      dateField('to', t('dateTo')),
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

function drawReplays(main, side) {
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
  const box = card('replay-list');
  put(main, box);
  R.fill = (mode) => fillReplayList(box, mode);
  R.fill('all');
  if (!R.items.length) list.load();
  const shown = R.items.find((item) => item.id === R.sel) || R.items[0];
  if (shown) put(side, replayPreview(shown));
}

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

function fillReplayList(box, mode) {
  const rowFor = (item) => replayRow(item, {
    sel: item.id === R.sel,
    onclick: () => {
      R.sel = item.id;
      render();
    },
  });
  const more = () => (R.hasNext ? moreButton(list.busy, () => list.load(true), '.replay-row') : null);
  if (mode === 'more') {
    const b = box.querySelector('.more button');
    if (b) b.disabled = true;
    return;
  }
  if (mode === 'appended') {
    // The rows already on screen stay where they are; only the button is replaced.
    const old = box.querySelector('.more');
    if (old) old.remove();
    const shown = box.querySelectorAll('.replay-row').length;
    put(box, R.items.slice(shown).map(rowFor), more());
    return;
  }
  clear(box);
  if (R.items.length) {
    put(box, R.items.map(rowFor), more());
  } else if (list.busy) {
    put(box, h('div', { class: 'fill-center pad' }, spinner()));
  } else if (R.scope === 'mine' && notOnSite()) {
    put(box, h('div', { class: 'empty' }, h('p', { class: 'strong' }, t('acct.notOnSite')), h('p', { class: 'muted' }, t('acct.notOnSiteHow'))));
  } else {
    put(box, h('div', { class: 'empty' }, h('p', { class: 'muted' }, t('emptyList'))));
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
  const saved = downloaded[rep.id];
  if (saved) return btn(t('showInFolder'), () => bridge('showFile', { name: saved }), 'download');
  const b = btn(t('downloadRec'), async () => {
    b.disabled = true;
    b.textContent = t('downloading');
    const r = await bridge('downloadReplay', { replay: rep.id });
    if (r.status === 200 && r.data && r.data.name) {
      downloaded[rep.id] = r.data.name;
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

screen('replays', {
  draw: drawReplays,
  side: true,
  opened() {
    // The first upload may have landed since the list came back empty.
    if (!R.items.length && !list.busy) list.reset();
  },
  accountChanged() {
    resetReplayList();
    if (S.state.account !== 'signedOut') R.scope = 'mine';
    R.picked = false;
  },
});

export { moreButton, replayRow, showReplay };
