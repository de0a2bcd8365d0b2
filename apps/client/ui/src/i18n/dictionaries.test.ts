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

// The English files are spread into one dictionary, so a key written in two
// of them keeps only the later text; say so instead of losing one quietly.
describe('the English files', () => {
  it('give each key one text', () => {
    const modules = import.meta.glob<Record<string, unknown>>(['./en-*.ts', '!./en-errors.ts', '!./en-refusals.ts'], {
      eager: true,
    });
    const seen = new Map<string, { file: string; text: string }>();
    const clashes: string[] = [];
    for (const [file, exports] of Object.entries(modules)) {
      for (const table of Object.values(exports)) {
        if (!table || typeof table !== 'object') continue;
        for (const [key, text] of Object.entries(table as Record<string, string>)) {
          const earlier = seen.get(key);
          if (earlier && earlier.file !== file) clashes.push(`${key}: ${earlier.file} and ${file}`);
          seen.set(key, { file, text });
        }
      }
    }
    expect(clashes).toEqual([]);
  });
});
