#!/usr/bin/env bash
# Measures `orvane monitor` as the unattended field logger:
#   (a) on a replay at 1000 frames/s (a recording of the simulated sensor, looped), with standard
#       output into a pipe nobody reads, --mqtt to a local broker and --record, for
#       ORVANE_MEASURE_SECONDS (600): every 10 s the resident memory (VmRSS), the MQTT messages
#       a subscriber received and the recording's size; at the end the recording decoded;
#   (b) the time from the start to the first CSV row with a broker that never answers (a
#       loopback listener whose accept queue is full, so the kernel drops the SYN as a dead
#       route does) against no --mqtt, median of RUNS each.
# usage: scripts/measure-logger.sh [BUILD_DIR] [RUNS]   (default build/release, 5)
# Needs mosquitto, mosquitto_sub and perl. Not part of scripts/test: (a) takes its full time.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
seconds=${ORVANE_MEASURE_SECONDS:-600}
record_seconds=${ORVANE_MEASURE_RECORD_SECONDS:-120}
orvane=$build/tools/orvane
[ -x "$orvane" ] || { echo "measure: no orvane at $orvane" >&2; exit 2; }
for program in mosquitto mosquitto_sub perl; do
  command -v "$program" >/dev/null || { echo "measure: needs $program" >&2; exit 2; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A free loopback port: bound, read and released.
free_port() {
  perl -MSocket -e 'socket(S, PF_INET, SOCK_STREAM, 0) or die; bind(S, sockaddr_in(0, INADDR_LOOPBACK)) or die;
    my ($p) = sockaddr_in(getsockname(S)); print "$p\n";'
}

# --- (a) the stalled standard output -----------------------------------------------------------
echo "recording ${record_seconds} s of the simulated sensor at 1000 frames/s ..."
"$orvane" monitor --device sim:x=1.2,y=-0.4,noise=0.002,rate=1000 --seconds "$record_seconds" \
  --record "$tmp/sim.bin" >/dev/null
echo "  $(stat -c %s "$tmp/sim.bin") bytes"

port=$(free_port)
{
  echo "listener $port 127.0.0.1"
  echo "persistence false"
  echo "allow_anonymous true"
  [ "$(id -u)" = 0 ] && echo "user root"
} >"$tmp/broker.conf"
mosquitto -c "$tmp/broker.conf" >"$tmp/broker.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
mosquitto_sub -h 127.0.0.1 -p "$port" -t measure/tilt -q 1 >"$tmp/tilt.txt" 2>/dev/null &
pids+=($!)

# The pipe nobody reads: held open for reading (so the monitor's open does not wait) and never
# read.
mkfifo "$tmp/stdout.fifo"
exec 3<>"$tmp/stdout.fifo"

echo
echo "monitor: replay at 1000 frames/s, looped, for $seconds s; standard output into a pipe"
echo "nobody reads, --mqtt to a local broker, --record"
started=$(now_ns)
"$orvane" monitor --device "replay:$tmp/sim.bin,rate=1000,loop" --seconds "$seconds" \
  --mqtt "mqtt://127.0.0.1:$port/measure" --record "$tmp/out.bin" \
  >"$tmp/stdout.fifo" 2>"$tmp/monitor.err" &
monitor=$!
pids+=("$monitor")

printf '%8s %10s %14s %16s %14s\n' "time s" "VmRSS kB" "MQTT messages" "recording bytes" "pipe bytes"
samples="$tmp/samples"
: >"$samples"
next=10
while kill -0 "$monitor" 2>/dev/null; do
  elapsed=$(( ($(now_ns) - started) / 1000000000 ))
  if [ "$elapsed" -ge "$next" ]; then
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$monitor/status" 2>/dev/null || true)
    [ -n "$rss" ] || break
    messages=$(wc -l <"$tmp/tilt.txt")
    bytes=$(stat -c %s "$tmp/out.bin" 2>/dev/null || echo 0)
    # Bytes waiting in the pipe (FIONREAD, 0x541B on Linux): they stop growing once it is full.
    pipe=$(perl -e 'my $n = pack("i", 0); ioctl(STDIN, 0x541B, $n) or die; print unpack("i", $n);' <&3 2>/dev/null || echo "?")
    printf '%8d %10d %14d %16d %14s\n' "$elapsed" "$rss" "$messages" "$bytes" "$pipe"
    echo "$elapsed $rss $messages $bytes" >>"$samples"
    next=$(( next + 10 ))
  fi
  sleep 0.5
done
set +e
wait "$monitor"
status=$?
set -e
ended=$(( ($(now_ns) - started) / 1000000 ))
echo
echo "exit status $status after $ended ms (--seconds $seconds); standard error:"
sed 's/^/  /' "$tmp/monitor.err"

# Let the subscriber take the last messages, then count.
for _ in $(seq 50); do
  before=$(wc -l <"$tmp/tilt.txt"); sleep 0.2; [ "$(wc -l <"$tmp/tilt.txt")" = "$before" ] && break
done
messages=$(wc -l <"$tmp/tilt.txt")
bytes=$(stat -c %s "$tmp/out.bin")
decoded=$("$orvane" decode "$tmp/out.bin" | tail -n +2 | wc -l)
echo
echo "summary (a):"
awk -v from=180 -v to="$seconds" '
  NR == 1 { t0 = $1; b0 = $4; m0 = $3 }
  { t = $1; b = $4; m = $3; if ($1 >= from && $1 < to) { n++; if (!lo || $2 < lo) lo = $2; if ($2 > hi) hi = $2 } }
  END {
    printf "  VmRSS from %d s to the end (the CSV queue full): %d to %d kB over %d samples (%+d kB)\n", from, lo, hi, n, hi - lo
    if (t > t0) {
      printf "  recording grew %.0f bytes/s (1000 frames of 8 bytes: 8000)\n", (b - b0) / (t - t0)
      printf "  MQTT messages arrived at %.0f/s\n", (m - m0) / (t - t0)
    }
  }' "$samples"
echo "  MQTT messages in all: $messages"
echo "  recording: $bytes bytes, $(( bytes / 8 )) frames' worth; orvane decode: $decoded samples"

# --- (b) the time to the first row with a silent broker ----------------------------------------
perl -MSocket -e '
  socket(L, PF_INET, SOCK_STREAM, 0) or die; bind(L, sockaddr_in(0, INADDR_LOOPBACK)) or die;
  listen(L, 0) or die;   # room for one connection nobody accepts
  my ($p) = sockaddr_in(getsockname(L));
  socket(C, PF_INET, SOCK_STREAM, 0) or die; connect(C, sockaddr_in($p, INADDR_LOOPBACK)) or die;
  $| = 1; print "$p\n"; sleep 100000;' >"$tmp/silent.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/silent.port" ] && break; sleep 0.05; done
silent=$(cat "$tmp/silent.port")

# Prints "FIRST_ROW_MS END_MS" for one run of the monitor with the given options.
timed_run() {
  local start first end
  start=$(now_ns)
  first=$("$orvane" monitor --device sim:x=1 --count 1 "$@" 2>>"$tmp/timed.err" |
    { read -r _ && read -r _ && now_ns; cat >/dev/null; })
  end=$(now_ns)
  echo "$(( (first - start) / 1000000 )) $(( (end - start) / 1000000 ))"
}

echo
echo "time to the first CSV row (ms), $runs runs each:"
for mode in none silent; do
  : >"$tmp/first.$mode"
  : >"$tmp/end.$mode"
  for i in $(seq "$runs"); do
    if [ "$mode" = none ]; then
      read -r first end < <(timed_run)
    else
      read -r first end < <(timed_run --mqtt "mqtt://127.0.0.1:$silent/t")
    fi
    echo "$first" >>"$tmp/first.$mode"
    echo "$end" >>"$tmp/end.$mode"
    echo "  $mode run $i: first row $first, ended $end"
  done
done
echo "summary (b):"
echo "  no --mqtt:         first row median $(median <"$tmp/first.none") ms, end median $(median <"$tmp/end.none") ms"
echo "  silent broker:     first row median $(median <"$tmp/first.silent") ms, end median $(median <"$tmp/end.silent") ms"
echo "  standard error of the silent runs: $(sort "$tmp/timed.err" | uniq -c | sed 's/^ *//' | paste -sd';')"
