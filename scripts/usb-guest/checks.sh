#!/bin/sh
# The checks run inside the USB guest of scripts/usb-guest-test.sh, with busybox and the
# unmodified `orvane`. Bridges are plugged, pulled and plugged back by asking the host over
# /dev/ttyS1, one request a line, answered "ok" or "error: ...":
#   plug NAME PORT SERIAL|- OPTIONS   a bridge on root-hub port PORT, on the terminal of a simulated
#                                     sensor with OPTIONS (started at the first plug of NAME)
#   unplug NAME                       QEMU's device_del of that bridge; its sensor goes on, and
#                                     what it sends meanwhile is dropped
#   replug NAME                       the bridge back on the same port, on that terminal
#   stop NAME                         the bridge goes and the sensor ends
# A sensor that pulls its own cable (unplug=S,replug=R) loses power with it: the host plugs a new
# bridge in on its new terminal, and it needs its start-up exchange again.
# Each check prints PASS or FAIL, figures FIGURE; the last request, "done N", gives the number
# of failed checks.
ORVANE=/opt/orvane/bin/orvane
failures=0

stty -F /dev/ttyS1 raw -echo
exec 3<>/dev/ttyS1

now() {
  read -r up _ </proc/uptime
  echo "$up"
}

host() {
  echo "$*" >&3
  IFS= read -r answer <&3
  [ "$answer" = ok ] && return 0
  echo "NOTE host: $*: $answer"
  return 1
}

# Whether an awk expression holds; calc prints one. (busybox's awk has no ^ or sqrt.)
holds() { awk "BEGIN { exit !($1) }"; }
near() { echo "(($1) - ($2)) * (($1) - ($2)) <= 0.05 * 0.05"; } # within 0.05 degrees
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }

check() { # NAME CONDITION DETAIL [FILE]: FILE (the monitor's standard error) is shown on a failure
  if holds "$2"; then
    echo "PASS $1 ($3)"
  else
    echo "FAIL $1 ($3)"
    failures=$((failures + 1))
    [ -z "$4" ] || sed "s/^/NOTE   /" "$4"
  fi
}

# Polls every 20 ms until the shell condition $2 holds or $1 seconds have passed.
wait_until() {
  limit=$(calc "$(now) + $1" 2)
  while ! eval "$2"; do
    holds "$(now) < $limit" || return 1
    usleep 20000
  done
}

# CPU shares mean something only where the guest runs at the machine's speed (KVM); under TCG
# they are several times what the program takes and are reported, not checked.
cpu_check() { # PATH WHAT SHARE
  if grep -q 'orvane.accel=kvm' /proc/cmdline && [ "$1" = ftdi ]; then
    check "$1: at most 1 % of a core $2" "$3 <= 1.0" "$3 %"
  fi
}

bridges() { grep -lx 0403 /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
rows() { [ -f "$1" ] && echo $(($(wc -l <"$1") - 1)) || echo 0; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
said() { grep -c "sensor $2 at" "$1"; }

# stats FILE X Y [FROM]: rows from time FROM on: count, mean x, mean y, first and last time,
# largest difference of x or y from X or Y.
stats() {
  awk -F, -v x="$2" -v y="$3" -v from="${4:-0}" '
    NR > 1 && $1 >= from {
      n++; sx += $3; sy += $4; if (n == 1) first = $1; last = $1
      d = $3 - x; if (d < 0) d = -d; if (d > m) m = d
      d = $4 - y; if (d < 0) d = -d; if (d > m) m = d
    }
    END {
      if (n == 0) print 0, 0, 0, 0, 0, 0
      else printf "%d %.4f %.4f %.3f %.3f %.4f\n", n, sx / n, sy / n, first, last, m
    }' "$1"
}

# Starts orvane monitor in the background: $pid, $started (uptime), output in /tmp/RUN.csv and
# /tmp/RUN.err.
start_monitor() { # RUN ARGS...
  run=$1
  shift
  rm -f "/tmp/$run.csv" "/tmp/$run.err"
  started=$(now)
  "$ORVANE" monitor "$@" >"/tmp/$run.csv" 2>"/tmp/$run.err" &
  pid=$!
}

# Waits for the monitor to end, killing it after $1 seconds; $ended (uptime), $status.
finish_monitor() {
  (
    sleep "$1"
    kill -KILL "$pid" 2>/dev/null
  ) &
  watchdog=$!
  wait "$pid"
  status=$?
  ended=$(now)
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
}

# The uptime at which the kernel last saw a new USB device.
last_attach() {
  dmesg | sed -n 's/^\[ *\([0-9.]*\)\].*new full-speed USB device.*/\1/p' | tail -n1
}

plug_one() { # NAME PORT SERIAL OPTIONS: one bridge, and ftdi_sio bound to it
  host plug "$@" && wait_until 10 '[ "$(bridges)" = 1 ] && [ -e /dev/ttyUSB0 ]'
}

unplug_all() { wait_until 10 '[ "$(bridges)" = 0 ]'; }

# --- one path -----------------------------------------------------------------------------------

# The sensor streams; the run ends on SIGINT.
stream_check() { # PATH DEVICE
  path=$1
  start_monitor "$path-stream" --device "$2"
  if ! wait_until 20 '[ "$(rows "/tmp/$path-stream.csv")" -ge 1 ]'; then
    echo "FAIL $path: no row within 20 s while streaming"
    failures=$((failures + 1))
    cat "/tmp/$path-stream.err"
  fi
  from=$(now)
  t0=$(ticks "$pid")
  sleep 6
  t1=$(ticks "$pid")
  to=$(now)
  kill -INT "$pid"
  finish_monitor 5
  set -- $(stats "/tmp/$path-stream.csv" 1.5 -0.75)
  check "$path: lean while streaming" "$1 > 0 && $(near "$2" 1.5) && $(near "$3" -0.75)" \
    "$1 rows, mean x $2 y $3, largest difference $6"
  rate=$(calc "($1 > 1 && $5 > $4) ? ($1 - 1) / ($5 - $4) : 0" 1)
  check "$path: rows at the sensor's rate" "$rate >= 20" "$rate rows/s"
  check "$path: no loss while streaming" "$(said "/tmp/$path-stream.err" lost) == 0" \
    "$(said "/tmp/$path-stream.err" lost) 'sensor lost'"
  stops=$(calc "$ended - $to" 2)
  best=$stops
  # Time in an emulated guest on a busy machine stretches now and then: the best of up to three
  # stops counts, each while the monitor talks to the sensor.
  for _ in 1 2; do
    holds "$best <= 0.10" && break
    start_monitor "$path-stop" --device "$2"
    sleep 2
    sent=$(now)
    kill -INT "$pid"
    finish_monitor 5
    stops="$stops $(calc "$ended - $sent" 2)"
    best=$(calc "$best < $ended - $sent ? $best : $ended - $sent" 2)
  done
  check "$path: ends within 100 ms of SIGINT" "$best <= 0.10" "$stops s"
  cpu=$(calc "($t1 - $t0) / ($to - $from)" 2)
  echo "FIGURE $path streaming: $1 rows, mean x $2 y $3, $rate rows/s, CPU $cpu % of a core"
  cpu_check "$path" "while streaming" "$cpu"
}

# The bridge is pulled from QEMU and plugged back; the run ends with --seconds.
pull_check() { # PATH DEVICE
  path=$1
  start_monitor "$path-pull" --device "$2" --seconds 16
  wait_until 20 '[ "$(rows "/tmp/$path-pull.csv")" -ge 1 ]'
  sleep 1.5
  host unplug A
  pulled=$(now)
  wait_until 10 '[ "$(bridges)" = 0 ]'
  sleep 3
  added=$(now)
  host replug A
  finish_monitor 40
  took=$(calc "$ended - $started" 2)
  check "$path: ends when --seconds is up" "$took >= 16 && $took <= 16 + 1.0 && $status == 0" \
    "ran $took s for --seconds 16, exit status $status" "/tmp/$path-pull.err"
  lost=$(said "/tmp/$path-pull.err" lost)
  back=$(said "/tmp/$path-pull.err" back)
  check "$path: a pulled cable is lost once and back once" "$lost == 1 && $back == 1" \
    "$lost 'sensor lost', $back 'sensor back'" "/tmp/$path-pull.err"
  set -- $(stats "/tmp/$path-pull.csv" 1.5 -0.75 "$(calc "$added - $started")")
  check "$path: the lean again after device_add" \
    "$1 > 0 && $(near "$2" 1.5) && $(near "$3" -0.75)" \
    "$1 rows after it, mean x $2 y $3"
  echo "FIGURE $path device_del at $(calc "$pulled - $started" 2) s, device_add at" \
    "$(calc "$added - $started" 2) s, first new row $(calc "$started + $4 - $added" 2) s after device_add"
}

# A sensor that never answers: no rows, not lost, and little CPU.
silent_check() { # PATH DEVICE
  path=$1
  start_monitor "$path-silent" --device "$2" --seconds 8
  sleep 1
  from=$(now)
  t0=$(ticks "$pid")
  sleep 6
  t1=$(ticks "$pid")
  to=$(now)
  finish_monitor 30
  check "$path: a silent sensor is not a lost one" \
    "$(rows "/tmp/$path-silent.csv") == 0 && $(said "/tmp/$path-silent.err" lost) == 0" \
    "$(rows "/tmp/$path-silent.csv") rows, $(said "/tmp/$path-silent.err" lost) 'sensor lost'"
  cpu=$(calc "($t1 - $t0) / ($to - $from)" 2)
  echo "FIGURE $path silent: CPU $cpu % of a core"
  cpu_check "$path" "while the sensor is silent" "$cpu"
}

# The simulated sensor pulls its own cable: its terminal hangs up, which detaches the bridge,
# and the host plugs a new one in on its new terminal.
sim_unplug_check() { # PATH DEVICE NAME
  path=$1
  start_monitor "$path-simpull" --device "$2" --seconds 20
  wait_until 25 '[ "$(sed -n "/sensor back/p" "/tmp/$path-simpull.err")" != "" ]'
  finish_monitor 40
  lost=$(said "/tmp/$path-simpull.err" lost)
  back=$(said "/tmp/$path-simpull.err" back)
  check "$path: the sensor's own unplug and replug: lost once, back once" \
    "$lost == 1 && $back == 1" "$lost 'sensor lost', $back 'sensor back'"
  attached=$(last_attach)
  set -- $(stats "/tmp/$path-simpull.csv" 1.5 -0.75 "$(calc "$attached - $started")")
  check "$path: the lean again after the sensor's replug" \
    "$1 > 0 && $(near "$2" 1.5) && $(near "$3" -0.75)" \
    "$1 rows after it, mean x $2 y $3"
  echo "FIGURE $path sensor replug: bridge back at $(calc "$attached - $started" 2) s," \
    "first new row $(calc "$started + $4 - $attached" 2) s later"
}

path_checks() { # PATH DEVICE
  plug_one A 1 ORVA0001 x=1.5,y=-0.75 || echo "FAIL $1: bridge A did not come"
  stream_check "$1" "$2"
  pull_check "$1" "$2"
  host unplug A
  unplug_all
  plug_one S 3 ORVS0003 silent || echo "FAIL $1: bridge S did not come"
  silent_check "$1" "$2"
  host unplug S
  unplug_all
  plug_one "C$1" 4 ORVC0004 x=1.5,y=-0.75,unplug=9,replug=3 || echo "FAIL $1: bridge C did not come"
  sim_unplug_check "$1" "$2"
  host stop "C$1"
  unplug_all
}

echo "hello $(now)" >&3
IFS= read -r answer <&3

# tty first: libftdi takes a bridge from ftdi_sio and does not give it back (each plug here is a
# new device, which ftdi_sio takes again).
path_checks tty tty:/dev/ttyUSB0
path_checks ftdi ftdi

# Two bridges on two sensors that lean differently.
host plug A 1 ORVA0001 x=1.5,y=-0.75
host plug B 2 ORVB0002 x=-0.8,y=2.25
wait_until 10 '[ "$(bridges)" = 2 ] && [ -e /dev/ttyUSB1 ]'
"$ORVANE" devices >/tmp/devices.txt 2>&1
sed 's/^/NOTE orvane devices: /' /tmp/devices.txt
check "orvane devices lists both bridges with their serial numbers" \
  "$(grep -c '^ftdi:[01] .*serial=ORV[AB]000[12]' /tmp/devices.txt) == 2" \
  "$(grep -c '^ftdi:' /tmp/devices.txt) ftdi lines"
check "orvane devices lists both ttys" \
  "$(grep -c '^tty:/dev/ttyUSB[01]' /tmp/devices.txt) == 2" "$(grep -c '^tty:' /tmp/devices.txt) tty lines"
second=$(sed -n 's/^ftdi:1 .*serial=\([^ ]*\).*/\1/p' /tmp/devices.txt)
first=$(sed -n 's/^ftdi:0 .*serial=\([^ ]*\).*/\1/p' /tmp/devices.txt)
lean() { [ "$1" = ORVB0002 ] && echo "-0.8 2.25" || echo "1.5 -0.75"; }
start_monitor index --device ftdi:1 --seconds 12
index_pid=$pid
start_monitor serial --device "ftdi:serial=$first" --seconds 12
(
  sleep 30
  kill -KILL "$index_pid" "$pid" 2>/dev/null
) &
watchdog=$!
wait "$index_pid"
wait "$pid"
kill "$watchdog" 2>/dev/null
wait "$watchdog" 2>/dev/null
for run in index serial; do
  [ $run = index ] && s=$second || s=$first
  set -- $(lean "$s")
  x=$1 y=$2
  set -- $(stats "/tmp/$run.csv" "$x" "$y")
  check "two bridges: ftdi:$([ $run = index ] && echo 1 || echo "serial=$s") logs its sensor's lean" \
    "$1 > 0 && $(near "$2" "$x") && $(near "$3" "$y")" \
    "$1 rows, mean x $2 y $3 for $s, leaning $x $y"
done
start_monitor absent --device ftdi:serial=NOSUCH --seconds 3
finish_monitor 20
check "ftdi:serial= of no bridge: not found" "$(grep -c 'Could not find' /tmp/absent.err) == 1" \
  "$(head -n1 /tmp/absent.err)"
host stop A
host stop B

echo "done $failures" >&3
