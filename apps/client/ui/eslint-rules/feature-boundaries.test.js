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
const refusedShared = (file, code, target, folder, from) => ({
  ...at(file, code),
  errors: [{ messageId: 'shared', data: { target, folder, from } }],
});

new RuleTester({ languageOptions: { parser: tseslint.parser } }).run('feature-boundaries', rule, {
  valid: [
    at('mixer/EqPage.tsx', "import { curve } from './eqCurve';"),
    at('mixer/deep/Knob.tsx', "import { curve } from '../eqCurve';"),
    at('mixer/EqPage.tsx', "import { apiRequest } from '../api/client';"),
    at('api/calls.ts', "import { t } from '../i18n/core';"),
    at('api/calls.ts', "import { storage } from '../storage';"),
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
    // A shared folder imports no feature, not even its public modules.
    refusedShared('api/calls.ts', "import type { Zone } from '../zones/zoneTypes';", 'zones/zoneTypes', 'zones', 'api'),
    refusedShared('api/calls.ts', "import type { Track } from '../library/types';", 'library/types', 'library', 'api'),
    refusedShared('i18n/core.ts', "import { usePlayer } from '../player/PlayerProvider';", 'player/PlayerProvider', 'player', 'i18n'),
    refusedShared('api/deep/wire.ts', "export type { Track } from '../../library/types';", 'library/types', 'library', 'api'),
    refused('mixer/EqPage.tsx', "import { x } from '../player/inner/PlayerProvider';", 'player/inner/PlayerProvider', 'player'),
  ],
});
