// ESLint for the web UI: the recommended JavaScript and TypeScript rules, the
// rules of hooks, and the boundaries between the folders of src/.

import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import featureBoundaries from './eslint-rules/feature-boundaries.js';

const src = `${import.meta.dirname}/src`;

// Folders every other folder may import from. They import only each other
// (and the files at the top of src/): the API's wire types live in api/.
const shared = ['api', 'assets', 'desktop', 'events', 'i18n', 'session', 'test', 'theme'];

// Folders that put the features together and may import from any of them.
const composers = ['pages', 'shell', 'test'];

// What a feature folder offers the others (module paths inside the folder,
// without the extension). Anything else in it is its own business.
const surfaces = {
  library: ['Cover', 'TrackRow', 'bits', 'cards', 'dsdRates', 'formatBadge', 'lists', 'units'],
  mixer: ['Meters', 'dsp', 'meters', 'mixerStore', 'useMeters', 'useMixer'],
  nowplaying: ['cover', 'nowplaying.css'],
  notices: ['notices'],
  player: ['OutputCard', 'OutputSettingsCard', 'PlayerBar', 'PlayerProvider', 'format', 'outputChoice', 'signal', 'signalLines', 'types'],
  radio: ['StationCard', 'handover', 'paging', 'radioPlayer'],
  settings: ['scanState'],
  shell: ['Choices', 'IconButton', 'dialogFocus'],
  zones: ['quality', 'selectedZone', 'zoneTypes'],
};

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks, corvantique: { rules: { 'feature-boundaries': featureBoundaries } } },
    rules: {
      // The classic two; the React Compiler's rules are left out, the UI is
      // not built with the compiler.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // A leading underscore marks a parameter an interface requires but this
      // implementation does not need (as tsconfig's noUnusedParameters reads it).
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      'corvantique/feature-boundaries': ['error', { root: src, shared, composers, surfaces }],
    },
  },
  {
    // Node scripts: the end-to-end runs, the build and lint configuration.
    files: ['e2e/**', '*.{js,ts}', 'eslint-rules/**'],
    languageOptions: { globals: { ...globals.node } },
  },
);
