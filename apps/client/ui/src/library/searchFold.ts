// Accent- and case-blind matching for search highlights.

interface Symbol {
  ch: string;
  from: number;
}

const MARK = /\p{M}/u;
const WORD = /[\p{L}\p{N}]/u;

// The folded symbols of a text, each with the index (in UTF-16 units) of the
// source character it came from; one space between words, none at the ends.
export function foldSymbols(text: string): Symbol[] {
  const out: Symbol[] = [];
  let pendingSpace = false;
  let index = 0;
  for (const ch of text) {
    const from = index;
    index += ch.length;
    const folded = [...ch.normalize('NFKD')].filter((c) => !MARK.test(c));
    for (const piece of folded) {
      if (!WORD.test(piece)) {
        pendingSpace = true;
        continue;
      }
      if (pendingSpace && out.length > 0) out.push({ ch: ' ', from });
      pendingSpace = false;
      for (const lower of piece.toLowerCase()) if (!MARK.test(lower)) out.push({ ch: lower, from });
    }
  }
  return out;
}

export function foldText(text: string): string {
  return foldSymbols(text)
    .map((s) => s.ch)
    .join('');
}

// [start, end) of the highlighted part of text, or nothing.
export function highlightRange(text: string, needle: string): [number, number] | undefined {
  const want = foldText(needle);
  if (want.length === 0) return undefined;
  const symbols = foldSymbols(text);
  const chars = symbols.map((s) => s.ch);
  const needleChars = [...want];
  for (let i = 0; i + needleChars.length <= chars.length; i++) {
    let ok = true;
    for (let j = 0; j < needleChars.length; j++) {
      if (chars[i + j] !== needleChars[j]) {
        ok = false;
        break;
      }
    }
    if (ok) {
      const last = symbols[i + needleChars.length - 1];
      const lastChar = [...text.slice(last.from)][0] ?? '';
      return [symbols[i].from, last.from + lastChar.length];
    }
  }
  return undefined;
}
