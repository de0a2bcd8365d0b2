import { auth } from '../api/calls';
import { storage } from '../storage';
import { createMediaTokens } from './mediaTokens';

// The UI's one media-token cache.
export const mediaTokens = createMediaTokens({ issue: auth.mediaToken, base: storage.server, now: Date.now });
