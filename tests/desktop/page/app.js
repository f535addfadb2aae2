'use strict';
// A page that tries what the window must hold it to: it reports through the bridge's log
// command, so the test reads what happened in the program's log.
(() => {
  const post = (message) => window.ipc.postMessage(JSON.stringify(message));
  const log = (text) => post({ id: 0, cmd: 'log', text });

  let installing = false;
  // An update that is ready is installed once, as the player's button would.
  const installWhenReady = (state) => {
    if (!state.update || !state.updateReady || installing) return;
    installing = true;
    post({ id: 11, cmd: 'installUpdate' });
  };
  window.__event = (name) => {
    log('event ' + name);
    if (name === 'state') post({ id: 10, cmd: 'state' });
  };
  window.__reply = (id, status, body) => {
    if (id === 10) return installWhenReady(JSON.parse(body));
    if (id === 11) return log('install ' + status + ' ' + body);
    if (id !== 1) return;
    const state = JSON.parse(body);
    document.getElementById('status').textContent = 'v' + state.version;
    installWhenReady(state);
    log('state ' + status + ' ' + state.version + ' ' + state.account);
    let replaced = true;
    try { window.ipc = null; } catch (e) { replaced = false; }
    try { window.ipc.postMessage = null; } catch (e) { /* frozen */ }
    log('ipc replaced ' + (replaced && window.ipc === null) + ' frozen ' + Object.isFrozen(window.ipc) + ' ' +
        typeof window.ipc.postMessage);

    fetch('https://example.org/data').then(() => log('fetch went through'), () => log('fetch refused'));
    const away = document.createElement('a');
    away.href = 'https://example.org/elsewhere';
    document.body.appendChild(away);
    away.click();
    const mail = document.createElement('a');
    mail.href = 'mailto:someone@example.org';
    document.body.appendChild(mail);
    mail.click();
    window.open('https://example.com/new-window');
    setTimeout(() => log('still here ' + location.href), 500);
  };

  post({ id: 1, cmd: 'state' });
  log('loading');
  // Holds the first load open for a moment, so that a test can end the page's process before
  // the page has loaded.
  const until = Date.now() + 1500;
  while (Date.now() < until) { /* busy */ }
})();
