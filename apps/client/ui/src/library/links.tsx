import type { ReactNode } from 'react';

// Addresses from the server come from tags, other services and radio
// directories: only plain web addresses become links.
export function webAddress(url: unknown): string | null {
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : null;
}

// A web address opened in a new window that learns nothing of this page;
// anything else is shown as its text.
export function OutsideLink({ url, children }: { url: unknown; children?: ReactNode }) {
  const href = webAddress(url);
  const text = children ?? (typeof url === 'string' ? url : null);
  if (!href) return <span>{text}</span>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer">
      {text}
    </a>
  );
}
