import { DISCORD_INVITE, RACE_LIST, S, SITE_DOMAIN } from './state.js';
import { bridge, openSite } from './bridge.js';
import { h, raceBadge, raceLabel } from './dom.js';
import { raceName, t } from './format.js';
import { reportProblem, signIn, toast } from './dialogs.js';
import { loadState, render, takeState } from './shell.js';
import { homeData, notOnSite } from './screens/home.js';
import { showTournaments } from './screens/news.js';

// Pieces several screens show: headings, cards and buttons, the account and folder problems,
// the links row, the update buttons, the race pills.
//
// Stable hooks (kept across changes, for the browser tests):
//   .links                          the links row

const heading = (title, sub, extra) =>
  h('header', { class: 'page-head' }, h('div', null, h('h1', null, title), sub ? h('p', { class: 'sub' }, sub) : null), extra || null);

const card = (cls, ...children) => h('section', { class: 'card ' + (cls || '') }, children);

function btn(label, onclick, cls, attrs) {
  return h('button', Object.assign({ type: 'button', class: 'btn ' + (cls || ''), onclick }, attrs || {}), label);
}

function signedOutCard() {
  return card('hero',
    h('img', { class: 'hero-logo', src: '/logo.svg', alt: '' }),
    h('h2', null, t('signedOut.title')),
    S.state.signedOutByUpdate ? h('p', { class: 'strong' }, t('signedOut.updated')) : null,
    h('p', { class: 'muted' }, t('signedOut.text')),
    btn(t('signIn'), signIn, 'primary big'));
}

function rejectedCard() {
  return card('hero',
    h('img', { class: 'hero-logo', src: '/logo.svg', alt: '' }),
    h('h2', null, t('acct.rejected')),
    h('p', { class: 'muted' }, t('signedOut.text')),
    btn(t('signIn'), signIn, 'primary big'));
}

function homeErrorCard() {
  return card('hero',
    h('img', { class: 'hero-logo', src: '/logo.svg', alt: '' }),
    h('p', null, t('error')),
    btn('↻', () => {
      homeData.retry();
      render();
    }, 'primary big retry', { 'aria-label': t('retry'), title: t('retry') }));
}

function accountProblem() {
  const account = S.state.account;
  if (account === 'rejected') return { cls: 'bad', title: t('acct.rejected'), action: [t('signIn'), signIn] };
  if ((account === 'notLinked' || account === 'connected') && notOnSite()) {
    return { cls: 'warn', title: t('acct.notOnSite'), detail: t('acct.notOnSiteHow') };
  }
  if (account === 'notLinked') {
    return { cls: 'warn', title: t('acct.notLinked'), action: [t('linkOnSite'), () => openSite('/account#linked-player')] };
  }
  if (account === 'paused') return { cls: 'warn', title: t('acct.paused') };
  return null;
}

// Nothing uploads from a replay folder that is not there (a Steam library that was not found, a
// drive that is gone): said before anything about the account, with the way out.
function folderProblem() {
  if (S.state.replayCount != null) return null;
  return { cls: 'bad', title: t('folderGone'), detail: t('folderGone.how'), action: [t('chooseFolder'), chooseFolder] };
}

async function chooseFolder() {
  const r = await bridge('pickFolder');
  if (r.status === 200 && r.data) takeState(r.data);
  render();
}

// A folder that cannot be opened says so rather than doing nothing.
async function openFolder() {
  const r = await bridge('openFolder');
  if (r.status === 200) return;
  toast(t('folderMissing'), true);
  await loadState();
  render();
}

function linksBlock() {
  return h('nav', { class: 'links', 'aria-label': t('link.support') },
    btn(SITE_DOMAIN, () => openSite('/'), 'link'),
    btn('Discord', () => openSite(DISCORD_INVITE), 'link'),
    btn(t('link.tournaments'), showTournaments, 'link'),
    btn(t('reportProblem'), reportProblem, 'link report-link'),
    btn('♥ ' + t('link.support'), () => openSite('/support'), 'link support'));
}

function updateButton() {
  const b = btn(t('updateNow'), async () => {
    b.disabled = true;
    b.textContent = t('updating');
    const r = await bridge('installUpdate');
    if (r.status === 200) return; // the new build takes over and closes this window
    toast(t('updateFailed'), true, 9000);
    openSite('/account');
    b.disabled = false;
    b.textContent = t('updateNow');
  }, 'primary update-btn');
  return b;
}

function storeUpdateButton() {
  if (S.state.storeInstalling) return btn(t('updating'), null, 'primary update-btn', { disabled: true });
  return btn(t('updateNow'), () => bridge('storeInstall'), 'primary update-btn');
}

function updateCard() {
  const s = S.state;
  if (s.store) {
    if (!s.storeUpdate) return null;
    return card('update-card', h('span', { class: 'update-text' }, t('storeUpdate')), storeUpdateButton());
  }
  if (s.update == null) return null;
  // A copy the system's package manager installed is updated by it, never by this program.
  if (s.systemPackage) return card('update-card', h('span', { class: 'update-text' }, t('updateBySystem', { v: s.update })));
  return card('update-card', h('span', { class: 'update-text' }, t('updateAvailable', { v: s.update })), updateButton());
}

function racePills(current, choose, keyPrefix) {
  return h('div', { class: 'race-pills', role: 'group' },
    h('button', {
      type: 'button', class: 'race-pill all' + (current == null ? ' on' : ''), 'data-race': '', 'data-key': keyPrefix + '-all',
      'aria-pressed': current == null ? 'true' : 'false', onclick: () => choose(null),
    }, t('allRaces')),
    RACE_LIST.map((slug) => h('button', {
      type: 'button', class: 'race-pill' + (current === slug ? ' on' : ''), 'data-race': slug, 'data-key': keyPrefix + '-' + slug,
      title: raceName(slug), 'aria-label': raceLabel(slug), 'aria-pressed': current === slug ? 'true' : 'false', onclick: () => choose(slug),
    }, raceBadge(slug))));
}

export { accountProblem, btn, card, chooseFolder, folderProblem, heading, homeErrorCard, linksBlock, openFolder, racePills, rejectedCard, signedOutCard, storeUpdateButton, updateButton, updateCard };
