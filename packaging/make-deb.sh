#!/usr/bin/env bash
# The Debian package: the tree `make install` laid under an empty prefix, placed under /usr,
# with the AppStream metainfo, the copyright file and the changelog. Its dependencies are
# computed by dpkg-shlibdeps from the program's libraries; the desktop database, MIME and icon
# caches are updated by the triggers of the packages that own them, so it has no scripts.
# usage: make-deb.sh STAGE OUT VERSION
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 STAGE OUT VERSION" >&2
  exit 2
fi
stage=$1 out=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
name=quillory_${version}_amd64.deb
fail() { echo "deb: $*" >&2; exit 1; }
[ -x "$stage/bin/quillory" ] || fail "$stage holds no bin/quillory (make install DESTDIR=$stage PREFIX= first)"

mkdir -p "$out"
work=$(mktemp -d "$out/.deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/debian/quillory
mkdir -p "$root/usr" "$root/DEBIAN"
cp -a "$stage/." "$root/usr/"
# The desktop's caches belong to the system the package lands on.
rm -f "$root/usr/share/icons/hicolor/icon-theme.cache" "$root/usr/share/applications/mimeinfo.cache"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/quillory"

date=$(date -u +%Y-%m-%d)
install -Dm644 /dev/stdin "$root/usr/share/metainfo/com.vantor.quillory.metainfo.xml" \
  < <(sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$here/com.vantor.quillory.metainfo.xml")
install -Dm644 "$here/copyright" "$root/usr/share/doc/quillory/copyright"
printf 'quillory (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$(sed -n 's/^Maintainer: //p' "$here/control")" "$(date -u -R)" |
  gzip -9n > "$root/usr/share/doc/quillory/changelog.gz"
chmod 644 "$root/usr/share/doc/quillory/changelog.gz"
find "$root" -type d -exec chmod 755 {} +

# dpkg-shlibdeps reads the source package's control file from debian/ of its working folder.
printf 'Source: quillory\n\nPackage: quillory\nArchitecture: amd64\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e debian/quillory/usr/bin/quillory | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"

{
  sed "s/@VERSION@/$version/" "$here/control"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
  echo "Depends: $depends"
} > "$root/DEBIAN/control"

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/$name" >/dev/null
mv "$work/$name" "$out/$name"
echo "deb: $out/$name"
