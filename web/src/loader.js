import { S } from './state.js';
import { api } from './bridge.js';
import { render } from './shell.js';

// One piece of a screen's data from the site, loaded the same way on every screen:
// - asked once while the screen needs it; whoever asks while it is on its way shares that request;
// - an answer to a question that no longer holds is dropped: the screen reset the loader (another
//   filter, race or account) or what the question depends on (key: the language, say) changed;
// - a failure is remembered, so that drawing the screen again does not ask again: the screen
//   decides when to try again (retry, usually when the player comes back to it);
// - when the answer lands while its screen still shows, the screen is redrawn (or shown the way
//   it asks, for lists that grow in place).
//
// loader(screen or [screens] that show it, {
//   path(more)        the address asked; more: the next page of a list already held
//   key()             what the answer depends on beyond the loader's own resets ('' by default)
//   wanted()          whether to ask at all just now (true by default)
//   accept(answer)    whether an answer is a usable one (status 200 with an object by default)
//   take(data, more, held)  the value to hold from a usable answer (the data by default)
//   started(more)     runs once a question is on its way (a list shows its spinner)
//   failed(answer, more)    runs on a failure, before the redraw (a toast)
//   shown(more)       shows the answer; by default the screen is redrawn
//   retryOnDraw       a failure is not kept: nothing is redrawn for it, and the screen's next draw
//                     asks again (for data the screen can do without, shown as dashes or a spinner)
// })
const isObject = (r) => r.status === 200 && !!r.data && typeof r.data === 'object';

function loader(pages, options) {
  const shows = () => (Array.isArray(pages) ? pages.includes(S.page) : S.page === pages);
  const o = {
    value: null,
    done: false, // answered since the last reset, well or not
    failed: false,
    status: 0, // of the failed answer; 0 when the program could not reach the site
    running: null,
    gen: 0,
    key: options.key || (() => ''),

    // A question for what the screen shows now is on its way.
    get busy() {
      return !!o.running && o.running.key === o.key();
    },

    load(more = false) {
      const key = o.key();
      if (o.running && o.running.key === key && o.running.more === more) return o.running.promise;
      if ((!more && o.done) || (options.wanted && !options.wanted())) return Promise.resolve();
      const ask = { key, more, gen: o.gen, promise: null };
      o.running = ask;
      o.failed = false;
      if (options.started) options.started(more);
      ask.promise = api(options.path(more)).then((r) => {
        if (o.running === ask) o.running = null;
        if (ask.gen !== o.gen || ask.key !== o.key()) {
          // Asked for something the screen no longer shows: if nothing is on its way for what
          // it shows now, drawing it again asks for that.
          if (shows() && !o.running && !o.done) render();
          return;
        }
        o.done = true;
        if ((options.accept || isObject)(r)) {
          o.value = options.take ? options.take(r.data, more, o.value) : r.data;
          o.failed = false;
          o.status = 0;
        } else {
          o.failed = true;
          o.status = r.status;
          if (options.failed) options.failed(r, more);
          if (options.retryOnDraw) {
            o.done = false;
            return;
          }
        }
        if (!shows()) return;
        if (options.shown) options.shown(more);
        else render();
      });
      return ask.promise;
    },

    // Forgets everything held; an answer still on its way is dropped when it lands.
    reset() {
      o.gen++;
      o.running = null;
      o.value = null;
      o.done = false;
      o.failed = false;
      o.status = 0;
    },

    // After a failure, the next draw asks again.
    retry() {
      if (o.failed) o.reset();
    },

    // A value that came another way (the answer to a change the player made).
    set(value) {
      o.gen++;
      o.running = null;
      o.value = value;
      o.done = true;
      o.failed = false;
      o.status = 0;
    },
  };
  return o;
}

export { isObject, loader };
