// A dictionary is put together from the tables of its areas; the error and
// failure-code tables are keyed by code and take their key prefix here.

export type Table = Record<string, string>;

export function prefixed(prefix: string, table: Table): Table {
  return Object.fromEntries(Object.entries(table).map(([code, text]) => [`${prefix}.${code}`, text]));
}

export function dictionary(tables: readonly Table[], errors: Table, refusals: Table): Table {
  return Object.assign({}, ...tables, prefixed('errors', errors), prefixed('refusal', refusals));
}
