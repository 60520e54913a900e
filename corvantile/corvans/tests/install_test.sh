#!/usr/bin/env bash
# The install step staged into a temporary directory (DESTDIR, as a package build does):
# exactly the three programs (five with the desktop programs), the PAM file, the documents,
# the systemd unit with the prefix in its settings, its header comment untouched, and nothing
# systemd would object to; with the GUI a desktop entry for each desktop program that starts
# the staged program and names an installed icon.
# Usage: install_test.sh <build dir> <source unit file> [gui|nogui]
set -euo pipefail
build=$1
unit_source=$2
gui=${3:-nogui}
prefix=/usr/local
stage=$(mktemp -d "${TMPDIR:-/tmp}/corvans_install_XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 || { cat "$stage.log"; rm -f "$stage.log"; fail "cmake --install failed"; }
rm -f "$stage.log"
root=$stage$prefix

# Programs: the server in sbin/, the utility and the install step in bin/, and no test or
# benchmark program anywhere.
programs=$(cd "$stage" && find . -type f -perm -u+x | sort | tr '\n' ' ')
expected="./usr/local/bin/corvantile ./usr/local/bin/corvantile-setup ./usr/local/sbin/corvans "
if [ "$gui" = gui ]; then
  expected="./usr/local/bin/corvanc ./usr/local/bin/corvann $expected"
fi
[ "$programs" = "$expected" ] || fail "installed programs: $programs"

# The desktop programs in a desktop's menu: an entry each, starting the installed program,
# with the icon in the hicolor theme at every size the entry may be shown in.
if [ "$gui" = gui ]; then
  for program in corvanc corvann; do
    entry=$root/share/applications/$program.desktop
    [ -f "$entry" ] || fail "no desktop entry at $entry"
    for line in "[Desktop Entry]" "Type=Application" "Exec=$prefix/bin/$program" "Icon=corvantile" "Terminal=false"; do
      grep -qxF "$line" "$entry" || fail "$program.desktop lacks: $line"
    done
    grep -q '^Name=.' "$entry" || fail "$program.desktop has no Name="
    if command -v desktop-file-validate >/dev/null 2>&1; then
      complaints=$(desktop-file-validate "$entry" 2>&1 || true)
      [ -z "$complaints" ] || fail "desktop-file-validate $program.desktop: $complaints"
    fi
  done
  for size in 16 32 64; do
    icon=$root/share/icons/hicolor/${size}x${size}/apps/corvantile.png
    [ -s "$icon" ] || fail "no icon at $icon"
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is no PNG image"
  done
fi
[ -f "$stage/etc/pam.d/corvans" ] || fail "the PAM service file is not staged under DESTDIR"

unit=$root/lib/systemd/system/corvans.service
[ -f "$unit" ] || fail "no unit at $unit"
# The header comment (everything before [Unit]) is copied as it is; the settings carry the prefix.
header() { sed -n '/^\[Unit\]/q;p' "$1"; }
[ "$(header "$unit")" = "$(header "$unit_source")" ] || fail "the unit's header comment was changed"
settings=$(sed -n '/^\[Unit\]/,$p' "$unit")
! grep -q '@PREFIX@' <<<"$settings" || fail "a setting still holds the prefix placeholder"
for line in "ExecStart=$prefix/sbin/corvans -conf_name corvan" "StateDirectory=corvantile" "Type=notify"; do
  grep -qxF "$line" <<<"$settings" || fail "the unit lacks: $line"
done
docs=$(sed -n 's/^Documentation=//p' <<<"$settings")
[ -n "$docs" ] || fail "the unit has no Documentation="
for url in $docs; do
  [ -f "$stage${url#file:}" ] || fail "Documentation= names $url, which is not installed"
done

# systemd's own check, on a copy whose ExecStart is the staged program (silence means no complaint).
if command -v systemd-analyze >/dev/null 2>&1; then
  check=$stage/corvans.service
  sed "s#^ExecStart=$prefix#ExecStart=$root#" "$unit" >"$check"
  complaints=$(timeout 120 systemd-analyze verify "$check" 2>&1 || true)
  [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
fi
echo "install staged and checked: $programs"
