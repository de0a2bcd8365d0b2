#!/usr/bin/env bash
# scripts/mingw-check on planted files, in a scratch copy of the tree's
# layout (flags from the build's own compile commands): a Linux-only call
# fails it outside the platform's own code and not inside, a POSIX header
# that MinGW compiles is still caught, getenv (the code page on Windows) is
# caught outside the platform, and a pending file that passes fails the
# check.
#   mingw_check.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD_DIR=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export MINGW_CHECK_CACHE=$scratch/cache
tree=$scratch/tree
lists=$scratch/lists.txt
printf '[excluded]\n[pending compile]\n[pending headers]\n' >"$lists"

plant() { # FILE TEXT
  mkdir -p "$tree/$(dirname "$1")"
  printf '%b\n' "$2" >"$tree/$1"
}
epoll='#include <sys/epoll.h>\nint planted() { return epoll_create1(0); }'
plant libs/shared-types/src/planted_epoll.cpp "$epoll"
plant libs/platform/src/posix/planted_epoll.cpp "$epoll"
plant libs/scanner/src/planted_unistd.cpp '#include <unistd.h>\nint planted() { return static_cast<int>(getpid()); }'
plant libs/scanner/src/planted_proc.cpp 'const char* planted = "/proc/self/exe";'
plant libs/scanner/src/planted_comment.cpp '// Not /proc/self/exe: #include <unistd.h> is only named here.\nint planted() { return 0; }'
plant libs/scanner/src/planted_getenv.cpp '#include <cstdlib>\nconst char* planted() { return std::getenv("HOME"); }'
plant libs/platform/src/posix/planted_getenv.cpp '#include <cstdlib>\nconst char* planted() { return std::getenv("HOME"); }'
plant libs/scanner/src/planted_getenv_comment.cpp '// Read through the platform, not getenv("HOME").\nint planted() { return 0; }'
plant libs/scanner/src/planted_portable.cpp '#include <cstdio>\nint planted() { return std::puts("x"); }'

failures=0
# check PART FILE WANT(pass|fail) [LISTS]: the check's verdict on one file.
check() {
  local part=$1 file=$2 want=$3 with=${4:-$lists} got
  if out=$(python3 "$top/scripts/mingw-check" --tree "$tree" --lists "$with" --only "$part" "$file" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $part check of $file: wanted $want, got $got"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $part check of $file: $got"
  fi
}

#      part     file                                          verdict
check headers libs/shared-types/src/planted_epoll.cpp fail
check compile libs/shared-types/src/planted_epoll.cpp fail
check headers libs/platform/src/posix/planted_epoll.cpp pass
check compile libs/platform/src/posix/planted_epoll.cpp pass
# MinGW has a <unistd.h> of its own: only the header check sees it.
check headers libs/scanner/src/planted_unistd.cpp fail
check compile libs/scanner/src/planted_unistd.cpp pass
check headers libs/scanner/src/planted_proc.cpp fail
check headers libs/scanner/src/planted_comment.cpp pass
check headers libs/scanner/src/planted_getenv.cpp fail
check headers libs/platform/src/posix/planted_getenv.cpp pass
check headers libs/scanner/src/planted_getenv_comment.cpp pass
check compile libs/scanner/src/planted_portable.cpp pass

# A pending file is accepted while it fails and refused once it passes.
pending=$scratch/pending.txt
printf '[excluded]\n[pending compile]\n%s\n%s\n[pending headers]\n%s\n%s\n' \
  libs/shared-types/src/planted_epoll.cpp libs/scanner/src/planted_portable.cpp \
  libs/shared-types/src/planted_epoll.cpp libs/scanner/src/planted_portable.cpp >"$pending"
check compile libs/shared-types/src/planted_epoll.cpp pass "$pending"
check headers libs/shared-types/src/planted_epoll.cpp pass "$pending"
check compile libs/scanner/src/planted_portable.cpp fail "$pending"
check headers libs/scanner/src/planted_portable.cpp fail "$pending"

# An excluded file is not compiled; the list says why.
excluded=$scratch/excluded.txt
printf '[excluded]\n%s a third-party header\n[pending compile]\n[pending headers]\n' libs/shared-types/src/planted_epoll.cpp >"$excluded"
check compile libs/shared-types/src/planted_epoll.cpp pass "$excluded"

[ "$failures" = 0 ] || exit 1
