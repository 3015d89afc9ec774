#!/usr/bin/env bash
# The update package: the tree `make install` laid under an empty prefix, as a gzip-compressed
# tar. With a minisign secret key also its signature (trusted comment "quillory <version>") and
# the manifest latest-v2.json that names it. Everything is made in a folder of its own and moved
# into OUT only once complete, so a failure leaves OUT as it was.
# usage: update-package.sh STAGE OUT VERSION URL [KEY]   (URL: where the package will be served)
set -euo pipefail
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
  echo "usage: $0 STAGE OUT VERSION URL [KEY]" >&2
  exit 2
fi
stage=$1 out=$2 version=$3 url=${4%/} key=${5:-}
name=quillory_${version}_amd64.tar.gz

fail() { echo "update-package: $*" >&2; exit 1; }
if [ -n "$key" ] && ! { [ -f "$key" ] && [ -r "$key" ]; }; then
  fail "the minisign secret key $key is not a readable file"
fi
[ -x "$stage/bin/quillory" ] || fail "$stage holds no bin/quillory (make install DESTDIR=$stage PREFIX= first)"
case $url in
  https://*) ;;
  *) fail "the package URL $url is not https: the updater fetches nothing else" ;;
esac
case $url in *'"'* | *'\'*) fail "the package URL $url holds a quote or a backslash" ;; esac

mkdir -p "$out"
work=$(mktemp -d "$out/.update-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The desktop's caches belong to the system the package lands on, not to the package.
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner \
  --exclude=icon-theme.cache --exclude=mimeinfo.cache -czf "$work/$name" bin share

if [ -n "$key" ]; then
  minisign -S -s "$key" -m "$work/$name" -t "quillory $version" >/dev/null || fail "minisign could not sign $name"
  signature=$(base64 -w0 "$work/$name.minisig")
  printf '{"version": "%s", "notes": "Quillory %s", "pub_date": "%s",\n "platforms": {"linux-x86_64": {"url": "%s/%s", "signature": "%s"}}}\n' \
    "$version" "$version" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$url" "$name" "$signature" > "$work/latest-v2.json"
fi

# A signature or manifest of an earlier run does not stay beside a package it does not name.
rm -f "$out/$name" "$out/$name.minisig" "$out/latest-v2.json"
for f in "$name.minisig" latest-v2.json "$name"; do
  [ ! -e "$work/$f" ] || mv "$work/$f" "$out/$f"
done

if [ -n "$key" ]; then
  echo "update-package: $out/$name, $name.minisig and latest-v2.json (package URL $url/$name)"
else
  echo "update-package: $out/$name, unsigned. To sign it and write its manifest:"
  echo "  make update-package MINISIGN_KEY=path/to/quillory.key [UPDATE_URL=https://host/folder]"
  echo "or by hand: minisign -S -s quillory.key -m $out/$name -t \"quillory $version\""
fi
