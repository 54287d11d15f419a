#!/usr/bin/env bash
# check_service_unit.sh RESOURCES ORVANE: systemd-analyze verify on an instance of the field
# logger's template unit (its ExecStart pointed at the build's program, since /usr/bin/orvane
# need not exist here), and systemd-sysusers on its system user, in a scratch root. Any word
# from either, a misspelt key or a bad value that systemd would only warn about, fails.
set -euo pipefail
resources=$1
orvane=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

mkdir "$scratch/units"
sed "s|^ExecStart=/usr/bin/orvane |ExecStart=$orvane |" "$resources/orvane-monitor@.service" \
  >"$scratch/units/orvane-monitor@.service"
grep -q "^ExecStart=$orvane monitor --config /etc/orvane/%i.conf" \
  "$scratch/units/orvane-monitor@.service" || {
  echo "FAIL: ExecStart does not start /usr/bin/orvane monitor --config /etc/orvane/%i.conf"
  failures=$((failures + 1))
}
if said=$(cd "$scratch" && systemd-analyze verify --man=no \
  "$scratch/units/orvane-monitor@tower7.service" 2>&1) && [ -z "$said" ]; then
  echo "PASS: systemd-analyze verify orvane-monitor@tower7.service"
else
  echo "FAIL: systemd-analyze verify: $said"
  failures=$((failures + 1))
fi

# Installed where the package puts it, read as systemd-sysusers reads it at installation.
mkdir -p "$scratch/root/etc" "$scratch/root/usr/lib/sysusers.d"
cp "$resources/orvane.sysusers" "$scratch/root/usr/lib/sysusers.d/orvane.conf"
if said=$(systemd-sysusers --root="$scratch/root" orvane.conf 2>&1) &&
  grep -q '^orvane:x:[0-9]*:[0-9]*:Orvane tilt logger:/var/lib/orvane:' \
    "$scratch/root/etc/passwd" &&
  grep -q '^plugdev:x:[0-9]*:.*orvane' "$scratch/root/etc/group" &&
  grep -q '^dialout:x:[0-9]*:.*orvane' "$scratch/root/etc/group"; then
  echo "PASS: systemd-sysusers makes the user orvane, in plugdev and dialout"
else
  echo "FAIL: systemd-sysusers: $said"
  cat "$scratch/root/etc/passwd" "$scratch/root/etc/group" 2>/dev/null || true
  failures=$((failures + 1))
fi
exit $((failures > 0))
