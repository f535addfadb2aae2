'use strict';
// The page's own texts, by language; filled in with the web app.
window.I18N = Object.freeze({});
