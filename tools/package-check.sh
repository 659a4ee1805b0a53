#!/usr/bin/env bash
# The package as a user gets it (as root): lintian and the desktop files' validators, then
# `apt-get install ./PACKAGE.deb`, the installed program started as a normal user on a virtual display in
# a network namespace that has only loopback (its searches reach no network), its window with its icon
# looked for, the program ended, the package removed. Any failure fails the script.
#   package-check.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
user=quillmoor-check
ns=qm-pkgcheck-$$
tmp=$(mktemp -d)
chmod 755 "$tmp"
xvfb="" app_pid="" installed=0
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  set +e
  if [[ -n "$app_pid" ]] && kill -TERM "$app_pid" 2>/dev/null; then timeout 10 tail --pid="$app_pid" -f /dev/null; fi
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  [[ $installed == 1 ]] && DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillmoor >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }

echo "package check: lintian"
lintian --fail-on error,warning "$deb"

echo "package check: install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
installed=1
desktop-file-validate /usr/share/applications/org.quillmoor.Quillmoor.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.quillmoor.Quillmoor.metainfo.xml >/dev/null ||
  fail "the AppStream record does not validate"
[[ -x /usr/bin/quillmoor && -f /usr/lib/quillmoor/Router/upnp_igd.so && -f /usr/lib/quillmoor/lanfind/libDVSNETClient.so ]] ||
  fail "the installed layout is incomplete"

id "$user" >/dev/null 2>&1 || useradd --system --create-home --home-dir "/var/lib/$user" --shell /usr/sbin/nologin "$user"
home=$(getent passwd "$user" | cut -d: -f6)
run() { runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$tmp/run" "$@"; }
mkdir -p "$tmp/run" && chown "$user" "$tmp/run" && chmod 700 "$tmp/run"

echo "package check: command line"
[[ $(run quillmoor --version) == "quillmoor "* ]] || fail "--version"
run quillmoor --help >/dev/null || fail "--help"
status=0; run quillmoor --bogus >/dev/null 2>&1 || status=$?
[[ $status == 2 ]] || fail "an unknown option ended with $status, not 2"

echo "package check: window"
n=110; while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
# No access control: the display listens only on its local socket and lives for this check.
Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$tmp/run" \
  DISPLAY=":$n" quillmoor 2>"$tmp/stderr" &
app_pid=$!
win=""
for _ in $(seq 150); do
  win=$(DISPLAY=":$n" xdotool search --onlyvisible --classname '^quillmoor$' 2>/dev/null | head -n1) && [[ -n "$win" ]] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
[[ -n "$win" ]] || { cat "$tmp/stderr" >&2; fail "no window of the installed program"; }
props=$(DISPLAY=":$n" xprop -id "$win" _NET_WM_ICON WM_CLASS)
grep -q 'Icon (' <<<"$props" || fail "the window has no icon"
grep -q '"quillmoor"' <<<"$props" || fail "the window's class is not quillmoor"
# The installed program finds its plug-in folder and vendor library in its library folder.
if grep -q '^quillmoor: ' "$tmp/stderr"; then cat "$tmp/stderr" >&2; fail "the installed program reported missing parts"; fi
pid=$(DISPLAY=":$n" xdotool getwindowpid "$win")
kill -TERM "$pid"
timeout 10 tail --pid="$pid" -f /dev/null || fail "the program did not end on SIGTERM"
wait "$app_pid" || fail "the program ended with an error"
app_pid=""

echo "package check: remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillmoor >/dev/null
installed=0
[[ ! -e /usr/bin/quillmoor && ! -e /usr/lib/quillmoor ]] || fail "files are left after the removal"
echo "package check: passed"
