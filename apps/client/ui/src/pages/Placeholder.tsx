import { useI18n } from '../i18n/I18nProvider';

// The frame of a screen whose content comes with its own page.
export function Placeholder({ titleKey }: { titleKey: string }) {
  const { t } = useI18n();
  return (
    <section>
      <h1>{t(titleKey)}</h1>
    </section>
  );
}
