// What the whole page shares: the program's state snapshot, the language, the screen showing,
// the theme. Each screen keeps its own data in its module (screens/*.js).

const SITE_DEFAULT = 'https://tallyhawk.gg';
const SITE_DOMAIN = 'tallyhawk.gg';
const DISCORD_INVITE = 'https://discord.gg/tallyhawk';

const RACE_LIST = [
  'space_marine_race', 'chaos_marine_race', 'ork_race', 'eldar_race', 'guard_race',
  'tau_race', 'necron_race', 'sisters_race', 'dark_eldar_race',
];
const THEMES = [
  ['default', '#0c0e15', '#6ea8fe'],
  ['midnight', '#05060f', '#4fd1ff'],
  ['graphite', '#1a1a1a', '#d4a054'],
  ['light', '#f4f5fa', '#3d6fd1'],
];

const S = {
  state: { site: SITE_DEFAULT, account: 'signedOut', lang: 'ru', languages: [] },
  lang: 'ru',
  page: 'home',
  theme: 'default',
};

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const firstChars = (text, n) => Array.from(String(text)).slice(0, n).join('');

export { $, DISCORD_INVITE, firstChars, RACE_LIST, S, SITE_DOMAIN, sleep, THEMES };
