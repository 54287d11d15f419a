#!/usr/bin/env bash
# Checks the packages of scripts/package with their users' tools: lintian on the Debian packages,
# their file lists and dependencies (none on Qt or X for the headless one), their programs run from
# them, an upgrade from the single package of 1.0.0 with dpkg in a scratch root; orvane for arm64
# run under qemu; the zip's layout; the Windows installer run silently under Wine, where this
# machine can run 32-bit programs.
#
# ORVANE_OLD_DEB=FILE upgrades from that package instead of the 1.0.0 layout rebuilt from the new
# packages' files (e.g. one built from an older checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/packages
version=$(sed -n 's/^project(OrvaneViewer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
headless=$out/orvane_${version}_amd64.deb
viewer=$out/orvane-viewer_${version}_amd64.deb
headless_arm64=$out/orvane_${version}_arm64.deb
zip=$out/orvane-viewer-$version-win32.zip
setup=$out/orvane-viewer-$version-win32-setup.exe
failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
as_root=()
[ "$(id -u)" = 0 ] || as_root=(fakeroot)

# --- Debian packages ------------------------------------------------------------------------------
debs=("$headless" "$viewer")
if [ -e "$headless_arm64" ]; then
  debs+=("$headless_arm64")
elif command -v aarch64-linux-gnu-g++ >/dev/null; then
  fail "arm64: $headless_arm64 missing although this machine has the cross toolchain"
else
  echo "SKIP: orvane for arm64: this machine has no arm64 cross toolchain (scripts/arm64-deps.sh)"
fi
for deb in "${debs[@]}"; do
  tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] && pass "lintian $(basename "$deb"): no errors or warnings" ||
    fail "lintian $(basename "$deb"): $tags"
done

# The service files ship with orvane once the tree has them.
service_files=
[ -e resources/orvane-monitor@.service ] &&
  service_files+=" ./usr/lib/systemd/system/orvane-monitor@.service"
[ -e resources/orvane.sysusers ] && service_files+=" ./usr/lib/sysusers.d/orvane.conf"
[ -e resources/orvane.tmpfiles ] && service_files+=" ./usr/lib/tmpfiles.d/orvane.conf"
want_headless="./usr/bin/orvane ./usr/lib/udev/rules.d/60-orvane-ftdi.rules
./usr/share/doc/orvane/changelog.gz ./usr/share/doc/orvane/copyright
./usr/share/man/man1/orvane.1.gz$service_files"
want_viewer="./usr/bin/orvane-report ./usr/bin/orvane-viewer ./usr/share/applications/orvane-viewer.desktop
./usr/share/doc/orvane-viewer/changelog.gz ./usr/share/doc/orvane-viewer/copyright
./usr/share/icons/hicolor/scalable/apps/orvane-viewer.svg ./usr/share/man/man1/orvane-report.1.gz
./usr/share/man/man1/orvane-viewer.1.gz
./usr/share/metainfo/org.orvane.Viewer.metainfo.xml"
# file_list DEB WANT
file_list() {
  local files
  files=$(dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort)
  [ "$files" = "$(tr ' ' '\n' <<<"$2" | grep . | sort)" ] && pass "$(basename "$1"): the file list" ||
    fail "$(basename "$1"): files $(tr '\n' ' ' <<<"$files")"
}
# field DEB NAME WANT: a control field, exactly.
field() {
  local got
  got=$(dpkg-deb -f "$1" "$2")
  [ "$got" = "$3" ] && pass "$(basename "$1"): $2: $got" ||
    fail "$(basename "$1"): $2 is '$got', not '$3'"
}
# Libraries of Qt, X, Wayland, OpenGL, fonts or sound: what a machine without a display lacks.
display_libs='libqt|libx11|libxcb|libxkb|libxext|libxrender|libxi6|libsm6|libice6|libwayland'
display_libs+='|libgl1|libglx|libegl|libopengl|libgbm|libdrm|libvulkan'
display_libs+='|libfontconfig|libfreetype|libharfbuzz|libpulse|libasound|libgtk'
headless_checks() {
  local deb=$1 arch=$2 depends
  file_list "$deb" "$want_headless"
  field "$deb" Package orvane
  field "$deb" Architecture "$arch"
  field "$deb" Replaces "orvane-viewer (<< 1.1.0~)"
  field "$deb" Breaks "orvane-viewer (<< 1.1.0~)"
  depends=$(dpkg-deb -f "$deb" Depends)
  if grep -qiE "$display_libs" <<<"$depends"; then
    fail "$(basename "$deb"): depends on a display library: $depends"
  elif grep -q libftdi1 <<<"$depends" && grep -q libmosquitto <<<"$depends"; then
    pass "$(basename "$deb"): no Qt or X, dependencies from the binary: $depends"
  else
    fail "$(basename "$deb"): depends $depends"
  fi
  rm -rf "$scratch/control" && dpkg-deb -e "$deb" "$scratch/control"
  grep -q 'udevadm control --reload-rules' "$scratch/control/postinst" &&
    grep -q 'udevadm control --reload-rules' "$scratch/control/postrm" &&
    pass "$(basename "$deb"): udev rules reloaded on install and removal" ||
    fail "$(basename "$deb"): maintainer scripts"
}
headless_checks "$headless" amd64
file_list "$viewer" "$want_viewer"
field "$viewer" Package orvane-viewer
depends=$(dpkg-deb -f "$viewer" Depends)
grep -q "^orvane (= $version)," <<<"$depends" && grep -q libqt6widgets6 <<<"$depends" &&
  pass "$(basename "$viewer"): depends on its own orvane and Qt: $depends" ||
  fail "$(basename "$viewer"): depends $depends"

root=$scratch/root
dpkg-deb -x "$headless" "$root"
dpkg-deb -x "$viewer" "$root"
for program in orvane orvane-viewer orvane-report; do
  got=$(env -u DISPLAY "$root/usr/bin/$program" --version 2>&1 || true)
  [ "$got" = "$program $version" ] && pass "deb: $program --version" || fail "deb: $program: $got"
done
# orvane report runs the orvane-report beside it, with no display.
got=$(env -u DISPLAY PATH=/nonexistent "$root/usr/bin/orvane" report --help 2>&1 || true)
grep -q 'usage: orvane report\|orvane report' <<<"$got" && grep -q -- '--alarm' <<<"$got" &&
  pass "deb: orvane report runs orvane-report" || fail "deb: orvane report: $got"
# The tests watch a test build of the viewer; what a user installs has no probe in it.
if strings "$root/usr/bin/orvane-viewer" | grep -q -i -E 'ORVANE_UI_PROBE|SIGUSR1|\.ppm'; then
  fail "deb: orvane-viewer carries the test probe"
else
  pass "deb: orvane-viewer carries no test probe"
fi
grep -q 'TAG+="uaccess"' "$root/usr/lib/udev/rules.d/60-orvane-ftdi.rules" &&
  grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$root/usr/lib/udev/rules.d/60-orvane-ftdi.rules" &&
  pass "deb: udev rule with uaccess, ignored by ModemManager" || fail "deb: udev rule"
grep -q '^ExecStart=/usr/bin/orvane monitor --config /etc/orvane/%i.conf' \
  "$root/usr/lib/systemd/system/orvane-monitor@.service" &&
  grep -q 'systemd-sysusers .*orvane.conf' "$scratch/control/postinst" &&
  pass "deb: the field logger's unit starts /usr/bin/orvane; its user made on install" ||
  fail "deb: the field logger's unit or its user"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.orvane.Viewer.metainfo.xml" \
  >/dev/null && pass "deb: AppStream metadata validates" || fail "deb: AppStream metadata"
zcat "$root/usr/share/man/man1/orvane-viewer.1.gz" | grep -q 'record FILE.bin' &&
  zcat "$root/usr/share/man/man1/orvane.1.gz" | grep -q 'monitor' &&
  pass "deb: man pages from --help" || fail "deb: man pages"

# --- arm64 ----------------------------------------------------------------------------------------
if [ -e "$headless_arm64" ]; then
  headless_checks "$headless_arm64" arm64
  arm=$scratch/arm64
  dpkg-deb -x "$headless_arm64" "$arm"
  file "$arm/usr/bin/orvane" | grep -q 'ARM aarch64' && pass "arm64: orvane is an aarch64 program" ||
    fail "arm64: $(file "$arm/usr/bin/orvane")"
  if command -v qemu-aarch64-static >/dev/null; then
    got=$(qemu-aarch64-static "$arm/usr/bin/orvane" --version 2>&1 || true)
    [ "$got" = "orvane $version" ] && pass "arm64: orvane --version under qemu" || fail "arm64: $got"
    rows=$(qemu-aarch64-static "$arm/usr/bin/orvane" monitor --device sim:rate=200 --count 3 2>&1 |
      grep -cE '^[0-9.]+,[0-9]+,' || true)
    [ "$rows" = 3 ] && pass "arm64: orvane monitor logs the simulated sensor under qemu" ||
      fail "arm64: monitor gave $rows rows"
  else
    echo "SKIP: arm64 programs under qemu: no qemu-aarch64-static"
  fi
  zcat "$arm/usr/share/man/man1/orvane.1.gz" | grep -q 'monitor' &&
    pass "arm64: man page from --help" || fail "arm64: man page"
fi

# --- Upgrade from the single package --------------------------------------------------------------
# dpkg itself, into a scratch root whose package database is this machine's (so the libraries
# count as installed), maintainer scripts run outside it (they then leave the running system
# alone, seeing DPKG_ROOT). Up to 1.0.0 orvane-viewer had /usr/bin/orvane, its man page and the
# udev rule.
old=${ORVANE_OLD_DEB:-}
if [ -z "$old" ]; then
  tree=$scratch/old
  dpkg-deb -x "$headless" "$tree"
  dpkg-deb -x "$viewer" "$tree"
  rm -rf "$tree/usr/share/doc/orvane" "$tree/usr/lib/systemd" "$tree/usr/lib/sysusers.d" \
    "$tree/usr/lib/tmpfiles.d"
  mkdir "$tree/DEBIAN"
  cp "$scratch/control/postinst" "$scratch/control/postrm" "$tree/DEBIAN/"
  libs=$( (dpkg-deb -f "$headless" Depends && dpkg-deb -f "$viewer" Depends) | tr ',' '\n' |
    sed 's/^ *//' | grep -v '^orvane ' | sort -u | paste -sd, | sed 's/,/, /g')
  cat >"$tree/DEBIAN/control" <<CONTROL
Package: orvane-viewer
Version: 1.0.0
Architecture: amd64
Maintainer: $(dpkg-deb -f "$viewer" Maintainer)
Depends: $libs
Section: science
Priority: optional
Description: live viewer for a tower's tilt sensor
 The single package up to 1.0.0: both programs, the udev rule, man pages.
CONTROL
  old=$scratch/orvane-viewer_1.0.0_amd64.deb
  dpkg-deb --root-owner-group -b "$tree" "$old" >/dev/null
fi
# new_root NAME: an empty root with this machine's package database, less any orvane package.
new_root() {
  local r=$scratch/$1
  mkdir -p "$r/etc" "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/triggers"
  touch "$r/var/lib/dpkg/available"
  cp /var/lib/dpkg/arch "$r/var/lib/dpkg/arch" 2>/dev/null || true
  awk -v RS= -v ORS='\n\n' '!/^Package: orvane(-viewer)?\n/' /var/lib/dpkg/status \
    >"$r/var/lib/dpkg/status"
  echo "$r"
}
# in_root ROOT DPKG-ARGS...: dpkg on ROOT, its output kept in $scratch/dpkg.log.
in_root() {
  local r=$1
  shift
  "${as_root[@]}" dpkg --root="$r" --force-script-chrootless --log=/dev/null "$@" 2>&1 |
    grep -v 'files list file for package' >"$scratch/dpkg.log"
  return "${PIPESTATUS[0]}"
}
owner() { "${as_root[@]}" dpkg --root="$1" -S "$2" 2>/dev/null | cut -d: -f1; }
status() {
  "${as_root[@]}" dpkg-query --root="$1" -W -f='${db:Status-Abbrev}${Version}' "$2" 2>/dev/null |
    tr -d ' '
}

# states ROOT: "orvane orvane-viewer" as dpkg's status abbreviation and version, e.g. ii1.1.0.
states() { echo "$(status "$1" orvane) $(status "$1" orvane-viewer)"; }
new="ii$version ii$version"
r=$(new_root upgrade)
if in_root "$r" -i "$old" && [ "$(status "$r" orvane-viewer)" = ii1.0.0 ]; then
  pass "upgrade: the single package of 1.0.0 installs"
  # orvane alone would leave the old viewer configured beside it: dpkg refuses, as Breaks says.
  if in_root "$r" -i "$headless"; then
    fail "upgrade: orvane alone installed beside orvane-viewer 1.0.0"
  else
    [ "$(status "$r" orvane-viewer)" = ii1.0.0 ] && [[ $(status "$r" orvane) != ?i* ]] &&
      [ "$(owner "$r" /usr/bin/orvane)" = orvane-viewer ] && [ -x "$r/usr/bin/orvane" ] &&
      grep -q 'orvane breaks orvane-viewer' "$scratch/dpkg.log" &&
      pass "upgrade: orvane alone is refused while orvane-viewer 1.0.0 is configured" ||
      fail "upgrade: orvane alone: $(states "$r"): $(cat "$scratch/dpkg.log")"
  fi
  # As apt does it: unpack both (deconfiguring what they break), then configure.
  if in_root "$r" --auto-deconfigure --unpack "$headless" "$viewer" &&
    in_root "$r" --configure --pending && [ "$(states "$r")" = "$new" ]; then
    pass "upgrade: both packages over 1.0.0, unpacked and configured as apt does"
    for file in /usr/bin/orvane /usr/share/man/man1/orvane.1.gz \
      /usr/lib/udev/rules.d/60-orvane-ftdi.rules; do
      [ "$(owner "$r" "$file")" = orvane ] && [ -e "$r$file" ] ||
        fail "upgrade: $file: $(owner "$r" "$file")"
    done
    [ "$(owner "$r" /usr/bin/orvane-viewer)" = orvane-viewer ] &&
      pass "upgrade: the companion, its man page and the udev rule now belong to orvane" ||
      fail "upgrade: /usr/bin/orvane-viewer: $(owner "$r" /usr/bin/orvane-viewer)"
    if in_root "$r" -r orvane; then
      fail "upgrade: orvane removed under orvane-viewer"
    else
      pass "upgrade: orvane cannot be removed while the viewer needs it"
    fi
    in_root "$r" -r orvane-viewer && [ -x "$r/usr/bin/orvane" ] &&
      [ ! -e "$r/usr/bin/orvane-viewer" ] && [ -e "$r/usr/lib/udev/rules.d/60-orvane-ftdi.rules" ] &&
      pass "upgrade: removing the viewer leaves orvane and its udev rule" ||
      fail "upgrade: removing the viewer: $(cat "$scratch/dpkg.log")"
  else
    fail "upgrade: as apt does it: $(states "$r"): $(cat "$scratch/dpkg.log")"
  fi
  # By hand with dpkg, the viewer first (as the README says): the old viewer is upgraded before
  # orvane arrives and nothing is left broken.
  r=$(new_root upgrade-by-hand)
  if in_root "$r" -i "$old" && in_root "$r" -i "$viewer" "$headless" &&
    [ "$(states "$r")" = "$new" ] &&
    [ -x "$r/usr/bin/orvane" ] && [ "$(owner "$r" /usr/bin/orvane)" = orvane ]; then
    pass "upgrade: dpkg -i with the viewer first, over 1.0.0"
  else
    fail "upgrade: dpkg -i with the viewer first: $(states "$r"): $(cat "$scratch/dpkg.log")"
  fi
else
  fail "upgrade: the 1.0.0 package does not install: $(cat "$scratch/dpkg.log")"
fi
# A fresh install of the headless package alone, on each architecture there is: its dependencies
# are what this machine has of the target's libraries.
for deb in "$headless" "$headless_arm64"; do
  [ -e "$deb" ] || continue
  r=$(new_root "fresh-$(dpkg-deb -f "$deb" Architecture)")
  in_root "$r" -i "$deb" && [ -x "$r/usr/bin/orvane" ] &&
    pass "install: $(basename "$deb") alone, without the viewer" ||
    fail "install: $(basename "$deb"): $(cat "$scratch/dpkg.log")"
done
# The service's system users, made by orvane's postinst in the root it was installed into.
if [ -e resources/orvane.sysusers ] && command -v systemd-sysusers >/dev/null; then
  for user in $(awk '$1 == "u" {print $2}' resources/orvane.sysusers); do
    grep -q "^$user:" "$scratch/fresh-amd64/etc/passwd" 2>/dev/null &&
      pass "install: system user $user made" || fail "install: no system user $user"
  done
fi

# --- Windows zip ----------------------------------------------------------------------------------
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
top=orvane-viewer-$version-win32
wantzip="$top/LICENSE $top/README.md $top/bin/ $top/bin/orvane-viewer.exe $top/bin/orvane.exe $top/simulated-sensor/ $top/simulated-sensor/FTD2XX.dll "
[ "$listing" = "$wantzip" ] && pass "zip: programs, README, LICENSE, simulated library apart" ||
  fail "zip: $listing"

# --- Windows installer ----------------------------------------------------------------------------
[ -s "$setup" ] && pass "installer: built" || fail "installer: missing"
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo "SKIP: installer under Wine: this machine runs no 32-bit programs (IA-32 emulation off)"
else
  export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEARCH=win32 "WINEDLLOVERRIDES=mscoree=;mshtml="
  wineboot -i >/dev/null 2>&1
  target='C:\orvane-test'
  wine "$setup" /S "/D=$target" >/dev/null 2>&1
  dir=$WINEPREFIX/drive_c/orvane-test
  [ -f "$dir/bin/orvane-viewer.exe" ] && [ -f "$dir/Uninstall.exe" ] &&
    pass "installer: silent install" || fail "installer: nothing in $dir"
  got=$(wine "$dir/bin/orvane.exe" --version 2>/dev/null | tr -d '\r')
  [ "$got" = "orvane $version" ] && pass "installer: orvane.exe --version" || fail "installer: $got"
  wine "$dir/Uninstall.exe" /S >/dev/null 2>&1
  sleep 3
  [ ! -e "$dir/bin/orvane-viewer.exe" ] && pass "installer: the uninstaller removes it" ||
    fail "installer: files left in $dir"
  wineserver -k 2>/dev/null || true
fi

echo "packages: $failures failed"
[ "$failures" = 0 ]
