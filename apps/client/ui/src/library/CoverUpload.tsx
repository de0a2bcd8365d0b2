import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { changes } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import type { CoverImage } from '../api/types/library';

const ROLES: Record<string, string[]> = { album: ['back', 'booklet', 'medium'], artist: ['background', 'logo'], track: [] };

export function CoverUpload({ kind, id, cover }: { kind: 'album' | 'artist'; id: string; cover?: CoverImage | null }) {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const coverInput = useRef<HTMLInputElement>(null);
  const imageInput = useRef<HTMLInputElement>(null);
  const roles = ROLES[kind];
  const [role, setRole] = useState(roles[0]);
  const upload = useMutation({
    mutationFn: async ({ file, asRole }: { file: File; asRole?: string }) => {
      const bytes = await file.arrayBuffer();
      const type = file.type || 'image/png';
      return asRole ? changes.addImage(cache, kind, id, asRole, bytes, type) : changes.uploadCover(cache, kind, id, bytes, type);
    },
  });
  const reset = useMutation({ mutationFn: () => changes.removeCover(cache, kind, id) });
  const picked = (asRole?: string) => (e: React.ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (file) upload.mutate({ file, asRole });
  };
  const error = upload.error ?? reset.error;
  return (
    <div className="cover-upload">
      <input ref={coverInput} type="file" accept="image/*" hidden data-testid="cover-file" onChange={picked()} />
      <button type="button" disabled={upload.isPending} onClick={() => coverInput.current?.click()}>
        {t('cover.upload')}
      </button>
      {cover?.source === 'upload' ? (
        <button type="button" disabled={reset.isPending} onClick={() => reset.mutate()}>
          {t('cover.reset')}
        </button>
      ) : null}
      {roles.length > 0 ? (
        <>
          <label>
            {t('artwork.roleLabel')}
            <select value={role} onChange={(e) => setRole(e.target.value)}>
              {roles.map((r) => (
                <option key={r} value={r}>
                  {t(`role.${r}`)}
                </option>
              ))}
            </select>
          </label>
          <input ref={imageInput} type="file" accept="image/*" hidden onChange={picked(role)} />
          <button type="button" disabled={upload.isPending} onClick={() => imageInput.current?.click()}>
            {t('artwork.addImage')}
          </button>
        </>
      ) : null}
      {error ? <p role="alert">{errorMessage(error)}</p> : null}
    </div>
  );
}
