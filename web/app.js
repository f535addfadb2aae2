'use strict';
// Talks to the program through window.ipc: commands go out as JSON texts, replies come back
// through window.__reply and pushed events through window.__event.
(() => {
  let nextId = 1;
  const waiting = new Map();

  function call(cmd, args) {
    const id = nextId++;
    return new Promise((resolve) => {
      waiting.set(id, resolve);
      window.ipc.postMessage(JSON.stringify(Object.assign({ id, cmd }, args || {})));
    });
  }

  window.__reply = (id, status, body) => {
    const resolve = waiting.get(id);
    if (!resolve) return;
    waiting.delete(id);
    let value = null;
    try { value = JSON.parse(body); } catch (e) { value = null; }
    resolve({ status, body: value });
  };

  async function showState() {
    const { status, body } = await call('state');
    if (status !== 200 || !body) return;
    document.getElementById('status').textContent = 'v' + body.version;
  }

  window.__event = (name) => {
    if (name === 'state') showState();
  };

  showState();
})();
