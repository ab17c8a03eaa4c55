# Shared by the package builders: the maintainer, the documentation every package carries, and the
# last step that turns a staged tree into a .deb.
# shellcheck shell=bash

maintainer='Pelimo developers <packages@pelimo.app>'
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# /usr/share/doc/<package>: the copyright file and a compressed changelog for this version.
install_docs() {
  local root=$1 package=$2 version=$3
  local doc="$root/usr/share/doc/$package"
  install -d -m 755 "$doc"
  install -m 644 "$here/copyright" "$doc/copyright"
  {
    printf '%s (%s) stable; urgency=medium\n\n' "$package" "$version"
    printf '  * Release %s.\n\n' "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -R -d "@${SOURCE_DATE_EPOCH}")"
  } | gzip -9n >"$doc/changelog.gz"
  chmod 644 "$doc/changelog.gz"
}

# Owners and modes as dpkg expects them whatever the umask was, the md5sums, then the archive.
build_deb() {
  local root=$1 out=$2
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -path "$root/DEBIAN" -prune -o -type f -exec chmod go-w,a+r {} +
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0r md5sum) \
    >"$root/DEBIAN/md5sums"
  chmod 644 "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
  echo "built $out"
}

installed_size() {
  du -sk --exclude=DEBIAN "$1" | cut -f1
}
