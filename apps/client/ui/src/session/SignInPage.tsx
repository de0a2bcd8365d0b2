import { useState, type FormEvent } from 'react';
import { isDesktop } from '../desktop/bridge';
import { useI18n } from '../i18n/I18nProvider';
import logo from '../assets/logo.png';
import { DESKTOP_DEFAULT_SERVER, useSession } from './SessionProvider';

export function SignInPage() {
  const { t, errorMessage } = useI18n();
  const session = useSession();
  const [server, setServer] = useState(session.server ?? (isDesktop() ? DESKTOP_DEFAULT_SERVER : ''));
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const setup = session.setupRequired;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    session.clearError();
    setBusy(true);
    try {
      await session.signIn(server, username, password);
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="signin">
      <form onSubmit={submit} aria-labelledby="signin-heading">
        <div className="brand">
          <img src={logo} alt="" />
          <span>{t('app.name')}</span>
        </div>
        <h1 id="signin-heading">{t(setup ? 'setup.heading' : 'login.heading')}</h1>
        {setup && <p className="note">{t('login.firstRun')}</p>}
        <label>
          {t('login.server')}
          <input
            name="server"
            value={server}
            placeholder={t('login.serverHint')}
            required
            autoComplete="off"
            onChange={(e) => setServer(e.target.value)}
          />
        </label>
        <label>
          {t('login.username')}
          <input name="username" value={username} required autoComplete="username" onChange={(e) => setUsername(e.target.value)} />
        </label>
        <label>
          {t('login.password')}
          <input
            name="password"
            type="password"
            value={password}
            required
            autoComplete={setup ? 'new-password' : 'current-password'}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {session.error && (
          <p className="error" role="alert">
            {errorMessage(session.error)}
          </p>
        )}
        <button className="primary" type="submit" disabled={busy}>
          {t(setup ? 'setup.submit' : 'login.submit')}
        </button>
      </form>
    </main>
  );
}
