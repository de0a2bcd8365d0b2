import { RuleTester } from 'eslint';
import tseslint from 'typescript-eslint';
import rule from './feature-boundaries.js';

const root = '/ui/src';
const options = [
  {
    root,
    shared: ['api', 'i18n'],
    composers: ['shell'],
    surfaces: { player: ['PlayerProvider', 'player.css'], library: ['types'] },
  },
];
const at = (file, code) => ({ filename: `${root}/${file}`, code, options });
const refused = (file, code, target, folder) => ({ ...at(file, code), errors: [{ messageId: 'internal', data: { target, folder } }] });

new RuleTester({ languageOptions: { parser: tseslint.parser } }).run('feature-boundaries', rule, {
  valid: [
    at('mixer/EqPage.tsx', "import { curve } from './eqCurve';"),
    at('mixer/deep/Knob.tsx', "import { curve } from '../eqCurve';"),
    at('mixer/EqPage.tsx', "import { apiRequest } from '../api/client';"),
    at('mixer/EqPage.tsx', "import { storage } from '../storage';"),
    at('mixer/EqPage.tsx', "import { usePlayer } from '../player/PlayerProvider';"),
    at('mixer/EqPage.tsx', "import { usePlayer } from '../player/PlayerProvider.tsx';"),
    at('mixer/EqPage.tsx', "import '../player/player.css';"),
    at('mixer/EqPage.tsx', "export type { Track } from '../library/types';"),
    at('mixer/EqPage.tsx', "import { useQuery } from '@tanstack/react-query';"),
    at('shell/App.tsx', "import { core } from '../player/core';"),
    at('main.tsx', "import { core } from './player/core';"),
    at('mixer/EqPage.test.tsx', "import { core } from '../player/core';"),
    { filename: '/elsewhere/e2e/run.mjs', code: "import { core } from '../ui/src/player/core';", options },
  ],
  invalid: [
    refused('mixer/EqPage.tsx', "import { core } from '../player/core';", 'player/core', 'player'),
    refused('mixer/EqPage.tsx', "import type { Row } from '../library/rows';", 'library/rows', 'library'),
    refused('mixer/deep/Knob.tsx', "export * from '../../player/core';", 'player/core', 'player'),
    refused('mixer/EqPage.tsx', "export { core } from '../player/core';", 'player/core', 'player'),
    refused('mixer/EqPage.tsx', "const m = import('../player/core');", 'player/core', 'player'),
    refused('api/calls.ts', "import type { Zone } from '../zones/zoneTypes';", 'zones/zoneTypes', 'zones'),
    refused('mixer/EqPage.tsx', "import { x } from '../player/inner/PlayerProvider';", 'player/inner/PlayerProvider', 'player'),
  ],
});
