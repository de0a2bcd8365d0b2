#!/usr/bin/env python3
"""Whether two scans of the same library stored the same catalogue.

    bench/compare_scans.py <first.db> <second.db>

Rows are compared by their natural keys, since every id is drawn at random:
a library path by its path, a file by its path in it, an artist or album by
its group key, a track by its album's key and its link key, a folder by its
path, a document by its kind and its entity's key. Times and scan job ids
differ from run to run and are left out (only whether a time is set is
kept). Prints each table's rows that differ and exits 1 when any does.
"""

import sqlite3
import sys

# Columns whose values are times or scan jobs of one run.
VOLATILE = {
    "created_at", "updated_at", "first_seen_at", "missing_since", "image_scan_at",
    "last_scan_job_id", "first_scan_job", "last_seen_job", "added_at", "last_scan_started_at", "last_scan_at",
}


_keys = {}


def keys(db):
    """Natural key of every id, by the column that holds it."""
    if id(db) in _keys:
        return _keys[id(db)]
    c = db.cursor()
    paths = dict(c.execute("SELECT id, path FROM library_paths"))
    artists = dict(c.execute("SELECT id, group_key FROM artists"))
    albums = dict(c.execute("SELECT id, group_key FROM albums"))
    tracks = {i: albums[a] + "\x1f" + k for i, a, k in c.execute("SELECT id, album_id, link_key FROM tracks")}
    files = {i: paths[p] + "/" + r for i, p, r in c.execute("SELECT id, library_path_id, relative_path FROM media_files")}
    folders = {i: paths[p] + "/" + r for i, p, r in c.execute("SELECT id, library_path_id, relative_path FROM folders")}
    _keys[id(db)] = {
        "library_path_id": paths, "artist_id": artists, "album_id": albums, "track_id": tracks,
        "media_file_id": files, "parent_id": folders, "representative_album_id": albums, "match_path": paths,
    }
    return _keys[id(db)]


def rows(db, table):
    """The table's rows with ids made natural keys, sorted."""
    k = keys(db)
    c = db.cursor()
    cols = [r[1] for r in c.execute(f"PRAGMA table_info('{table}')")]
    out = []
    for row in c.execute(f"SELECT * FROM \"{table}\""):
        r = dict(zip(cols, row))
        if table == "folder_tree_state":
            # A counter of changes, moved once per change written row by row
            # and once per group by a first fill: only whether the tree is
            # built from the rows as they stand is the catalogue's.
            r = {"current": r["built_version"] is not None and r["built_version"] == r["source_version"]}
        kind = r.get("kind")
        named = {}
        for col, v in r.items():
            if col in VOLATILE:
                named[col] = v is not None
            elif col == "id":
                continue
            elif col == "entity_id":
                named[col] = {"artist": k["artist_id"], "album": k["album_id"], "track": k["track_id"]}[kind].get(v, v)
            elif col in k and v is not None:
                named[col] = k[col].get(v, "?" + str(v))
            else:
                named[col] = v
        # What the row's own id stood for.
        if "id" in r:
            own = {"artists": "artist_id", "albums": "album_id", "tracks": "track_id", "media_files": "media_file_id",
                   "folders": "parent_id", "library_paths": "library_path_id"}.get(table)
            if own:
                named["id"] = k[own].get(r["id"])
        out.append(tuple(sorted((col, repr(v)) for col, v in named.items())))
    out.sort()
    return out


TABLES = [
    "library_paths", "media_files", "scan_files_state", "artists", "albums", "tracks", "track_streams",
    "track_credits", "search_docs", "artist_tally", "album_tally", "artist_album_ties", "folders",
    "folder_tree_state", "images", "album_images", "artist_images", "track_images", "image_variants", "lyrics",
    "scan_errors", "track_losses", "counts_build",
]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    a, b = (sqlite3.connect(f"file:{p}?mode=ro", uri=True) for p in sys.argv[1:])
    differ = 0
    for table in TABLES:
        ra, rb = set(rows(a, table)), set(rows(b, table))
        if ra == rb:
            print(f"{table:20s} {len(ra):8d} rows  same")
            continue
        differ += 1
        only_a, only_b = sorted(ra - rb), sorted(rb - ra)
        print(f"{table:20s} {len(ra):8d} / {len(rb)} rows  DIFFER: {len(only_a)} only in the first, {len(only_b)} only in the second")
        for r in only_a[:3]:
            print("  first: ", dict(r))
        for r in only_b[:3]:
            print("  second:", dict(r))
    # The full-text index answers alike: the same documents for sample terms.
    for term in ("artist", "album", "track", "001", "ocean"):
        q = ("SELECT d.kind, d.entity_id FROM library_fts f JOIN search_docs d ON d.id = f.rowid "
             "WHERE library_fts MATCH ?")
        ka, kb = keys(a), keys(b)
        def hits(db, k):
            return sorted(
                (kind, {"artist": k["artist_id"], "album": k["album_id"], "track": k["track_id"]}[kind].get(e, e))
                for kind, e in db.execute(q, (f'"{term}"',)))
        ha, hb = hits(a, ka), hits(b, kb)
        same = ha == hb
        differ += 0 if same else 1
        print(f"search {term!r:10s} {len(ha):8d} hits  {'same' if same else 'DIFFER'}")
    for db in (a, b):
        ok = db.execute("PRAGMA integrity_check").fetchone()[0]
        if ok != "ok":
            differ += 1
            print("integrity:", ok)
    print("identical" if not differ else f"{differ} differences")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
