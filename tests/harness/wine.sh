#!/usr/bin/env bash
# The one place that sets Wine up for every Windows program we run: the build's own prefix, quiet output, one
# X display and one Wine server for a whole run, and a default web proxy that keeps every run on this machine.
#
#   source tests/harness/wine.sh; start_wine_session; trap stop_wine_session EXIT   (scripts, benches)
#   source tests/harness/wine.sh; start_bench_wine_session   (a bench that measures the game: all of the above)
#   tests/harness/wine.sh PROGRAM.exe ARGS...   runs one program (on an X display of its own when none is set)
#   tests/harness/wine.sh --session             starts the session and prints DISPLAY= and XVFB_PID= for a
#                                               caller that ends it (the Python harness)
_qk_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# QK_WINEPREFIX picks another prefix (a bench that must not share its Wine server with running tests).
export WINEPREFIX=${QK_WINEPREFIX:-$_qk_top/build/wineprefix}
# Quiet, but for the error of a process Wine could not lay out: the harness starts such a program once more.
export WINEDEBUG=${WINEDEBUG:--all,err+virtual}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The default WinHTTP proxy of the prefix: a loopback port nothing listens on, so that a release check of the
# product DLL is refused at once instead of reaching out. Loopback names go direct: the tests' own release
# server. The harness's connection test checks that this is the only way out.
QK_WINE_PROXY=127.0.0.1:1
QK_WINE_PROXY_BYPASS="localhost;127.0.0.1"
_qk_xvfb_pid=""

# Starts Xvfb on the first free display unless one is set. Two runs starting at once may pick the same number:
# the one whose server did not get the display's lock tries the next.
start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n
  for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    _qk_xvfb_pid=$!
    for _ in $(seq 100); do
      kill -0 "$_qk_xvfb_pid" 2>/dev/null || break
      if [ -e "/tmp/.X11-unix/X$n" ] && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$_qk_xvfb_pid" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.05
    done
    kill "$_qk_xvfb_pid" 2>/dev/null || true
    _qk_xvfb_pid=""
  done
  echo "wine: no free X display" >&2
  return 1
}

# The bytes as `netsh winhttp set proxy` stores them: a header (0x18, 0, flags 2: a named proxy), then the proxy
# and the bypass list, each as a 32-bit length and its characters; as two-digit hex numbers, one per line.
_qk_proxy_bytes() {
  local dword text
  for dword in 24 0 2; do printf '%08x\n' "$dword"; done | _qk_little_endian
  for text in "$QK_WINE_PROXY" "$QK_WINE_PROXY_BYPASS"; do
    printf '%08x\n' "${#text}" | _qk_little_endian
    printf '%s' "$text" | od -An -tx1 -v | tr -s ' ' '\n' | sed '/^$/d'
  done
}

_qk_little_endian() {
  sed -E 's/(..)(..)(..)(..)/\4\n\3\n\2\n\1/'
}

set_wine_proxy() {
  local bytes
  bytes=$(_qk_proxy_bytes)
  # The prefix keeps it: written once, then only looked up in the registry file.
  if [ -f "$WINEPREFIX/system.reg" ] &&
    tr -d ' \\\n' <"$WINEPREFIX/system.reg" | grep -qF "\"WinHttpSettings\"=hex:$(echo "$bytes" | paste -sd,)"; then
    return 0
  fi
  wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v WinHttpSettings /t REG_BINARY /d "$(echo "$bytes" | tr -d '\n')" /f </dev/null >/dev/null 2>&1
}

# Wine's Direct3D runs each game's drawing on a thread of its own that spins while it waits for work: an idle
# game at 60 frames a second kept a whole core busy (8.3 s of 8.6), two thirds of it that thread, and the tests
# beside it slowed. Drawn on the game's own render thread instead it takes a third of a core.
set_wine_direct3d() {
  if [ -f "$WINEPREFIX/user.reg" ] && tr -d ' \n' <"$WINEPREFIX/user.reg" | grep -qF '"csmt"=dword:00000000'; then
    return 0
  fi
  wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
}

start_wine_session() {
  mkdir -p "$WINEPREFIX"
  start_display
  local created=""
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the prefix (once)" >&2
    wineboot -i </dev/null >/dev/null 2>&1 || true
    created=yes
  fi
  # One server for the whole run, and its system processes (services, devices) started now with nothing of
  # ours: they inherit the standard handles of the first program of the session, and would keep that program's
  # output open for as long as they live. A server already up is kept as it is; only the one left from making
  # the prefix is let go first (it cannot be made persistent).
  if ! wineserver -p </dev/null >/dev/null 2>&1 && [ -n "$created" ]; then
    timeout 30 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  wineboot </dev/null >/dev/null 2>&1 || true
  # No run may leave the machine: a session without the proxy does not start.
  set_wine_proxy || { echo "wine: could not give the prefix its default proxy" >&2; return 1; }
  set_wine_direct3d || { echo "wine: could not set the prefix's Direct3D" >&2; return 1; }
}

stop_wine_session() {
  wineserver -k 2>/dev/null || true
  # The servers of the end-to-end files' other lanes (harness.lane()), each kept up for the next file in its lane.
  local lane
  for lane in "$WINEPREFIX"-lane*/; do
    [ -d "$lane" ] && WINEPREFIX=${lane%/} wineserver -k 2>/dev/null || true
  done
  if [ -n "$_qk_xvfb_pid" ]; then kill "$_qk_xvfb_pid" 2>/dev/null || true; fi
}

# A bench that measures the game under Wine: the Windows build in QK_BUILD_WINDOWS (default build/windows) and a
# session in a prefix of its own, ended with the calling script.
start_bench_wine_session() {
  export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$_qk_top/build/windows}
  # A prefix of its own: its Wine server serves only the measured game, not other tests running meanwhile.
  export QK_WINEPREFIX=${QK_BENCH_WINEPREFIX:-$_qk_top/build/bench-wineprefix}
  export WINEPREFIX=$QK_WINEPREFIX
  start_wine_session
  trap stop_wine_session EXIT
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ "${1:-}" = "--session" ]; then
    start_wine_session || { [ -z "$_qk_xvfb_pid" ] || kill "$_qk_xvfb_pid"; exit 1; }
    echo "DISPLAY=$DISPLAY"
    echo "XVFB_PID=$_qk_xvfb_pid"
    exit 0
  fi
  [ -n "${DISPLAY:-}" ] && exec wine "$@"
  start_display || exit 1
  trap 'kill "$_qk_xvfb_pid" 2>/dev/null' EXIT
  wine "$@"
  exit $?
fi
