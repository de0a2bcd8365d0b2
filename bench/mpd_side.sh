# Sourced by the benches that run Debian's mpd beside our scan.

# Root (mpd runs in a network namespace of its own), the package, and the
# packaged service stopped, so that it does not run beside the private one.
need_mpd() {
  [ "$(id -u)" = 0 ] || { echo "needs root: mpd runs in a network namespace of its own" >&2; exit 2; }
  if ! command -v mpd >/dev/null; then
    apt-get install -y --no-install-recommends mpd >/dev/null
  fi
  systemctl disable --now mpd.service mpd.socket >/dev/null 2>&1 || true
}

# The work folder: $work as given, or a temporary one removed at exit.
use_work() {
  own_work=
  if [ -z "$work" ]; then work=$(mktemp -d); own_work=1; fi
  mkdir -p "$work"
  trap '[ -n "$own_work" ] && rm -rf "$work"; true' EXIT
}
