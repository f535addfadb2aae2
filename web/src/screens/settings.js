import { S, THEMES } from '../state.js';
import { screen } from '../screens.js';
import { bridge, openSite } from '../bridge.js';
import { avatar, h, put } from '../dom.js';
import { t, tn } from '../format.js';
import { confirmBox, reportProblem, showNotices, signIn } from '../dialogs.js';
import { languageChanged, render, setTheme, takeState } from '../shell.js';
import { btn, card, chooseFolder, heading, openFolder, storeUpdateButton, updateButton } from '../pieces.js';
import { ensureHome, home, homeData, homeError, me } from './home.js';

// Settings: the account, the replay folder and the log, the program's version and updates, the
// theme and language, starting with the system.
//
// Stable hooks (kept across changes, for the browser tests):
//   .settings .theme-swatch[data-swatch], select[name=lang], .switch[role=switch]

function drawSettings(main) {
  const s = S.state;
  const account = s.account;
  // The account's name and picture come with Home's data (which redraws this screen too).
  if (account !== 'signedOut' && account !== 'rejected' && !home() && !homeError()) ensureHome();
  const group = (title, ...children) => card('group', h('h2', { class: 'caps-title' }, title), children);
  const m = me();

  let accountGroup;
  if (account === 'signedOut') {
    accountGroup = group(t('account'),
      h('p', { class: 'strong' }, t('signedOut.title')),
      h('p', { class: 'muted' }, t('signedOut.text')),
      btn(t('signIn'), signIn, 'primary'));
  } else {
    const player = m && m.player;
    let line = t('viaSteam');
    if (home()) line += ' · ' + (player ? t('profileLinked') : t('acct.notLinked'));
    accountGroup = group(t('account'),
      h('div', { class: 'account-line' },
        avatar(m && m.avatar, (m && m.displayName) || '', 'lg gradient'),
        h('div', null, h('div', { class: 'strong' }, h('bdi', null, m ? m.displayName || '' : '…')), h('div', { class: 'muted small' }, line))),
      h('div', { class: 'btn-row' },
        player && player.hash ? btn(t('profileOnSite'), () => openSite('/players/' + player.hash)) : null,
        btn(t('signOut'), async () => {
          if (!(await confirmBox(t('confirmSignOut'), t('signOut')))) return;
          const r = await bridge('signOut');
          if (r.status === 200 && r.data) takeState(r.data);
          homeData.reset();
          render();
        }, 'danger-outline')));
  }

  const count = s.replayCount;
  const replaysGroup = group(t('nav.replays'),
    h('p', { class: 'strong' }, t('folder')),
    h('div', { class: 'path selectable', title: s.playbackDir || '', dir: 'ltr' }, s.playbackDir || ''),
    h('p', { class: 'muted small' }, count == null ? t('folderMissing') : tn('filesInFolder', count)),
    h('div', { class: 'btn-row' },
      btn(t('open'), openFolder),
      btn(t('change'), chooseFolder)),
    h('pre', { class: 'log-box selectable', tabindex: 0 }, s.log ? s.log : '—'));

  let aboutLine;
  if (s.store) aboutLine = s.storeUpdate ? t('storeUpdate') : t('fromStore');
  else if (s.systemPackage) aboutLine = s.update != null ? t('updateBySystem', { v: s.update }) : t('fromSystem');
  else aboutLine = s.update != null ? t('updateAvailable', { v: s.update }) : t('fromSite');
  const hasUpdate = s.store ? !!s.storeUpdate : s.update != null && !s.systemPackage;
  const aboutGroup = group(t('about'),
    h('div', { class: 'version-line' },
      h('p', { class: 'strong' }, h('bdi', { dir: 'ltr' }, 'Tallyhawk ' + (s.version || ''))),
      h('button', { type: 'button', class: 'btn link small', 'data-key': 'notices', onclick: showNotices }, t('notices'))),
    h('p', { class: 'muted small' }, aboutLine),
    hasUpdate ? h('div', { class: 'btn-row' }, s.store ? storeUpdateButton() : updateButton()) : null,
    h('div', { class: 'btn-row' }, btn(t('reportProblem'), reportProblem), btn(t('logs'), () => bridge('openConfigFolder'))));

  const languages = Array.isArray(s.languages) ? s.languages : [];
  const appearance = group(t('appearance'),
    h('p', { class: 'strong' }, t('theme')),
    h('div', { class: 'swatches' }, THEMES.map(([id, bg, accent]) => h('button', {
      type: 'button', class: 'theme-swatch' + (S.theme === id ? ' on' : ''), 'data-swatch': id, 'data-key': 'theme-' + id,
      'aria-pressed': S.theme === id ? 'true' : 'false', onclick: () => setTheme(id),
    }, h('span', { class: 'swatch', style: `background:linear-gradient(135deg, ${bg} 55%, ${accent} 55%)` }), h('span', null, t('theme.' + id))))),
    h('p', { class: 'strong' }, t('language')),
    h('select', {
      name: 'lang', 'data-key': 'lang', 'aria-label': t('language'),
      onchange: async (e) => {
        const r = await bridge('setLanguage', { lang: e.target.value });
        if (r.status === 200 && r.data) takeState(r.data);
        languageChanged();
        render();
      },
    }, languages.map((l) => h('option', { value: l.code, selected: l.code === S.lang, lang: l.code }, l.name))));

  const on = !!s.autostart;
  // Windows starts programs with itself; other systems start them when the user logs in.
  const autostartLabel = t(s.system && s.system !== 'windows' ? 'autostartAtLogin' : 'autostart');
  const startup = group(t('startup'),
    h('div', { class: 'switch-line' },
      h('div', null, h('p', { class: 'strong' }, autostartLabel), h('p', { class: 'muted small' }, t('autostartHint'))),
      h('button', {
        type: 'button', class: 'switch' + (on ? ' on' : ''), role: 'switch', 'aria-checked': on ? 'true' : 'false',
        'aria-label': autostartLabel, title: autostartLabel, 'data-key': 'autostart',
        onclick: async () => {
          const r = await bridge('setAutostart', { on: !on });
          if (r.status === 200 && r.data) takeState(r.data);
          if (S.page === 'settings') render();
        },
      }, h('span', { class: 'knob' }))));

  put(main, h('div', { class: 'settings' },
    heading(t('nav.settings')),
    h('div', { class: 'settings-cols' },
      h('div', { class: 'col' }, accountGroup, replaysGroup, aboutGroup),
      h('div', { class: 'col' }, appearance, startup))));
}

screen('settings', {
  draw: drawSettings,
  // What the program shows here (the log, the folder, updates) follows its state.
  stateChanged() {
    if (S.page === 'settings') render();
    return false;
  },
});
