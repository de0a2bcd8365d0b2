# Outside peers that hang, beside the rest of the API: /health, an album
# page and a 1,500-line playlist import, timed while the server waits on
# 20 stations that accept and never answer, 20 relays of a station that
# sends a head and no body, and 8 searches at a time through four directory
# mirrors that never answer ahead of one that does. The yardstick is the
# same server on the same requests with nothing hanging: both p99s and
# their ratio. Runs inside a network namespace of its own (peer_waits.sh),
# where the fake station has a global test address.
#
#   python3 peer_waits.py <corvantique-server> [samples, default 60]
import http.client, json, os, re, socket, sqlite3, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

server_bin = sys.argv[1]
samples = int(sys.argv[2]) if len(sys.argv) > 2 else 60
STATION = "198.51.100.7"
stop = threading.Event()


class Station(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.startswith("/hang"):
            stop.wait()
            return
        self.send_response(200)
        self.send_header("content-type", "audio/mpeg")
        self.end_headers()
        self.wfile.flush()
        stop.wait()


class Mirror(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self): self.answer({})
    def do_GET(self):
        if self.path.startswith("/json/stations/byuuid/hang"):
            return self.answer([{"url_resolved": "http://%s:%d/hang" % (STATION, station_port), "url": ""}])
        if self.path.startswith("/json/stations/byuuid/"):
            return self.answer([{"url_resolved": "http://%s:%d/mute" % (STATION, station_port), "url": ""}])
        return self.answer([{"stationuuid": "s1", "name": "S", "codec": "MP3", "bitrate": 128, "votes": 1}])


class Dead(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self): stop.wait()


def serve(handler, address):
    s = ThreadingHTTPServer((address, 0), handler)
    s.daemon_threads = True
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s.server_address[1]


station_port = serve(Station, STATION)
mirror_port = serve(Mirror, "127.0.0.1")
dead_ports = [serve(Dead, "127.0.0.1") for _ in range(4)]
mirrors = ",".join(["http://127.0.0.1:%d" % p for p in dead_ports] + ["http://127.0.0.1:%d" % mirror_port])

work = tempfile.mkdtemp()
env = dict(os.environ, CORVANTIQUE_BIND="127.0.0.1:0", CORVANTIQUE_DATA_DIR=work + "/data", CORVANTIQUE_DISCOVERY="0",
           CORVANTIQUE_RADIO_MIRRORS=mirrors, CORVANTIQUE_LOG_FILE=work + "/server.log")
proc = subprocess.Popen([server_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
port = None
while port is None:
    time.sleep(0.05)
    try:
        m = re.search(r'сервер принимает соединения addr="127\.0\.0\.1:(\d+)"', open(work + "/server.log").read())
        port = int(m.group(1)) if m else None
    except FileNotFoundError:
        pass


def call(method, path, body=None, token=None, ctype="application/json", timeout=60):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    h = {"content-type": ctype}
    if token: h["authorization"] = "Bearer " + token
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


token = json.loads(call("POST", "/api/v1/auth/setup", json.dumps({"username": "bench", "password": "correct horse battery"}))[1])["token"]
db = sqlite3.connect(work + "/data/corvantique.db")
music = work + "/music"
db.executescript(
    "INSERT INTO library_paths (id, path, added_at, match_path) VALUES ('lp_b', '%s', 'T', '%s');"
    "INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar_b', 'B', 'kb', 'T', 'T');"
    "INSERT INTO albums (id, group_key, artist_id, title, compilation, created_at, updated_at) VALUES ('al_b', 'gb', 'ar_b', 'B', 0, 'T', 'T');"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) INSERT INTO tracks (id, album_id, artist_id, title, disc_number, track_number, duration_ms, link_key, created_at, updated_at) SELECT 'tr_' || i, 'al_b', 'ar_b', 'T' || i, 1, i, 10, 'tr_' || i, 'T', 'T' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, size_bytes, mtime, missing, first_seen_at, updated_at, last_scan_job_id) SELECT 'mf_' || i, 'p_' || i, 'lp_b', 'f' || i || '.wav', 'f' || i || '.wav', 'f', 'f', 1, 'M', 0, 'T', 'T', 'sj_0' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) SELECT 'ts_' || i, 'tr_' || i, 'mf_' || i, 1, 'T', 'T' FROM n;"
    % (music, music))
db.commit()
db.close()
playlist = "#EXTM3U\n" + "".join("%s/f%d.wav\n" % (music, i) for i in range(1500))

probes = [
    ("/health", lambda: call("GET", "/health")),
    ("album page", lambda: call("GET", "/api/v1/library/albums/al_b", token=token)),
    ("1,500-line import", lambda: call("POST", "/api/v1/playlists/import?name=P", playlist.encode(), token, "audio/x-mpegurl")),
]


def measure():
    out = {}
    for name, probe in probes:
        lat = []
        for _ in range(samples):
            t = time.time()
            status, _ = probe()
            lat.append((time.time() - t) * 1000)
            if status not in (200, 201):
                sys.exit("peer_waits: %s answered %d" % (name, status))
        lat.sort()
        out[name] = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
    return out


quiet = measure()
held = []
for uuid, n in (("hang", 20), ("mute", 20)):
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(("GET /api/v1/radio/%s/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n" % (uuid, token)).encode())
        held.append(s)


def searcher():
    while not stop.is_set():
        try: call("GET", "/api/v1/library/radio/stations?q=x", token=token, timeout=30)
        except Exception: pass


searchers = [threading.Thread(target=searcher, daemon=True) for _ in range(8)]
for t in searchers: t.start()
time.sleep(1)
loaded = measure()
print("p99 ms of %d requests each, quiet and beside 20 hanging stations, 20 mute relays and 8 searches behind 4 dead mirrors" % samples)
print("%-20s %10s %10s %8s" % ("request", "quiet", "loaded", "ratio"))
for name, _ in probes:
    print("%-20s %10.1f %10.1f %8.2f" % (name, quiet[name], loaded[name], loaded[name] / quiet[name]))
stop.set()
for s in held: s.close()
proc.terminate()
proc.wait()
