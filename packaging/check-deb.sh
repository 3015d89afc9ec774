#!/usr/bin/env bash
# Checks the Debian package: lintian without errors, its file list and modes, the metainfo and
# the desktop entry. With --install (as root) also installs it with apt-get, starts the installed
# program and hands it a second launch's path, and removes it again, leaving nothing behind.
# usage: check-deb.sh DEB [--install]
set -euo pipefail
deb=$(realpath "$1")
install=${2:-}
fail() { echo "check-deb: $*" >&2; exit 1; }

expected='-rwxr-xr-x root/root ./usr/bin/quillory
-rw-r--r-- root/root ./usr/share/applications/quillory.desktop
-rw-r--r-- root/root ./usr/share/doc/quillory/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quillory/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/quillory.png
-rw-r--r-- root/root ./usr/share/metainfo/com.vantor.quillory.metainfo.xml'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)
[ "$files" = "$expected" ] || fail "the package's files are not the expected ones:
$(diff <(echo "$expected") <(echo "$files") || true)"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "the package does not depend on WebKitGTK"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/x"
appstreamcli validate --no-net "$tmp/x/usr/share/metainfo/com.vantor.quillory.metainfo.xml"
desktop-file-validate "$tmp/x/usr/share/applications/quillory.desktop"
grep -qx 'MimeType=text/markdown;' "$tmp/x/usr/share/applications/quillory.desktop" ||
  fail "the desktop entry does not name text/markdown"

# Errors fail; the warnings and notes left are listed.
lintian --fail-on error --display-info --no-tag-display-limit "$deb"
echo "check-deb: lintian reports no errors"

if [ "$install" != --install ]; then
  echo "check-deb: the install, run and removal are checked as root only (CI runs it so)"
  exit 0
fi
[ "$(id -u)" = 0 ] || fail "--install needs root"
if dpkg-query -W -f='${Status}' quillory 2>/dev/null | grep -q 'ok installed'; then
  fail "a quillory package is installed on this machine already; the check would replace it"
fi
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }
apt install --no-install-recommends "$deb"
trap 'apt remove --purge quillory >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT

while read -r _ _ path; do
  [ -f "${path#.}" ] || fail "${path#.} is not installed"
done <<< "$expected"
if [ -x /usr/bin/update-desktop-database ]; then
  grep -q '^text/markdown=.*quillory.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not list quillory.desktop for text/markdown"
fi
cache=/usr/share/icons/hicolor/icon-theme.cache
if [ -x /usr/bin/gtk-update-icon-cache ]; then
  grep -qa quillory "$cache" || fail "the icon cache does not hold the quillory icons"
fi

# The installed program starts, and a second launch hands it its path and ends with status 0.
run=$tmp/run
mkdir -p "$run"/{home,config,data,cache,runtime}
chmod 700 "$run/runtime"
cat > "$tmp/launch.sh" <<'LAUNCH'
set -u
run=$1
export HOME=$run/home XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache \
  XDG_RUNTIME_DIR=$run/runtime GDK_BACKEND=x11 NO_AT_BRIDGE=1
cd "$HOME"
/usr/bin/quillory first.md > "$run/first.log" 2>&1 &
first=$!
for _ in $(seq 600); do
  grep -q 'startup: builder setup reached at ' "$run/first.log" && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
grep -q 'startup: builder setup reached at ' "$run/first.log" || { echo "the installed program did not start"; cat "$run/first.log"; kill "$first"; exit 1; }
timeout 30 /usr/bin/quillory second.md > "$run/second.log" 2>&1 || { echo "the second launch failed"; cat "$run/second.log"; kill "$first"; exit 1; }
for _ in $(seq 100); do
  grep -q "open request: $HOME/second.md" "$run/first.log" && break
  sleep 0.1
done
grep -q "open request: $HOME/second.md" "$run/first.log" || { echo "the path was not handed over"; cat "$run/first.log"; kill "$first"; exit 1; }
kill -TERM "$first"
wait "$first"
LAUNCH
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$tmp/launch.sh" "$run" ||
  fail "the installed program did not answer"
echo "check-deb: the installed program started and took a second launch's path"

apt remove --purge quillory
trap 'rm -rf "$tmp"' EXIT
if dpkg-query -W -f='${Status}' quillory 2>/dev/null | grep -q 'installed'; then fail "quillory is still installed"; fi
while read -r _ _ path; do
  [ ! -e "${path#.}" ] || fail "${path#.} is left after the removal"
done <<< "$expected"
for d in /usr/share/doc/quillory; do [ ! -e "$d" ] || fail "$d is left after the removal"; done
if [ -f /usr/share/applications/mimeinfo.cache ] && grep -q quillory.desktop /usr/share/applications/mimeinfo.cache; then
  fail "the desktop database still lists quillory.desktop"
fi
if [ -f "$cache" ] && grep -qa quillory "$cache"; then fail "the icon cache still holds the quillory icons"; fi
echo "check-deb: installed, ran and removed without a trace"
