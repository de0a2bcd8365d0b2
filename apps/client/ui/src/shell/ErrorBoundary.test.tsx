import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryRouter, Outlet, Route, Routes, useLocation } from 'react-router-dom';
import { I18nProvider } from '../i18n/I18nProvider';
import { storage } from '../storage';
import { ErrorBoundary } from './ErrorBoundary';

let flakyBroken = false;

function Broken(): never {
  throw new Error('album has no tracks member');
}

function Flaky() {
  if (flakyBroken) throw new Error('read once too early');
  return <p>flaky page works</p>;
}

// The shell's arrangement in small: a navigation that must survive a page's
// failure, and the page under a boundary that a new path resets.
function Layout() {
  const location = useLocation();
  return (
    <div>
      <nav aria-label="side">sidebar stays</nav>
      <ErrorBoundary scope="page" resetKey={location.pathname}>
        <Outlet />
      </ErrorBoundary>
    </div>
  );
}

function renderAt(path: string, shellBroken = false) {
  return render(
    <I18nProvider>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route element={<ErrorBoundary scope="shell">{shellBroken ? <Broken /> : <Layout />}</ErrorBoundary>}>
            <Route path="/broken" element={<Broken />} />
            <Route path="/flaky" element={<Flaky />} />
            <Route path="/library/albums" element={<p>albums page</p>} />
          </Route>
        </Routes>
      </MemoryRouter>
    </I18nProvider>,
    // React first retries a failed concurrent render in one go and reports
    // that as recovered; the boundary's catch is what these cases look at.
    { onRecoverableError: () => {} },
  );
}

describe('error boundary', () => {
  beforeEach(() => {
    storage.setLanguage('en');
    flakyBroken = false;
  });

  it('a failing page shows the error inside the shell, logs it, and the way back renders the albums', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderAt('/broken');
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('This screen hit an error and stopped.');
    expect(alert.textContent).toContain('album has no tracks member');
    expect(screen.getByText('sidebar stays')).toBeTruthy();
    expect(log.mock.calls.some((call) => call.some((arg) => arg instanceof Error && arg.message === 'album has no tracks member'))).toBe(
      true,
    );

    fireEvent.click(screen.getByRole('link', { name: 'Go to albums' }));
    expect(screen.getByText('albums page')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('trying again renders the page once its fault is gone', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    flakyBroken = true;
    renderAt('/flaky');
    expect(screen.getByRole('alert').textContent).toContain('read once too early');
    flakyBroken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try this screen again' }));
    expect(screen.getByText('flaky page works')).toBeTruthy();
  });

  it('a failing shell shows the error in place of the window, not an empty page', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderAt('/library/albums', true);
    expect(screen.getByRole('alert').textContent).toContain('This screen hit an error and stopped.');
    expect(screen.queryByText('sidebar stays')).toBeNull();
  });

  it('renders its children untouched when nothing fails', () => {
    renderAt('/library/albums');
    expect(screen.getByText('albums page')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
