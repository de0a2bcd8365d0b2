import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createQueryCache } from './api/cache';
import { App } from './shell/App';
import './styles.css';

const cache = createQueryCache();
createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <App cache={cache} />
  </StrictMode>,
);
