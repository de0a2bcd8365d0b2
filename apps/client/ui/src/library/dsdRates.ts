// The DSD rate classes and their names: DSD64 is 64 × 44.1 kHz (2.8224 MHz)
// or 64 × 48 kHz (3.072 MHz), DSD128 twice that, and so on by powers of two.

const DSD64_HZ = [2_822_400, 3_072_000] as const;

// k where rate = base × k and k is a power of two (k ≥ 1), else undefined.
function powerOfTwoOf(rate: number, base: number): number | undefined {
  const k = rate / base;
  return Number.isInteger(k) && k >= 1 && (k & (k - 1)) === 0 ? k : undefined;
}

// "DSD64", "DSD128", ... for a class number (64 × a power of two).
export function dsdName(multiple: number): string {
  return `DSD${multiple}`;
}

// The class number (64, 128, ...) of a rate of either family; undefined for
// any other rate. For material known to be DSD.
export function dsdMultiple(rate: number | null | undefined): number | undefined {
  if (!rate || rate <= 0) return undefined;
  for (const base of DSD64_HZ) {
    const k = powerOfTwoOf(rate, base);
    if (k) return 64 * k;
  }
  return undefined;
}

// The name of a bare rate, with nothing saying it is DSD: only the 44.1 kHz
// family is named (3.072 MHz and its multiples stay plain rates); undefined
// otherwise.
export function dsdRateName(hz: number | null | undefined): string | undefined {
  if (!hz || hz <= 0) return undefined;
  const k = powerOfTwoOf(hz, DSD64_HZ[0]);
  return k ? dsdName(64 * k) : undefined;
}
