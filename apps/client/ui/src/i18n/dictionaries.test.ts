import { IntlMessageFormat } from 'intl-messageformat';
import { describe, expect, it } from 'vitest';
import { dictionaries, placeholders } from './core';
import { en } from './en';

const names = (text: string) => [...(placeholders(text) ?? [])].sort();

describe('the English reference', () => {
  it('every key is dotted lower camel case', () => {
    const bad = Object.keys(en).filter((k) => !/^[a-z][a-zA-Z0-9]*(\.[a-z][a-zA-Z0-9_-]*)+$/.test(k));
    expect(bad).toEqual([]);
  });

  it('every text compiles as an ICU message', () => {
    const broken = Object.entries(en).filter(([, text]) => {
      try {
        new IntlMessageFormat(text, 'en');
        return false;
      } catch {
        return true;
      }
    });
    expect(broken).toEqual([]);
  });

  it('refusal texts take at most {detail}', () => {
    const bad = Object.entries(en).filter(([k, text]) => k.startsWith('refusal.') && names(text).some((n) => n !== 'detail'));
    expect(bad).toEqual([]);
  });

  it('app.name is the product name', () => {
    expect(en['app.name']).toBe('Corvantique');
  });
});

// Each dictionary translates exactly the English keys, with the same
// placeholders, and compiles in its own locale.
describe.each(Object.entries(dictionaries).filter(([code]) => code !== 'en'))('dictionary %s', (code, dict) => {
  it('has exactly the English keys', () => {
    const missing = Object.keys(en).filter((k) => !(k in dict!));
    const extra = Object.keys(dict!).filter((k) => !(k in en));
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
  });

  it('uses the same placeholders and compiles', () => {
    const differing = Object.keys(en).filter((k) => {
      try {
        new IntlMessageFormat(dict![k], code);
        return names(dict![k]).join() !== names(en[k]).join();
      } catch {
        return true;
      }
    });
    expect(differing).toEqual([]);
  });

  it('keeps app.name', () => {
    expect(dict!['app.name']).toBe('Corvantique');
  });
});
