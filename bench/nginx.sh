# Sourced by the server benches: a free loopback port, and nginx serving a
# folder on one, as the yardstick beside the server.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_nginx <work folder> <root> <a file under root to wait for>: sets
# nport and nginx_pid; the caller stops it with kill -QUIT "$nginx_pid".
start_nginx() {
  local work=$1 root=$2 probe=$3
  nport=$(free_port)
  mkdir -p "$work/tmp"
  cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$nport;
    root $root;
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  until curl -sf -o /dev/null "http://127.0.0.1:$nport/$probe"; do sleep 0.05; done
}
