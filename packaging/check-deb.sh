#!/usr/bin/env bash
# Checks the Debian package: lintian at its most pedantic, its file list and modes, the metainfo,
# the translated desktop entry, the icons, the manual page and the licence notices. With
# --runner, the headless runner of the package's build answers the update commands as "no update"
# without reaching a server that --control's runner (an in-place build) does reach. With
# --install (as root) also installs it with apt-get, starts the installed program, hands it a
# second launch's path, asks it --help and --version, and removes it again, leaving nothing behind.
# usage: check-deb.sh DEB [--install] [--runner=QUILLORY_INVOKE --control=QUILLORY_INVOKE]
set -euo pipefail
deb=$(realpath "$1")
shift
install= runner= control=
for a in "$@"; do
  case $a in
    --install) install=--install ;;
    --runner=*) runner=$(realpath "${a#*=}") ;;
    --control=*) control=$(realpath "${a#*=}") ;;
    *) echo "check-deb: unknown argument $a" >&2; exit 2 ;;
  esac
done
repo=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "check-deb: $*" >&2; exit 1; }

expected='-rwxr-xr-x root/root ./usr/bin/quillory
-rw-r--r-- root/root ./usr/share/applications/quillory.desktop
-rw-r--r-- root/root ./usr/share/doc/quillory/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/quillory/copyright
-rw-r--r-- root/root ./usr/share/doc/quillory/third-party-notices.txt.gz
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/22x22/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/24x24/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/apps/quillory.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/quillory.svg
-rw-r--r-- root/root ./usr/share/man/man1/quillory.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/com.vantor.quillory.metainfo.xml'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)
[ "$files" = "$expected" ] || fail "the package's files are not the expected ones:
$(diff <(echo "$expected") <(echo "$files") || true)"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "the package does not depend on WebKitGTK"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/x"
appstreamcli validate --no-net "$tmp/x/usr/share/metainfo/com.vantor.quillory.metainfo.xml"
entry=$tmp/x/usr/share/applications/quillory.desktop
hints=$(desktop-file-validate "$entry" 2>&1) || fail "the desktop entry does not validate: $hints"
[ -z "$hints" ] || fail "desktop-file-validate has remarks on the desktop entry: $hints"
grep -qx 'MimeType=text/markdown;' "$entry" || fail "the desktop entry does not name text/markdown"
# The Comment in every language of the program's tables, as the tables say it.
for lang in en:Comment zh:'Comment[zh_CN]' ja:'Comment[ja]' ko:'Comment[ko]'; do
  want=$(sed -n 's/^  "settings\.about": "\(.*\)",$/\1/p' "$repo/src/i18n/${lang%%:*}.ts")
  [ -n "$want" ] || fail "src/i18n/${lang%%:*}.ts has no settings.about"
  grep -qxF "${lang#*:}=$want" "$entry" || fail "the desktop entry has no ${lang#*:}=$want"
done

# The icons: each PNG of its folder's size, the scalable one an SVG.
for size in 16 22 24 32 48 64 128 256; do
  png=$tmp/x/usr/share/icons/hicolor/${size}x${size}/apps/quillory.png
  [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x${size}" ] || fail "$png is not a ${size}x${size} PNG"
done
svg=$tmp/x/usr/share/icons/hicolor/scalable/apps/quillory.svg
python3 -c 'import sys, xml.etree.ElementTree as t; sys.exit(t.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' "$svg" ||
  fail "$svg is not an SVG document"
[ "$(identify -format '%wx%h' "$svg")" = 256x256 ] || fail "$svg does not draw at 256x256"

# The manual page renders without a warning.
page=$(man --warnings -E UTF-8 -l "$tmp/x/usr/share/man/man1/quillory.1.gz" 2>"$tmp/man.err") || fail "man cannot render quillory(1)"
[ ! -s "$tmp/man.err" ] || fail "man warns about quillory(1): $(cat "$tmp/man.err")"
for word in SYNOPSIS --help --version; do
  grep -q -- "$word" <<< "$page" || fail "quillory(1) does not mention $word"
done

# The notices: every package the frontend depends on, each with a licence text of its own.
notices=$(zcat "$tmp/x/usr/share/doc/quillory/third-party-notices.txt.gz")
for pkg in $(node -e 'for (const d of Object.keys(require(process.argv[1]).dependencies)) console.log(d)' "$repo/package.json"); do
  version=$(node -p 'require(process.argv[1]).version' "$repo/node_modules/$pkg/package.json")
  awk -v want="$pkg $version" '$0 == want || index($0, want " (") == 1 { found = 1 } END { exit !found }' <<< "$notices" ||
    fail "the notices do not list $pkg $version"
done
sep=$(printf '=%.0s' $(seq 78))
awk -v sep="$sep" 'function done() { if (name != "" && text < 3) print name }
     $0 == sep { done(); getline name; text = 0; licence = 0; next }
     /^--- / { licence = 1; next }
     licence && NF { text++ }
     END { done() }' <<< "$notices" > "$tmp/bare"
[ ! -s "$tmp/bare" ] || fail "the notices carry no licence text for: $(cat "$tmp/bare")"
grep -q 'Permission is hereby granted' <<< "$notices" || fail "the notices hold no MIT licence text"

# Errors and warnings fail, pedantic ones too; overrides are listed with their reasons. The
# program embeds its minified page, whose short names the spelling check reads as misspelt words
# ("afE") from one build to the next: that check alone is left out.
lintian --pedantic --fail-on error,warning,info,pedantic --display-info --no-tag-display-limit \
  --suppress-tags spelling-error-in-binary "$deb"
echo "check-deb: lintian reports nothing, pedantic tags included"

# The update commands of the package's build against a server that counts its connections: the
# in-place build reaches it, the package's build answers "no update" without a connection.
updates() {  # RUNNER NAME: the runner's answers in $tmp/NAME.out, the connections in $tmp/NAME.conns
  local dir=$tmp/$2
  mkdir -p "$dir"/{home,config,data,cache,runtime}
  chmod 700 "$dir/runtime"
  : > "$tmp/$2.conns"
  python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
__import__("os").rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f:
        f.write("connection\n")
    c.close()
' "$tmp/$2.port" "$tmp/$2.conns" &
  local server=$!
  for _ in $(seq 100); do [ -f "$tmp/$2.port" ] && break; sleep 0.1; done
  local port
  port=$(cat "$tmp/$2.port") || { kill "$server"; fail "the counting server did not start"; }
  node -e '
const [conf, port, out] = process.argv.slice(1);
const pubkey = require(conf).plugins.updater.pubkey;
const endpoints = [`https://127.0.0.1:${port}/latest-v2.json`, `https://127.0.0.1:${port}/github/latest-v2.json`];
require("fs").writeFileSync(out, JSON.stringify({ plugins: { updater: { endpoints, pubkey } } }));
' "$repo/native/config/quillory.conf.json" "$port" "$dir/updater.json"
  printf '%s\n' '{"id":1,"cmd":"app_channel","args":{}}' '{"id":2,"cmd":"update_attempt","args":{}}' |
    env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_RUNTIME_DIR="$dir/runtime" QUILLORY_UPDATER_CONFIG="$dir/updater.json" \
      timeout 120 "$1" > "$tmp/$2.out" 2> "$tmp/$2.err" || true
  kill "$server"
  wait "$server" 2>/dev/null || true
}
if [ -n "$runner" ]; then
  [ -n "$control" ] || fail "--runner needs --control, the in-place build that shows the server is reached"
  updates "$control" control
  [ -s "$tmp/control.conns" ] || fail "the in-place build did not reach the counting server: $(cat "$tmp/control.out" "$tmp/control.err")"
  updates "$runner" package
  grep -qxF '{"id":1,"ok":{"channel":"release","productName":"Quillory","updates":false}}' "$tmp/package.out" ||
    fail "the package's build does not say it takes no in-place updates: $(cat "$tmp/package.out")"
  grep -qxF '{"id":2,"ok":{"outcome":"no_update"}}' "$tmp/package.out" ||
    fail "the package's build does not answer no update: $(cat "$tmp/package.out")"
  [ ! -s "$tmp/package.conns" ] || fail "the package's build reached the update server"
  echo "check-deb: the package's build asks no update server and answers no update"
fi

if [ "$install" != --install ]; then
  echo "check-deb: the install, run and removal are checked as root only (CI runs it so)"
  exit 0
fi
[ "$(id -u)" = 0 ] || fail "--install needs root"
# The machine's package is one for all its checkouts: a second check waits for the first's
# removal rather than find its package installed (the lock goes with this process).
exec 9>/run/lock/quillory-check-deb.lock
flock 9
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
# --help and --version answer on standard output and hand the running program nothing.
[ "$(timeout 30 /usr/bin/quillory --version third.md)" = "quillory $2" ] || { echo "--version did not print the version"; kill "$first"; exit 1; }
timeout 30 /usr/bin/quillory --help third.md | grep -q '^Usage: quillory ' || { echo "--help did not print the usage"; kill "$first"; exit 1; }
kill -TERM "$first"
wait "$first"
if grep -q "open request: $HOME/third.md" "$run/first.log" || [ -e "$HOME/third.md" ]; then
  echo "--help or --version handed its path over"; exit 1
fi
LAUNCH
version=$(dpkg-deb -f "$deb" Version)
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$tmp/launch.sh" "$run" "$version" ||
  fail "the installed program did not answer"
echo "check-deb: the installed program started, took a second launch's path and answered --help and --version"
man -w quillory | grep -qx /usr/share/man/man1/quillory.1.gz || fail "man does not find quillory(1)"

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
