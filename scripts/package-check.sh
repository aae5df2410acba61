#!/usr/bin/env bash
# Builds the Debian package and checks it: every file it must hold, no lintian error, and
# that it installs here, after which the installed programs run and the installed kestra
# finds its language files from another folder. Needs root (or sudo) to install.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-pkg}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

scripts/package.sh "$BUILD"
DEB=$(ls "$BUILD"/kestra_*.deb | head -n1)
VERSION=$(sed -n 's/^project(kestra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail() { echo "package-check: $*" >&2; exit 1; }

contents=$(dpkg-deb --contents "$DEB" | awk '{print $NF}' | sed 's#^\./#/#')
for f in /usr/bin/kestra /usr/bin/sgdtool /usr/bin/sgdsim \
         /usr/share/applications/com.tarvisk.Kestra.desktop \
         /usr/share/icons/hicolor/scalable/apps/com.tarvisk.Kestra.svg \
         /usr/share/metainfo/com.tarvisk.Kestra.metainfo.xml \
         /usr/share/man/man1/kestra.1.gz /usr/share/man/man1/sgdtool.1.gz \
         /usr/share/man/man1/sgdsim.1.gz /lib/udev/rules.d/60-kestra-cradle.rules \
         /usr/share/doc/kestra/copyright; do
  grep -qx -- "$f" <<<"$contents" || fail "missing $f"
done
for lang in Language/*.DAT; do
  grep -qx -- "/usr/share/kestra/$lang" <<<"$contents" || fail "missing /usr/share/kestra/$lang"
done
dpkg-deb --field "$DEB" Depends | grep -q libqt6widgets6 || fail "no dependencies from dpkg-shlibdeps"
dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./lib/udev/rules.d/60-kestra-cradle.rules |
  grep 'ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60"' | grep 'TAG+="uaccess"' |
  grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' || fail "udev rule incomplete"

# lintian: no error (warnings and notes are printed, not fatal).
lintian_out=$(lintian --tag-display-limit 0 "$DEB" || true)
echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then fail "lintian reports errors"; fi

DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "./$DEB" >/dev/null
[ "$(/usr/bin/kestra --version)" = "kestra $VERSION" ] || fail "kestra --version"
[ "$(/usr/bin/sgdsim --version)" = "sgdsim $VERSION" ] || fail "sgdsim --version"
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
(cd "$elsewhere" && XDG_CONFIG_HOME="$elsewhere/config" /usr/bin/sgdtool --demo identity) |
  grep -q '^serial=' || fail "installed sgdtool --demo identity"
# The installed window, started offscreen in a folder without Language/, must open the
# installed language files (seen in its system calls; where tracing is not permitted, it
# must at least start).
TRACE=(strace -f -e trace=openat -o "$elsewhere/trace")
strace -o /dev/null true 2>/dev/null || { echo "package-check: strace not permitted here"; TRACE=(); }
(cd "$elsewhere" && XDG_CONFIG_HOME="$elsewhere/config" QT_QPA_PLATFORM=offscreen \
   KESTRA_NO_BOX=1 KESTRA_BENCH=1 timeout 60 "${TRACE[@]}" /usr/bin/kestra >/dev/null 2>"$elsewhere/err") ||
  { cat "$elsewhere/err" >&2; fail "installed kestra did not start"; }
if [ ${#TRACE[@]} -gt 0 ]; then
  grep '"/usr/share/kestra/Language/[A-Z]*\.DAT"' "$elsewhere/trace" | grep -qv ENOENT ||
    fail "installed kestra did not read its language files"
fi
echo "package-check: $DEB ok"
