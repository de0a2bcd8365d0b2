# New clients' /health latency behind a crowd of idle connections at a hard
# descriptor limit of 1,024, beside nginx under the same limit serving a
# static file (its worker_connections just below the limit). For 0, 1,100
# and 3,000 idle connections opened first: p50, p99 and the worst of the new
# clients' requests, each on a connection of its own.
#
#   python3 idle_crowd.py <corvantique-server> [new clients, default 50]
import os, re, resource, socket, subprocess, sys, tempfile, time

server_bin = sys.argv[1]
clients = int(sys.argv[2]) if len(sys.argv) > 2 else 50
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
work = tempfile.mkdtemp()
os.chmod(work, 0o755)  # nginx workers read the file as another user


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def start_ours():
    env = dict(os.environ, CORVANTIQUE_BIND="127.0.0.1:0", CORVANTIQUE_DATA_DIR=work + "/data",
               CORVANTIQUE_DISCOVERY="0", CORVANTIQUE_LOG_FILE=work + "/server.log")
    p = subprocess.Popen(["prlimit", "--nofile=1024:1024", "--", server_bin], env=env)
    while True:
        time.sleep(0.05)
        try:
            m = re.search(r'сервер принимает соединения addr="127\.0\.0\.1:(\d+)"', open(work + "/server.log").read())
        except FileNotFoundError:
            continue
        if m: return p, int(m.group(1)), "/health"


def start_nginx():
    port = free_port()
    os.makedirs(work + "/www", exist_ok=True)
    open(work + "/www/health", "w").write('{"status":"ok"}')
    conf = work + "/nginx.conf"
    open(conf, "w").write(
        "worker_processes 1; daemon off; pid %s/nginx.pid; error_log %s/nginx.err; worker_rlimit_nofile 1024;\n"
        "events { worker_connections 1000; }\n"
        "http { access_log off; client_body_temp_path %s/tmp; proxy_temp_path %s/tmp; fastcgi_temp_path %s/tmp;"
        " uwsgi_temp_path %s/tmp; scgi_temp_path %s/tmp; server { listen 127.0.0.1:%d backlog=4096; root %s/www; } }\n"
        % ((work,) * 7 + (port, work)))
    os.makedirs(work + "/tmp", exist_ok=True)
    p = subprocess.Popen(["prlimit", "--nofile=1024:1024", "--", "nginx", "-c", conf, "-p", work])
    while True:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return p, port, "/health"
        except OSError:
            time.sleep(0.05)


def one(port, path):
    t = time.time()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    data = b""
    try:
        while True:
            c = s.recv(65536)
            if not c: break
            data += c
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    return (time.time() - t) * 1000 if data.startswith(b"HTTP/1.1 200") else float("inf")


def figures(port, path, idle):
    crowd = [socket.create_connection(("127.0.0.1", port)) for _ in range(idle)]
    lat = sorted(one(port, path) for _ in range(clients))
    for s in crowd: s.close()
    time.sleep(0.5)
    return lat[len(lat) // 2], lat[min(len(lat) - 1, int(len(lat) * 0.99))], lat[-1]


print("new clients' /health in ms at a hard limit of 1,024 descriptors, %d each" % clients)
print("%8s %10s %10s %10s   %10s %10s %10s %8s" % ("idle", "p50", "p99", "worst", "nginx p50", "p99", "worst", "p99 ratio"))
rows = {}
for name, start in (("ours", start_ours), ("nginx", start_nginx)):
    proc, port, path = start()
    for idle in (0, 1100, 3000):
        rows[(name, idle)] = figures(port, path, idle)
    proc.terminate()
    proc.wait()
for idle in (0, 1100, 3000):
    a, b = rows[("ours", idle)], rows[("nginx", idle)]
    print("%8d %10.1f %10.1f %10.1f   %10.1f %10.1f %10.1f %8.2f" % ((idle,) + a + b + (a[1] / b[1],)))
