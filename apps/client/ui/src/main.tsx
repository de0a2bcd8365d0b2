import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createQueryCache } from './api/cache';
import { loadDictionary } from './i18n/core';
import { initialLocale } from './i18n/I18nProvider';
import { App } from './shell/App';
import './styles.css';

const cache = createQueryCache();
// Only the listener's own language is loaded, before the first paint.
void loadDictionary(initialLocale()).then(() =>
  createRoot(document.getElementById('root') as HTMLElement).render(
    <StrictMode>
      <App cache={cache} />
    </StrictMode>,
  ),
);
