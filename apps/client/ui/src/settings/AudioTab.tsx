import { OutputCard } from '../player/OutputCard';
import { OutputSettingsCard } from '../player/OutputSettingsCard';

// The local output first, then the settings stored for every endpoint.
export function AudioTab() {
  return (
    <>
      <OutputCard />
      <OutputSettingsCard />
    </>
  );
}
