import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { IconButton } from '../shell/IconButton';
import { useRef, useState } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { useDialogFocus } from '../shell/dialogFocus';
import type { FsEntry, FsRoot, FsRoots } from '../api/types/settings';

const rootsOf = (v: FsRoots | undefined): FsRoot[] => v?.roots ?? [];

// The server's own folders, for a server that is not on this PC.
export function FolderBrowser({ onChoose, onClose }: { onChoose: (path: string) => void; onClose: () => void }) {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  // Right after the server starts its list may still be empty while it
  // looks at the mounts; ask again until something shows.
  const roots = useQuery({
    ...reads.fsRoots(),
    refetchInterval: (q) => (rootsOf(q.state.data).length === 0 && !q.state.error ? 2000 : false),
  });
  const [trail, setTrail] = useState<FsEntry[]>([]);
  const [adding, setAdding] = useState<string | null>(null);
  const current = trail.length > 0 ? trail[trail.length - 1].path : '';
  const dir = useQuery(reads.fsDirectory(current));
  const addNet = useMutation({
    mutationFn: (path: string) => changes.addNetworkRoot(cache, path),
    onSuccess: (answer, path) => {
      const shown = rootsOf(answer);
      if (shown.length > 0) cache.setQueryData(['fs', 'roots'], answer);
      const root = shown.find((r) => r.path === path);
      setTrail([{ name: root?.label || path, path }]);
      setAdding(null);
    },
  });
  const dropNet = useMutation({ mutationFn: (path: string) => changes.removeNetworkRoot(cache, path) });
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onClose);
  const all = rootsOf(roots.data);
  const error = roots.error ?? dir.error ?? addNet.error ?? dropNet.error;
  const entries = dir.data?.entries ?? [];
  const rootButton = (r: FsRoot) => (
    <li key={r.path}>
      <button type="button" aria-pressed={trail[0]?.path === r.path} onClick={() => setTrail([{ name: r.label || r.path, path: r.path }])}>
        {r.label || r.path}
      </button>
      {r.accessible === false ? <span className="badge warn">{t('fs.unavailable')}</span> : null}
      {r.accessible == null ? <span className="badge">{t('fs.checking')}</span> : null}
      {r.kind === 'network' ? <IconButton icon={X} label={t('fs.dropNetwork')} onClick={() => dropNet.mutate(r.path)} /> : null}
    </li>
  );
  return (
    <div className="modal-backdrop" data-testid="fs-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panel} role="dialog" aria-modal="true" aria-label={t('fs.title')} className="modal">
        <h2>{t('fs.title')}</h2>
        <p className="hint">{t('fs.hint')}</p>
        <div className="fs-columns">
          <div className="fs-roots">
            <h3>{t('fs.local')}</h3>
            <ul>{all.filter((r) => r.kind !== 'network').map(rootButton)}</ul>
            <h3>{t('fs.network')}</h3>
            <ul>{all.filter((r) => r.kind === 'network').map(rootButton)}</ul>
            {adding === null ? (
              <button type="button" onClick={() => setAdding('')}>
                {t('fs.addNetwork')}
              </button>
            ) : (
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  if (adding.trim()) addNet.mutate(adding.trim());
                }}
              >
                <input value={adding} placeholder={t('fs.networkPlaceholder')} onChange={(e) => setAdding(e.target.value)} />
                <button type="submit" disabled={addNet.isPending}>
                  {t('common.add')}
                </button>
              </form>
            )}
          </div>
          <div className="fs-pane">
            <nav className="crumbs">
              {trail.map((c, i) => (
                <button key={c.path} type="button" onClick={() => setTrail(trail.slice(0, i + 1))}>
                  {c.name}
                </button>
              ))}
              <button type="button" disabled={trail.length <= 1} onClick={() => setTrail(trail.slice(0, -1))}>
                {t('fs.up')}
              </button>
            </nav>
            {error ? <p role="alert">{errorMessage(error)}</p> : null}
            {trail.length === 0 ? <p>{t('fs.pickRoot')}</p> : dir.isPending ? <p>{t('common.loading')}</p> : null}
            {trail.length > 0 && dir.isSuccess && entries.length === 0 ? <p>{t('fs.empty')}</p> : null}
            <ul>
              {entries.map((e) => (
                <li key={e.path}>
                  <button type="button" onClick={() => setTrail([...trail, e])}>
                    {e.name}
                  </button>
                </li>
              ))}
            </ul>
            {dir.data?.truncated ? <p className="hint">{t('fs.truncated')}</p> : null}
          </div>
        </div>
        <footer>
          <span className="fs-selected">{current || t('fs.noFolder')}</span>
          <button type="button" onClick={onClose}>
            {t('fs.cancel')}
          </button>
          <button type="button" disabled={!current} onClick={() => onChoose(current)}>
            {t('fs.choose')}
          </button>
        </footer>
      </div>
    </div>
  );
}
