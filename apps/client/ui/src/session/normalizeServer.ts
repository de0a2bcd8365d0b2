// The server address as the UI stores and uses it: http(s) scheme, host,
// optional port and path, no trailing slash. An explicit port 80 stays as
// written, so that the desktop client and the UI name the same port.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

export function normalizeServer(input: string): string | undefined {
  const text = input.trim();
  if (text.length === 0 || text.startsWith('//')) return undefined;
  const withScheme = SCHEME.test(text) ? text : `http://${text}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return undefined;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname.length === 0) return undefined;
  let written = url.toString();
  const port = explicitDefaultPort(withScheme, url);
  if (port) written = written.replace(`${url.protocol}//${url.host}`, `${url.protocol}//${url.host}:${port}`);
  return written.replace(/\/+$/, '');
}

// URL drops a port that is the scheme's default; find it in the text again.
function explicitDefaultPort(text: string, url: URL): string | undefined {
  if (url.port !== '') return undefined;
  const afterScheme = text.slice(text.indexOf('://') + 3);
  const authority = afterScheme.split(/[/?#]/, 1)[0];
  const hostPart = authority.slice(authority.lastIndexOf('@') + 1);
  const match = /:(\d+)$/.exec(hostPart);
  if (!match) return undefined;
  const value = Number(match[1]);
  const standard = url.protocol === 'https:' ? 443 : 80;
  return value === standard ? String(value) : undefined;
}
