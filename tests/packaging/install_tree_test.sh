#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the tree as a desktop uses it: exactly the
# expected files; the programs run from there; man pages and icons are what they claim; the
# desktop entries pass desktop-file-validate; and xdg-mime, on databases built from the
# installed files alone, finds our MIME type by name and by content and our entry as its default.
#   install_tree_test.sh BUILD_DIR
set -euo pipefail
build="$1"
# prefix, bindir, datadir, mandir, version, programs, man_pages, icon_sizes, units
source "$build/packaging/installed.sh"

tmp="$(mktemp -d)"
# `cmake --install` lists what it installed in the build folder, where a real install's list is
# what removes that install again; it must not end up naming this temporary tree.
manifest="$build/install_manifest.txt"
if [ -f "$manifest" ]; then cp -p "$manifest" "$tmp/manifest"; fi
restore() {
  if [ -f "$tmp/manifest" ]; then cp -p "$tmp/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$tmp"
}
trap restore EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$tmp/root" cmake --install "$build" >"$tmp/install.log"
root="$tmp/root$prefix"
data="$root/$datadir"
mime_type=application/x-corvella-recording

# Nothing more and nothing less: a stray file (a test program, a cache of the desktop databases
# that would clash with the package owning it) is as wrong as a missing one.
{
  for p in "${programs[@]}"; do
    echo "$bindir/$p"
    if [ "$man_pages" = ON ]; then echo "$mandir/man1/$p.1.gz"; fi
  done
  for s in "${icon_sizes[@]}"; do echo "$datadir/icons/hicolor/${s}x$s/apps/corvella-player.png"; done
  echo "$datadir/icons/hicolor/scalable/apps/corvella-player.svg"
  echo "$datadir/applications/corvella-player.desktop"
  echo "$datadir/applications/corvella-player-stream.desktop"
  echo "$datadir/mime/packages/corvella-player.xml"
  for u in "${units[@]}"; do echo "$u"; done
  # A configuration file lies below the prefix where its folder does (/usr/local/etc), not
  # under /etc for a /usr prefix.
  for c in "${configs[@]}"; do [[ "$c" != "$prefix/"* ]] || echo "${c#"$prefix/"}"; done
} | sort >"$tmp/expected"
(cd "$root" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$tmp/installed"
diff -u "$tmp/expected" "$tmp/installed" >&2 || fail "the installed files differ from the expected list"
# Configuration files go to the system's folder for them (/etc for a /usr prefix).
for c in "${configs[@]}"; do [ -f "$tmp/root$c" ] || fail "$c is not installed"; done

for p in "${programs[@]}"; do
  line="$("$root/$bindir/$p" --version | head -n 1)" || fail "$p --version exits non-zero"
  [ "$line" = "$p $version" ] || fail "$p --version prints '$line', expected '$p $version'"
  if [ "$man_pages" = ON ]; then
    page="$(gzip -dc "$root/$mandir/man1/$p.1.gz")" || fail "$p.1.gz is not a gzip file"
    grep -q "^\.TH .*\"$p $version\"" <<<"$page" || fail "$p.1 does not name version $version"
    grep -qF -- '\-\-help' <<<"$page" || fail "$p.1 has no options taken from --help"
  fi
done

for s in "${icon_sizes[@]}"; do
  f="$data/icons/hicolor/${s}x$s/apps/corvella-player.png"
  kind="$(file -b "$f")"
  [[ "$kind" == "PNG image data, $s x $s, "* ]] || fail "${s}x$s icon is '$kind'"
done

for entry in "$data"/applications/*.desktop; do
  # Hints too: one that a main category is missing means the menu files the entry under "Other".
  out="$(desktop-file-validate "$entry" 2>&1)" && [ -z "$out" ] || fail "desktop-file-validate: $out"
  # The entry must start a program this build installs (once the player is part of it).
  exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
  if [[ " ${programs[*]} " == *" corvella-player "* ]]; then
    [ -x "$root/$bindir/$exec_program" ] || fail "$entry starts '$exec_program', which is not installed"
  fi
done

# The system service starts the installed server, is enabled by nothing, and reads as systemd
# reads it. systemd checks that the program exists, so the copy it checks names the one here.
for u in "${units[@]}"; do
  # The socket unit starts nothing itself: it hands its socket to the service of its name.
  [[ "$u" == *.socket ]] || grep -q "^ExecStart=$prefix/$bindir/corvella-serve " "$root/$u" ||
    fail "$u does not start $prefix/$bindir/corvella-serve"
  if command -v systemd-analyze >/dev/null; then
    state="$(systemctl --root="$tmp/root" is-enabled "$(basename "$u")" 2>&1)" || true
    [ "$state" = disabled ] || fail "$u is '$state' after the install, expected disabled"
    mkdir -p "$tmp/units"
    sed "s|^ExecStart=$prefix/$bindir/|ExecStart=$root/$bindir/|" "$root/$u" >"$tmp/units/$(basename "$u")"
    # verify warns about unknown or misspelt settings but still succeeds: any output fails.
    out="$(systemd-analyze verify --man=no "$tmp/units/$(basename "$u")" 2>&1)" && [ -z "$out" ] ||
      fail "systemd-analyze verify $u: $out"
    # The sandbox, as systemd rates it (0 fully confined to 10 unprotected; ours is 1.5); a
    # socket unit runs nothing, so only the service has one.
    [[ "$u" == *.socket ]] ||
      systemd-analyze security --offline=yes --threshold=20 "$tmp/units/$(basename "$u")" >/dev/null ||
      fail "systemd-analyze security rates $u as exposed"
  fi
done

# The desktop's databases, from the installed files and the system's own types, so that *.icm
# meets the ICC colour profiles that share the extension, as on a real desktop.
cp /usr/share/mime/packages/freedesktop.org.xml "$data/mime/packages/"
XDG_DATA_DIRS="$data" PKGSYSTEM_ENABLE_FSYNC=0 update-mime-database "$data/mime"
update-desktop-database -q "$data/applications"

mkrec="$root/$bindir/corvella-mkrec"
[ -x "$mkrec" ] || mkrec="$build/bin/corvella-mkrec"
mkdir "$tmp/files"
"$mkrec" --output "$tmp/files/demo" -d 5 -q
cp "$tmp/files/demo.icm" "$tmp/files/renamed.bin"
printf '\004ICM+\01620240102030405' >"$tmp/files/plus-magic.dat"
printf '\004ICM!\01620240102030405' >"$tmp/files/near-miss.bin"
{ head -c 36 /dev/zero; printf 'acsp'; head -c 88 /dev/zero; } >"$tmp/files/profile.icm"

xdg_mime() { # DESKTOP ARGS...: xdg-mime as a session of that desktop sees it
  env -i PATH="$PATH" HOME="$tmp/home" XDG_CURRENT_DESKTOP="$1" \
    XDG_DATA_HOME="$tmp/home/.local/share" XDG_DATA_DIRS="$data" \
    XDG_CONFIG_HOME="$tmp/home/.config" XDG_CONFIG_DIRS="$tmp/xdg" xdg-mime "${@:2}"
}

# X-Generic asks File::MimeInfo ('mimetype'), GNOME asks GIO ('gio info'), which the GTK file
# managers use as well. File::MimeInfo takes the first of two equally weighted globs instead of
# letting the content decide, so only GIO tells our recordings from ICC profiles by name alone.
cases=(
  "X-Generic GNOME | demo.icm       | $mime_type"
  "X-Generic GNOME | renamed.bin    | $mime_type"
  "X-Generic GNOME | plus-magic.dat | $mime_type"
  "X-Generic GNOME | near-miss.bin  | application/octet-stream"
  "GNOME           | profile.icm    | application/vnd.iccprofile"
)
for c in "${cases[@]}"; do
  IFS='|' read -r desktops file expected <<<"$c"
  file="$(echo $file)" expected="$(echo $expected)"
  for desktop in $desktops; do
    got="$(xdg_mime "$desktop" query filetype "$tmp/files/$file")"
    [ "$got" = "$expected" ] || fail "$desktop: xdg-mime query filetype $file: '$got', expected '$expected'"
  done
done

# The generic resolver takes the first of the two equally weighted *.icm globs, and which one
# comes first depends on the order of the package files a system holds. With the colour profile's
# first, only a content magic it tries before the name (priority 80 and above) tells a recording
# from a profile.
profile_first="$tmp/profile-first"
mkdir -p "$profile_first/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$profile_first/mime/packages/"
cp "$data/mime/packages/corvella-player.xml" "$profile_first/mime/packages/zz-corvella-player.xml"
XDG_DATA_DIRS="$profile_first" PKGSYSTEM_ENABLE_FSYNC=0 update-mime-database "$profile_first/mime"
first_glob="$(grep -m1 ':\*\.icm$' "$profile_first/mime/globs2" | cut -d: -f2)"
[ "$first_glob" = application/vnd.iccprofile ] || fail "the profile-first database lists '$first_glob' first for *.icm"
got="$(env -i PATH="$PATH" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
  XDG_DATA_DIRS="$profile_first" xdg-mime query filetype "$tmp/files/demo.icm")"
[ "$got" = "$mime_type" ] || fail "no desktop, profile's glob first: xdg-mime query filetype demo.icm: '$got'"

defaults=(
  "$mime_type corvella-player.desktop"
  "x-scheme-handler/corvella corvella-player-stream.desktop"
  "x-scheme-handler/corvellas corvella-player-stream.desktop"
)
for d in "${defaults[@]}"; do
  read -r type entry <<<"$d"
  for desktop in X-Generic GNOME; do
    got="$(xdg_mime "$desktop" query default "$type")"
    [ "$got" = "$entry" ] || fail "$desktop: xdg-mime query default $type: '$got', expected '$entry'"
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree in order: ${programs[*]}"
