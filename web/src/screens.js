// The screens by name. Each screen registers itself with what it does when the shell tells it
// of a moment (every screen hears of each, in the rail's order); the shell knows nothing more
// about any screen than this. All but draw may be left out:
//   draw(main, side)    fills the main column and, with side: true, the side column
//   side                the screen has a side column (otherwise body.no-side)
//   fixed               the main column does not scroll (the screen fits itself into it)
//   drawn(main)         runs after draw, once the content is on the page
//   opened()            the player comes to the screen from another one
//   accountChanged()    another account, or none: the screen forgets whose data it held
//   languageChanged()   the app's language changed: texts from the site are asked again
//   stateChanged(facts) the program's state was read again with the same account and language;
//                       facts is what the previous state showed (see shell.js); returns true
//                       when the screens after it need not hear of it
const SCREENS = new Map();

function screen(name, hooks) {
  SCREENS.set(name, { name, ...hooks });
}

export { screen, SCREENS };
