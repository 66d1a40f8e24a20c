# Sourced by the scripts that run Windows programs: one Wine prefix inside the
# build tree, one X display and one Wine server for the whole run.
top=${top:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX="$top/build/wineprefix"
# Quiet, but for the error of a process Wine could not lay out: the tests start such a program once more.
export WINEDEBUG=-all,err+virtual
export WINEDLLOVERRIDES="mscoree,mshtml="
_qk_xvfb_pid=""

start_wine_session() {
  mkdir -p "$WINEPREFIX"
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq 90 199); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    _qk_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the prefix (once)"
    wineboot -i >/dev/null 2>&1 || true
  fi
  # One server for the whole run, and its system processes (services, devices) started now with nothing
  # of ours: they inherit the standard handles of the first program of the session, and would keep that
  # test's output pipe open for as long as they live. A server still lingering after the prefix was made is
  # let go first (it cannot be made persistent).
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    timeout 30 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  wineboot </dev/null >/dev/null 2>&1 || true
}

stop_wine_session() {
  wineserver -k 2>/dev/null || true
  if [ -n "$_qk_xvfb_pid" ]; then kill "$_qk_xvfb_pid" 2>/dev/null || true; fi
}
