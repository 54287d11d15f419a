#!/bin/bash
# Runs inside the test machine as systemd's kernel-command-line.service, as root, on a copy of
# the host's root that lives in the machine's memory: installs the field logger's unit as the
# package does, starts instances of it on the simulated sensor and checks what systemd makes
# of them. Writes PASS/FAIL lines and a final "status N" (failures) to the host's share "out".
set -u
out=/run/orvane-service-test
mkdir -p "$out"
if ! mount -t 9p -o trans=virtio,version=9p2000.L out "$out"; then
  echo "in-guest: cannot mount the share for the results" >/dev/console
  exit 1
fi
# shellcheck source=/dev/null
. "$out/params" # SOURCE and BUILD: the copy of the tree's files and of the build's orvane
results=$out/results
: >"$results"
failures=0
say() {
  echo "$*" >>"$results"
  echo "[$(cut -d' ' -f1 /proc/uptime)] $*" >/dev/console
}
pass() { say "PASS: $*"; }
fail() {
  say "FAIL: $*"
  failures=$((failures + 1))
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, polling; false at the deadline.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.5
  done
}
main_pid() { systemctl show -p MainPID --value "orvane-monitor@$1"; }
restarts() { systemctl show -p NRestarts --value "orvane-monitor@$1"; }
# The instance's log: today's file of the rotating ones (output-dir) or its one file.
log_of() {
  local daily
  daily=/var/lib/orvane/$1/$1-$(date -u +%F).csv
  if [ -e "$daily" ]; then echo "$daily"; else echo "/var/lib/orvane/$1/$1.csv"; fi
}
rows() {
  local n
  n=$(grep -c '^[0-9]' "$(log_of "$1")" 2>/dev/null)
  echo "${n:-0}"
}
more_rows_than() { [ "$(rows "$1")" -gt "$2" ]; }
running_again() { # INSTANCE OLD_PID RESTARTS
  local pid
  pid=$(main_pid "$1")
  [ "$pid" != 0 ] && [ "$pid" != "$2" ] && [ "$(restarts "$1")" -ge "$3" ] &&
    systemctl is-active -q "orvane-monitor@$1"
}
# journal_has INSTANCE PRIORITY TEXT: a message of exactly that priority, no prefix left in it.
journal_has() {
  journalctl -q -u "orvane-monitor@$1" -p "$2..$2" -o cat | grep -v '^<[0-9]>' | grep -q -F -e "$3"
}
config() { # INSTANCE LINES...
  local name=$1
  shift
  printf '%s\n' "# written by the service test" "$@" >"/etc/orvane/$name.conf"
}

# --- install as the package does -----------------------------------------------------------------
install -m 0755 "$BUILD/tools/orvane" /usr/bin/orvane
install -m 0644 "$SOURCE/resources/orvane-monitor@.service" /usr/lib/systemd/system/
install -m 0644 "$SOURCE/resources/orvane.sysusers" /usr/lib/sysusers.d/orvane.conf
systemd-sysusers orvane.conf
groups=$(id -nG orvane 2>/dev/null)
[[ " $groups " == *" plugdev "* && " $groups " == *" dialout "* ]] &&
  pass "systemd-sysusers: the user orvane in $groups" || fail "user orvane: '$groups'"
# Shorter waits than the shipped unit's, so that the test takes seconds, not minutes; lines
# without a prefix filed as notices, so that one filed as information shows its <6> was read.
mkdir -p /etc/systemd/system/orvane-monitor@.service.d /etc/orvane /etc/credstore
printf '[Service]\nWatchdogSec=4s\nRestartSec=1s\nSyslogLevel=notice\n' \
  >/etc/systemd/system/orvane-monitor@.service.d/test.conf
systemctl daemon-reload

# A broker that wants a password, which the "mqtt" instance gets only as a credential.
broker=/run/orvane-broker
mkdir -p "$broker"
mosquitto_passwd -c -b "$broker/passwd" tower 'field-s3cret' 2>/dev/null
chmod 0644 "$broker/passwd"
printf 'listener 18830 127.0.0.1\nallow_anonymous false\npassword_file %s/passwd\n' "$broker" \
  >"$broker/mosquitto.conf"
mosquitto -c "$broker/mosquitto.conf" -d
printf 'field-s3cret\n' >/etc/credstore/orvane-mqtt.mqtt-password
chmod 0600 /etc/credstore/orvane-mqtt.mqtt-password

# One log and recording a day in the state directory, gone on in after a restart.
config test "device = sim:x=1" "output-dir = ." "log = test" "record = test" "keep-days = 30"
config cable "device = sim:x=1,unplug=6,replug=2" "log = cable.csv" "append = yes"
config mqtt "device = sim:x=1" "log = mqtt.csv" "append = yes" \
  "mqtt = mqtt://tower@127.0.0.1:18830/towers/mqtt"
config nosensor "device = tty:/dev/ttyUSB7"
config badkey "device = sim:x=1" "colour = red"
config escape "device = sim:x=1" "log = /etc/escape.csv"

# Instances that must fail to start, each started in the background now: their checks come last.
declare -A failing=(
  [nosensor]="Could not find downtower accel comm interface"
  [badkey]="badkey.conf:3: unknown key: colour"
  [escape]="cannot write /etc/escape.csv: Read-only file system"
)
declare -A starter=()
for instance in "${!failing[@]}"; do
  systemctl start "orvane-monitor@$instance" 2>/dev/null &
  starter[$instance]=$!
done

# --- started, ready, logging into its state directory --------------------------------------------
started=$SECONDS
if systemctl start orvane-monitor@test orvane-monitor@cable orvane-monitor@mqtt; then
  pass "systemctl start: ready (Type=notify) after $((SECONDS - started)) s"
else
  fail "systemctl start: $(systemctl status --no-pager orvane-monitor@test 2>&1 | tail -5)"
fi
if wait_for 60 more_rows_than test 20; then
  pass "rows in $(log_of test), owned by $(stat -c %U:%G "$(log_of test)")"
else
  fail "no rows in the state directory: $(ls -la /var/lib/orvane/test 2>&1)"
fi
[ "$(stat -c %U "$(log_of test)" 2>/dev/null)" = orvane ] ||
  fail "the log is not the service user's"

# --- killed: restarted by systemd, and it goes on in the same file -------------------------------
pid=$(main_pid test)
before=$(rows test)
kill -9 "$pid"
if wait_for 30 running_again test "$pid" 1 && wait_for 30 more_rows_than test "$before"; then
  pass "kill -9 $pid: restarted by systemd as $(main_pid test), rows go on ($(rows test))"
else
  fail "kill -9: not restarted (MainPID $(main_pid test), NRestarts $(restarts test))"
fi
[ "$(grep -c '^time,' "$(log_of test)")" = 1 ] && pass "one header after a restart" ||
  fail "headers: $(grep -c '^time,' "$(log_of test)")"
[ -s "/var/lib/orvane/test/test-$(date -u +%F).bin" ] && pass "the day's recording beside it" ||
  fail "no recording: $(ls -la /var/lib/orvane/test)"

# --- stopped: the watchdog fires ------------------------------------------------------------------
pid=$(main_pid test)
kill -STOP "$pid"
stopped_at=$SECONDS
if wait_for 60 running_again test "$pid" 2; then
  pass "SIGSTOP $pid: watchdog restarted it after $((SECONDS - stopped_at)) s as $(main_pid test)"
else
  fail "SIGSTOP: not restarted (MainPID $(main_pid test), NRestarts $(restarts test))"
fi
journalctl -q -u orvane-monitor@test -o cat | grep -q 'Watchdog timeout' &&
  pass "journal: systemd's watchdog timeout" || fail "journal: no watchdog timeout"

# --- the journal's priorities -------------------------------------------------------------------
priorities() {
  journalctl -u "orvane-monitor@$1" -o verbose | grep -E 'PRIORITY|MESSAGE=' | tail -6
}
if wait_for 60 journal_has cable 6 "sensor back"; then
  journal_has cable 4 "sensor lost" && pass "journal: 'sensor lost' as a warning (<4>)" ||
    fail "journal: sensor lost: $(priorities cable)"
  pass "journal: 'sensor back' as information (<6>)"
else
  fail "journal: sensor back: $(priorities cable)"
fi
for instance in "${!failing[@]}"; do
  text=${failing[$instance]}
  if wait "${starter[$instance]}"; then
    fail "$instance: systemctl start succeeded"
  elif wait_for 20 journal_has "$instance" 3 "$text"; then
    pass "$instance: systemctl start fails; journal error (<3>): $text"
  else
    fail "$instance: $(journalctl -q -u "orvane-monitor@$instance" -o cat | tail -3)"
  fi
done

# --- the password as a credential ---------------------------------------------------------------
online() {
  [ "$(mosquitto_sub -h 127.0.0.1 -p 18830 -u tower -P field-s3cret -t towers/mqtt/status -C 1 \
    -W 5 2>/dev/null)" = online ]
}
if wait_for 40 online; then
  pass "mqtt: the password from /etc/credstore reached the broker (towers/mqtt/status online)"
else
  fail "mqtt: not online: $(journalctl -q -u orvane-monitor@mqtt -o cat | tail -3)"
fi
systemctl is-active -q orvane-monitor@test &&
  [ ! -e /run/credentials/orvane-monitor@test.service/mqtt-password ] &&
  pass "test: runs without the optional credential" || fail "test: without a credential"

# --- stopped by systemctl: a clean end, not restarted -------------------------------------------
systemctl stop orvane-monitor@test
result=$(systemctl show -p Result --value orvane-monitor@test)
[ "$result" = success ] && ! systemctl is-active -q orvane-monitor@test &&
  pass "systemctl stop: ends cleanly (Result=$result)" || fail "systemctl stop: Result=$result"

say "security: $(systemd-analyze security orvane-monitor@mqtt.service 2>/dev/null | tail -n1)"
systemctl stop 'orvane-monitor@*'
say "status $failures"
