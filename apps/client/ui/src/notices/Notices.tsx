import { X } from 'lucide-react';
import { useEffect, useSyncExternalStore } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { IconButton } from '../shell/IconButton';
import { notices } from './notices';
import './notices.css';

// How long a notice stays unless dismissed.
export const NOTICE_MS = 12_000;

// Always in the page, so that a screen reader hears every notice added to it.
export function Notices() {
  const { t } = useI18n();
  const list = useSyncExternalStore(
    (l) => notices.subscribe(l),
    () => notices.notices(),
    () => notices.notices(),
  );
  const oldest = list[0]?.id;
  useEffect(() => {
    if (oldest === undefined) return;
    const timer = setTimeout(() => notices.dismiss(oldest), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [oldest]);
  return (
    <div className="notices" role="status" aria-live="polite" aria-label={t('notices.label')}>
      {list.map((notice) => (
        <p className="notice" key={notice.id} data-testid="notice">
          <span>{notice.text}</span>
          <IconButton icon={X} label={t('notices.dismiss')} onClick={() => notices.dismiss(notice.id)} />
        </p>
      ))}
    </div>
  );
}
