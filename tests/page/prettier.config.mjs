// How the page and its tests are laid out: `npm run lint` checks it, `npm run format` applies it.
export default { printWidth: 100, singleQuote: true };
