#!/usr/bin/env bash
# Installs a corvella-player .deb with apt-get, uses the installed programs and the desktop
# registration as a user would, purges it and checks that nothing of it is left: the files it
# shipped, the entries the dpkg triggers added to the desktop caches, its dpkg records. Root only;
# it changes the system, so it runs by hand (scripts/package --check), never in the test suite.
# Refuses when corvella-player is already installed, and purges what it installed on any failure.
#   deb_install_check.sh PATH/corvella-player_VERSION_ARCH.deb
set -euo pipefail
deb="$(realpath "$1")"
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_install_check.sh: run as root: it installs and purges the package" >&2
  exit 2
fi
if dpkg-query -W -f='${db:Status-Status}' corvella-player 2>/dev/null | grep -qv '^not-installed$'; then
  echo "deb_install_check.sh: corvella-player is already on this system; not touching it" >&2
  exit 2
fi

tmp="$(mktemp -d)"
installed=no
cleanup() {
  if [ "$installed" = yes ]; then apt-get purge -y -q corvella-player >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
snapshot() { find /usr /etc /opt /var/lib/dpkg/info -xdev 2>/dev/null | sort; }
packages() { dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' | awk '$2 == "installed" {print $1}' | sort; }

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb"
version="$(dpkg-deb -f "$deb" Version)"
grep -q 'libqt6core6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "Depends names no Qt library: shlibdeps did not run"

snapshot >"$tmp/before"
packages >"$tmp/packages-before"
# A copy the _apt user can read, so apt does not warn about an unsandboxed download.
cp "$deb" "$tmp/" && chmod 755 "$tmp" && chmod 644 "$tmp/$(basename "$deb")"
echo "== apt-get install $(basename "$deb")"
installed=yes
apt-get install -y -q "$tmp/$(basename "$deb")" | tail -n 3

echo "== the installed package"
dpkg -L corvella-player | grep -v '/$' | while read -r f; do [ -d "$f" ] || echo "$f"; done >"$tmp/files"
cat "$tmp/files"
for p in $(grep '^/usr/bin/' "$tmp/files"); do
  line="$("$p" --version | head -n 1)" || fail "$p --version exits non-zero"
  [ "$line" = "$(basename "$p") $version" ] || fail "$p --version prints '$line'"
  echo "$line"
  man -w "$(basename "$p")" >/dev/null || fail "man does not find the page of $(basename "$p")"
done
/usr/bin/corvella-mkrec --output "$tmp/demo" -d 5 -q
/usr/bin/corvella-inspect "$tmp/demo.icm" >"$tmp/demo.json" || fail "corvella-inspect on the demo recording"
echo "corvella-inspect $tmp/demo.icm: $(head -c 160 "$tmp/demo.json")..."
# What a desktop session sees through the caches the triggers refreshed, by both resolvers: GIO
# (GNOME and the GTK file managers) and the generic one that xdg-open and xdg-mime fall back to
# on desktops without GIO (sway, i3: XDG_CURRENT_DESKTOP unset). ICC colour profiles share the
# .icm extension, so the recording must be told by its content, also under another name.
filetype=application/x-corvella-recording
cp "$tmp/demo.icm" "$tmp/renamed.dat"
for f in demo.icm renamed.dat; do
  gio="$(env -u XDG_DATA_DIRS gio info "$tmp/$f" | sed -n 's/^ *standard::content-type: //p')"
  [ "$gio" = "$filetype" ] || fail "gio info $f: content type '$gio'"
  generic="$(env -u XDG_DATA_DIRS -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION \
    -u GNOME_DESKTOP_SESSION_ID -u MATE_DESKTOP_SESSION_ID xdg-mime query filetype "$tmp/$f")"
  [ "$generic" = "$filetype" ] || fail "xdg-mime query filetype $f (no desktop): '$generic'"
  echo "$f: gio info: $gio; xdg-mime query filetype (XDG_CURRENT_DESKTOP unset): $generic"
done
default="$(env -u XDG_DATA_DIRS XDG_CURRENT_DESKTOP=X-Generic xdg-mime query default "$filetype")"
[ "$default" = corvella-player.desktop ] || fail "xdg-mime query default: '$default'"
echo "xdg-mime: $filetype is opened by $default"

echo "== apt-get purge corvella-player"
apt-get purge -y -q corvella-player | tail -n 2
installed=no
snapshot >"$tmp/after"
packages >"$tmp/packages-after"

# Dependencies apt added stay, as after any install; everything else must be as before.
extra="$(comm -13 "$tmp/packages-before" "$tmp/packages-after")"
if [ -n "$extra" ]; then
  echo "dependencies installed and left in place: $extra"
  for p in $extra; do dpkg -L "$p"; done | sort -u >"$tmp/extra-files"
  comm -23 "$tmp/after" "$tmp/extra-files" >"$tmp/after-own" && mv "$tmp/after-own" "$tmp/after"
fi
diff -u "$tmp/before" "$tmp/after" >&2 || fail "files changed between before the install and after the purge"
while read -r f; do [ ! -e "$f" ] || fail "left after purge: $f"; done <"$tmp/files"
left="$(grep -rlas -e corvella /usr/share/mime /usr/share/applications /usr/share/icons/hicolor/icon-theme.cache /var/lib/dpkg/info || true)"
[ -z "$left" ] || fail "caches still name the package after purge: $left"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed, used and purged cleanly: $(basename "$deb")"
