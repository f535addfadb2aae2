'use strict';
// The main window's page. It never reaches the network: every read and write goes to the
// program as a bridge command (bridge.js), and the program answers through window.__reply and
// pushes window.__event. Nothing that comes from the site or the program is parsed as markup: it
// goes on the page as text nodes and attribute values through h and put (dom.js).
//
// The modules: state.js (what the whole page shares), bridge.js (the program), dom.js (building
// the page), format.js (texts, numbers, dates), dialogs.js (toasts and dialogs), loader.js (a
// screen's data from the site), screens.js (the screens' registry), shell.js (the rail, which
// screen shows, following the program's state), pieces.js (parts several screens show), and one
// module per screen in screens/, each of which registers itself when imported.
import { S, THEMES } from './state.js';
import { log } from './bridge.js';
import { loadState, render } from './shell.js';
import { ensureHome, refreshHome } from './screens/home.js';
import './screens/replays.js';
import './screens/ladder.js';
import './screens/clans.js';
import './screens/news.js';
import './screens/myclan.js';
import './screens/settings.js';

async function start() {
  log('started');
  let theme = 'default';
  try {
    theme = localStorage.getItem('theme') || 'default';
  } catch (e) {
    theme = 'default';
  }
  if (!THEMES.some(([id]) => id === theme)) theme = 'default';
  S.theme = theme;
  document.documentElement.dataset.theme = theme;
  await loadState();
  render();
  await ensureHome();
  render();
  setInterval(() => {
    if (S.page === 'home') refreshHome();
  }, 120000);
}

start();

// The one way in from outside the page (the browser tests): open a screen without the rail.
export { go } from './shell.js';
