// The server's API called from the test with the page's signed-in token.
export function apiCaller(page, api) {
  return async (method, path, body) => {
    const token = await page.evaluate(() => localStorage.getItem('corvantique.token'));
    const r = await fetch(`${api}/api/v1${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
}
