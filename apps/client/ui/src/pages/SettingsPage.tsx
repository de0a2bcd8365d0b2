import { useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { ScreensaverCard } from '../nowplaying/ScreensaverCard';
import { AboutTab } from '../settings/AboutTab';
import { AudioTab } from '../settings/AudioTab';
import { CoverFilesCard, ResetCard } from '../settings/GeneralTab';
import { LibraryFoldersCard, ScanCard } from '../settings/LibraryTab';
import { MetadataCard, ServerCard } from '../settings/ServicesTab';
import { Choices } from '../shell/Choices';
import { useConnection } from '../shell/connection';
import { useTheme } from '../theme/ThemeProvider';
import { ZonesTab } from '../zones/ZonesTab';

function LanguageCard() {
  const { t, locale, locales, setLocale, pseudo } = useI18n();
  return (
    <section className="card">
      <h2>{t('settings.languageHeading')}</h2>
      <Choices
        options={locales}
        chosen={(code) => !pseudo && code === locale}
        onChoose={setLocale}
        buttonProps={(code) => ({ lang: code })}
      >
        {(code) => t(`language.${code}`)}
      </Choices>
    </section>
  );
}

function ThemeCard() {
  const { t } = useI18n();
  const { theme, themes, labelKey, setTheme } = useTheme();
  return (
    <section className="card">
      <h2>{t('settings.themeHeading')}</h2>
      <Choices
        options={themes}
        chosen={(id) => id === theme}
        onChoose={setTheme}
        buttonProps={(id) => ({ className: 'swatch', 'data-theme': id })}
      >
        {(id) => (
          <>
            <span className="swatch-colours" aria-hidden="true">
              <span />
              <span />
              <span />
              <span />
            </span>
            {t(labelKey(id))}
          </>
        )}
      </Choices>
    </section>
  );
}

const TABS = ['general', 'storage', 'services', 'installs', 'library', 'audio', 'zones', 'about'] as const;
type Tab = (typeof TABS)[number];

function EmptyTab({ tab }: { tab: Tab }) {
  const { t } = useI18n();
  return (
    <section className="card">
      <h2>{t(`settings.tab.${tab}`)}</h2>
      <p>{t('settings.tabEmpty')}</p>
    </section>
  );
}

// Opens on the general tab every time; the chosen tab is not stored.
export function SettingsPage() {
  const { t } = useI18n();
  const [tab, setTab] = useState<Tab>('general');
  const channelOpen = useConnection() === 'open';
  return (
    <section>
      <h1>{t('nav.settings')}</h1>
      <div role="tablist" className="tabs">
        {TABS.map((id) => (
          <button key={id} role="tab" type="button" aria-selected={tab === id} onClick={() => setTab(id)}>
            {t(`settings.tab.${id}`)}
          </button>
        ))}
      </div>
      {tab === 'general' ? (
        <>
          <LanguageCard />
          <ThemeCard />
          <ScreensaverCard />
          <CoverFilesCard />
          <ResetCard />
        </>
      ) : tab === 'services' ? (
        <>
          <ServerCard />
          <MetadataCard />
        </>
      ) : tab === 'library' ? (
        <>
          <LibraryFoldersCard />
          <ScanCard channelOpen={channelOpen} />
        </>
      ) : tab === 'audio' ? (
        <AudioTab />
      ) : tab === 'zones' ? (
        <ZonesTab />
      ) : tab === 'about' ? (
        <AboutTab />
      ) : (
        <EmptyTab tab={tab} />
      )}
    </section>
  );
}
