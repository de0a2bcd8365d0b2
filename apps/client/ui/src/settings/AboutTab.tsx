import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { reads } from '../api/calls';
import logo from '../assets/logo.png';
import { desktopBridge, invoke, isDesktop } from '../desktop/bridge';
import { useI18n } from '../i18n/I18nProvider';
import { dsdName, dsdRateName } from '../library/dsdRates';
import { sampleRateText } from '../library/units';
import { useSession } from '../session/SessionProvider';
import type { EndpointView } from '../api/types/zones';
import type { SystemInfo } from '../api/types/settings';

export const PROJECT_SITE = 'https://corvantique.org/';

// A DSD rate by its name alone, any other rate as a rate.
export function dsdRateText(hz: number): string {
  return dsdRateName(hz) ?? sampleRateText(hz);
}

// The badge groups of the audio path, each left out when empty.
export function trailGroups(info: Partial<SystemInfo> | undefined, t: (key: string) => string) {
  const groups: { heading: string; badges: string[] }[] = [
    { heading: t('zones.dsdHeading'), badges: (info?.dsdModes ?? []).map((m) => t(`player.dsd.${m}`)) },
    { heading: t('zones.upsamplePcm'), badges: (info?.upsampleRates ?? []).map(sampleRateText) },
    { heading: t('zones.upsampleDsd'), badges: (info?.dsdUpsampleRates ?? []).map(dsdRateText) },
    { heading: t('zones.pcmToDsd'), badges: (info?.dsdConvertOrders ?? []).map(dsdName) },
    { heading: t('player.routeTranscode'), badges: info?.transcodeFormats ?? [] },
  ];
  return groups.filter((g) => g.badges.length > 0);
}

function useClientVersion(): string | undefined {
  const [version, setVersion] = useState<string>();
  useEffect(() => {
    const ask = desktopBridge()?.appVersion;
    if (!ask) return;
    let live = true;
    ask()
      .then((v) => live && setVersion(v))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function DataFolder() {
  const { t } = useI18n();
  const [dir, setDir] = useState<string>();
  const [failure, setFailure] = useState<string>();
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    invoke<string>('shell_data_dir')
      .then((d) => live && setDir(d))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  if (!dir) return null;
  const open = () => {
    setFailure(undefined);
    invoke('open_data_dir').catch((e: unknown) => setFailure(e instanceof Error ? e.message : String(e)));
  };
  return (
    <li>
      <strong>{t('about.partData')}</strong> <code>{dir}</code>
      <p className="hint">{t('about.dataNote')}</p>
      <button type="button" onClick={open}>
        {t('about.dataOpen')}
      </button>
      {failure !== undefined ? <p role="alert">{t('about.dataOpenFailed', { reason: failure })}</p> : null}
    </li>
  );
}

export function AboutTab() {
  const { t, formatDateTime } = useI18n();
  const { server } = useSession();
  const clientVersion = useClientVersion();
  const system = useQuery({ ...reads.system(), throwOnError: false });
  const endpoints = useQuery(reads.endpoints());
  const info = system.data;
  const list = endpoints.data ?? [];
  const groups = trailGroups(info, t);
  const outputCount = (e: EndpointView) => e.outputs?.length ?? 0;
  return (
    <>
      <section className="card about-hero">
        <img src={logo} alt="" width={64} height={64} />
        <h2>{t('app.name')}</h2>
        <p>{t('about.tagline')}</p>
      </section>
      <section className="card" data-testid="about-stack">
        <h2>{t('about.stackHeading')}</h2>
        <ul>
          <li>
            <strong>{t('about.partClient')}</strong>{' '}
            {clientVersion ? t('about.clientVersion', { version: clientVersion }) : t('about.clientUnknown')}{' '}
            <span className="badge">{t(isDesktop() ? 'about.hostDesktop' : 'about.hostBrowser')}</span>
          </li>
          <DataFolder />
          <li data-testid="about-server">
            <strong>{t('settings.serverHeading')}</strong>{' '}
            {info?.name && info.version
              ? t('settings.serverVersion', { name: info.name, version: info.version, apiVersion: String(info.apiVersion ?? '') })
              : t('about.notSeen')}{' '}
            <code>{server}</code>
          </li>
          {list.map((e) => (
            <li key={e.id} data-testid="about-endpoint">
              <strong>{t('about.partEndpoint')}</strong> {e.name ?? e.id} {t('about.outputs', { count: outputCount(e) })} ·{' '}
              {e.lastSeenAt ? t('zones.lastSeen', { when: formatDateTime(e.lastSeenAt) ?? '' }) : t('zones.neverSeen')}
            </li>
          ))}
          {endpoints.isSuccess && list.length === 0 ? <li className="hint">{t('zones.registryEmpty')}</li> : null}
        </ul>
      </section>
      {groups.length > 0 ? (
        <section className="card" data-testid="about-trail">
          <h2>{t('about.trailHeading')}</h2>
          {groups.map((g) => (
            <div key={g.heading}>
              <h3>{g.heading}</h3>
              {g.badges.map((b) => (
                <span key={b} className="badge">
                  {b}
                </span>
              ))}
            </div>
          ))}
        </section>
      ) : null}
      <section className="card">
        <h2>{t('about.moreHeading')}</h2>
        <p>
          <a href={PROJECT_SITE} target="_blank" rel="noopener noreferrer">
            {t('about.site')}
          </a>
        </p>
        <p className="hint">{t('about.license')}</p>
        <p>{t('about.readonlyNote')}</p>
      </section>
    </>
  );
}
