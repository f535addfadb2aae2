import { firstChars, sleep } from './state.js';
import { t } from './format.js';
import { toast } from './dialogs.js';
import { onStateEvent } from './shell.js';

// Talking to the program: bridge commands, the site's api through the program, the log.

let seq = 0;
const pending = new Map();

function bridge(cmd, extra) {
  const id = ++seq;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    try {
      window.ipc.postMessage(JSON.stringify(Object.assign({ id, cmd }, extra || {})));
    } catch (e) {
      // No channel to the program: nothing will ever answer, so answer as "no connection".
      pending.delete(id);
      resolve({ status: 0, data: { message: String((e && e.message) || e) } });
    }
  });
}

window.__reply = (id, status, body) => {
  const done = pending.get(id);
  if (!done) return; // a reply meant for an earlier page, or answered already
  pending.delete(id);
  let data = null;
  if (body != null && body !== '') {
    try {
      data = JSON.parse(body);
    } catch (e) {
      data = { message: firstChars(body, 200) };
    }
  }
  done({ status, data });
};

window.__event = (name) => {
  if (name === 'state') onStateEvent();
  else if (name === 'signInBrowser') toast(t('signIn.browser'), false, 12000);
  else if (name === 'signedIn') toast(t('signIn.done'), false, 5000);
};

function log(text) {
  try {
    bridge('log', { text: String(text) });
  } catch (e) {
    // Logging must never break the page.
  }
}

window.addEventListener('error', (e) => {
  log(`error: ${e.message} at ${e.filename}:${e.lineno}`);
});
window.addEventListener('unhandledrejection', (e) => {
  const reason = e.reason;
  log(`rejection: ${(reason && reason.message) || reason}`);
});

// One toast for all requests at once: parallel screens waiting out the same restart say it once.
let lastRestartToast = -Infinity;

async function api(path, form) {
  const method = form ? 'POST' : 'GET';
  const ask = () => bridge('api', { method, path, form: form || null });
  let r = await ask();
  // 502-504 is the site restarting behind its web server. A POST is never repeated: it
  // might have been carried out already.
  for (let retry = 0; method === 'GET' && [502, 503, 504].includes(r.status) && retry < 24; retry++) {
    if (Date.now() - lastRestartToast > 30000) {
      lastRestartToast = Date.now();
      toast(t('siteRestarting'), false, 8000);
    }
    await sleep(5000);
    r = await ask();
  }
  if (r.status !== 200) {
    const message = r.data && typeof r.data === 'object' && r.data.message != null ? String(r.data.message) : '';
    const why = message ? ' - ' + firstChars(message, 120) : '';
    log(`request ${path.split('?')[0]} -> ${r.status === 0 ? 'no connection' : r.status}${why}`);
  }
  return r;
}

const openSite = (path) => bridge('openSite', { path });

export { api, bridge, log, openSite };
