import { $ } from './state.js';
import { bridge } from './bridge.js';
import { clear, h, put } from './dom.js';
import { t } from './format.js';
import NOTICES from '../../packaging/NOTICES.txt';

// Toasts and dialogs: a one-line message, the confirmation and the problem report.
//
// Stable hooks (kept across changes, for the browser tests):
//   #modal .dialog[role=dialog]     confirmation (.confirm), problem report (.report), notices (.notices)
//   #toast (.bad for errors)        one-line message

let toastTimer = 0;

function toast(text, bad, ms) {
  const el = $('toast');
  clear(el);
  put(el, text);
  el.className = bad ? 'bad' : '';
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
  }, ms || (bad ? 6000 : 4500));
}

let dialog = null; // { close, returnTo }

// Shows content in the dialog layer. Escape and the caller's own buttons close it; focus
// moves into the dialog and back to where it was when it closes.
function openDialog(box, onEscape) {
  if (dialog) dialog.close();
  const modal = $('modal');
  const returnTo = document.activeElement;
  clear(modal);
  put(modal, box);
  modal.hidden = false;
  // The page behind is out of reach while the dialog is open, for the keyboard and for
  // assistive technology alike.
  for (const id of ['rail', 'main', 'side']) $(id).inert = true;
  const keys = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onEscape();
    } else if (e.key === 'Tab') {
      // Keep Tab inside the dialog while it is open.
      const stops = [...box.querySelectorAll('button, textarea, input, select, [tabindex]')].filter((x) => !x.disabled && x.tabIndex >= 0);
      if (!stops.length) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };
  document.addEventListener('keydown', keys, true);
  const close = () => {
    if (!dialog || dialog.box !== box) return;
    document.removeEventListener('keydown', keys, true);
    dialog = null;
    clear(modal);
    modal.hidden = true;
    for (const id of ['rail', 'main', 'side']) $(id).inert = false;
    if (returnTo && returnTo.isConnected && returnTo.focus) returnTo.focus();
  };
  dialog = { box, close };
  return close;
}

function confirmBox(text, label) {
  return new Promise((resolve) => {
    let close = null;
    const answer = (yes) => {
      close();
      resolve(yes);
    };
    const cancel = h('button', { type: 'button', class: 'btn', onclick: () => answer(false) }, t('cancel'));
    const box = h('div', { class: 'dialog confirm', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': 'confirm-text' },
      h('p', { id: 'confirm-text', class: 'confirm-text' }, text),
      h('div', { class: 'dialog-buttons' }, cancel, h('button', { type: 'button', class: 'btn danger', onclick: () => answer(true) }, label)));
    close = openDialog(box, () => answer(false));
    cancel.focus();
  });
}

function reportProblem() {
  let close = null;
  const text = h('textarea', { class: 'selectable', rows: 6, maxlength: 2000, placeholder: t('report.placeholder'), 'aria-label': t('reportProblem') });
  const attach = h('input', { type: 'checkbox', checked: true });
  // The log holds local paths and names: the player can read what goes before it goes.
  const preview = h('textarea', { class: 'selectable log-preview', rows: 8, readonly: true, 'aria-label': t('report.showLog') });
  const details = h('details', { class: 'log-preview-box' }, h('summary', null, t('report.showLog')), preview);
  details.addEventListener('toggle', async () => {
    if (!details.open) return;
    const r = await bridge('reportPreview');
    preview.value = r.status === 200 && r.data && typeof r.data.log === 'string' ? r.data.log : t('error');
  });
  attach.addEventListener('change', () => { details.hidden = !attach.checked; });
  const send = h('button', { type: 'button', class: 'btn primary' }, t('report.send'));
  send.addEventListener('click', async () => {
    const message = text.value.trim();
    if (!message) {
      text.focus();
      toast(t('report.empty'), true);
      return;
    }
    send.disabled = true;
    const r = await bridge('report', { message, attachLog: attach.checked });
    if (r.status === 200) {
      close();
      toast(t('report.sent'));
    } else {
      send.disabled = false;
      toast(t(r.status === 429 ? 'report.limit' : 'error'), true);
    }
  });
  const box = h('div', { class: 'dialog report', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'report-title' },
    h('h2', { id: 'report-title' }, t('reportProblem')),
    h('p', { class: 'muted' }, t('report.hint')),
    text,
    h('label', { class: 'check' }, attach, h('span', null, t('report.attachLog'))),
    details,
    h('div', { class: 'dialog-buttons' }, h('button', { type: 'button', class: 'btn', onclick: () => close() }, t('cancel')), send));
  close = openDialog(box, () => close());
  text.focus();
}

// The program's terms and the notices of the components built into it or shipped beside it, as
// the packages carry them (English, as the licences themselves are).
function showNotices() {
  let close = null;
  const done = h('button', { type: 'button', class: 'btn primary', onclick: () => close() }, t('close'));
  const box = h('div', { class: 'dialog notices', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'notices-title' },
    h('h2', { id: 'notices-title' }, t('notices')),
    h('pre', { class: 'notices-text selectable', tabindex: 0, lang: 'en', dir: 'ltr' }, NOTICES),
    h('div', { class: 'dialog-buttons' }, done));
  close = openDialog(box, () => close());
  done.focus();
}

function signIn() {
  bridge('signIn');
  toast(t('signIn.steam'), false, 15000);
}

export { confirmBox, reportProblem, showNotices, signIn, toast };
