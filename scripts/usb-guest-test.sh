#!/usr/bin/env bash
# scripts/usb-guest-test.sh [BUILD_DIR]: the FTDI paths against emulated FT232 bridges.
#
# Boots a small Linux guest under QEMU (Debian's kernel, busybox, and the unmodified `orvane`
# from BUILD_DIR, default build/release) whose USB host controller gets QEMU's usb-serial bridges
# (vendor 0403, product 6001), each on the pseudo-terminal of an `orvane sim --pty` running here.
# In the guest the kernel's ftdi_sio driver (tty:/dev/ttyUSB0) and libftdi1 over libusb (ftdi)
# drive them for real. The guest's checks (scripts/usb-guest/checks.sh) ask this script, over a
# second serial port, to plug, pull and re-plug bridges through QEMU's monitor (QMP); a
# simulated sensor that pulls its own cable (unplug=S,replug=R) is plugged back on its new
# terminal by this script, as udev and a person would. Prints one PASS or FAIL line per check and
# the figures, exits non-zero when a check failed, and says SKIP in one line (status 0) when this
# machine cannot run QEMU.
#
# ORVANE_GUEST_ACCEL=kvm|tcg forces the accelerator; by default KVM is tried and TCG taken when
# KVM is missing or the guest does not come up under it. ORVANE_GUEST_HC picks the USB host
# controller (below); ORVANE_GUEST_CHECKS runs another checks script in the guest, e.g. while
# chasing a problem.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${1:-build/release}
orvane=$root/$build/tools/orvane
work=$root/build/usb-guest
started=$(date +%s.%N)

say() { printf 'usb-guest: %s\n' "$*"; }
elapsed() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

qemu=$(command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ] || ! "$qemu" -version >/dev/null 2>&1; then
  say "SKIP: this machine cannot run QEMU (qemu-system-x86_64 is missing or does not start)"
  exit 0
fi
busybox=/bin/busybox
applets=$("$busybox" --list 2>/dev/null || true)
if ! grep -qx insmod <<<"$applets"; then
  say "FAIL: $busybox is missing or not the full static busybox (package busybox-static)"
  exit 1
fi
[ -x "$orvane" ] || { say "FAIL: $orvane is missing; build the release preset first"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# Debian's kernel, unpacked (never installed) and kept in build/guest-kernel.
vmlinuz=$(scripts/guest-kernel.sh "$root/build/guest-kernel") ||
  { say "FAIL: no kernel for the guest (scripts/guest-kernel.sh)"; exit 1; }
kernel_modules=$root/build/guest-kernel/lib/modules/$(basename "$vmlinuz" | sed 's/^vmlinuz-//')

# The guest's root: busybox as shell and init, the modules, and `orvane` with every library ldd
# names at the same path. busybox --list names busybox itself: linking that over the binary
# would leave no shell.
initrd=$work/initrd
mkdir -p "$initrd"/{bin,sbin,lib/modules,proc,sys,dev,tmp,opt/orvane/bin,guest}
cp "$busybox" "$initrd/bin/busybox"
for applet in $applets; do
  [ "$applet" = busybox ] || ln -sf busybox "$initrd/bin/$applet"
done
# QEMU's OHCI controller by default. Its xHCI one (ORVANE_GUEST_HC=xhci) runs the same checks,
# but QEMU 7.2 dies of SIGSEGV now and then at a device_del of a bridge that libusb used (in
# about one run in three). EHCI alone refuses a full-speed device; UHCI has too few ports.
hc=${ORVANE_GUEST_HC:-ohci}
case $hc in
xhci) hc_device=(-device qemu-xhci,id=hc) hc_modules="xhci-hcd xhci-pci" ;;
ohci) hc_device=(-device pci-ohci,id=hc,num-ports=4) hc_modules="ohci-hcd ohci-pci" ;;
*) say "FAIL: ORVANE_GUEST_HC=$hc: xhci or ohci"; exit 1 ;;
esac
# The modules carry no modules.dep: the guest loads them in this order.
for module in usb-common usbcore $hc_modules usbserial ftdi_sio; do
  file=$(find "$kernel_modules" -name "$module.ko" | head -n1)
  [ -n "$file" ] || { say "FAIL: the guest's kernel has no $module.ko"; exit 1; }
  cp "$file" "$initrd/lib/modules/"
  echo "$module" >>"$initrd/lib/modules/order"
done
cp "$orvane" "$initrd/opt/orvane/bin/orvane"
for lib in $(ldd "$orvane" | grep -o '/[^ ]*'); do
  mkdir -p "$initrd$(dirname "$lib")"
  cp -L "$lib" "$initrd$lib"
done
cp scripts/usb-guest/init "$initrd/init"
cp "${ORVANE_GUEST_CHECKS:-scripts/usb-guest/checks.sh}" "$initrd/guest/checks.sh"
chmod +x "$initrd/init"
(cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initrd.gz")

# --- the simulated sensors and the bridges QEMU gives them ----------------------------------

declare -A sim_pid sim_lines sim_chardev bridge_port bridge_serial bridge_in drain_pid
chardev_seq=0
pids=()

# Ends what this script started, by process id: QEMU, its helpers and the sensors still running.
cleanup() {
  local pid
  for pid in "${pids[@]}" "${sim_pid[@]}" "${drain_pid[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}" "${sim_pid[@]}" "${drain_pid[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# QMP over a pair of FIFOs: every command carries an id and we wait for the answer with it.
# Failing functions leave the reason in $err.
qmp_seq=0
err=""
qmp() {
  local command=$1 arguments=${2:-"{}"} deadline line
  qmp_seq=$((qmp_seq + 1))
  printf '{"execute": "%s", "arguments": %s, "id": %d}\n' "$command" "$arguments" "$qmp_seq" >&7
  deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    line=$(grep -E "\"id\": $qmp_seq[,}]" "$work/qmp.log" || true)
    if [ -n "$line" ]; then
      case $line in
      *'"error"'*) err="$command: $line"; return 1 ;;
      esac
      return 0
    fi
    sleep 0.02
  done
  err="$command: no answer from QEMU"
  return 1
}

deletions() { grep -c "\"DEVICE_DELETED\".*\"device\": \"$1\"" "$work/qmp.log" || true; }

start_sim() { # NAME OPTIONS
  local name=$1 options=$2 deadline
  "$orvane" sim --pty "$options" >"$work/sim-$name.out" 2>"$work/sim-$name.err" &
  sim_pid[$name]=$!
  deadline=$((SECONDS + 5))
  until [ -s "$work/sim-$name.out" ]; do
    [ $SECONDS -lt $deadline ] || { err="sim $name printed no terminal"; return 1; }
    sleep 0.02
  done
  sim_lines[$name]=1
}

# Plugs bridge NAME in on its sensor's current terminal, under a new chardev id: an id cannot be
# used again at once after chardev-remove.
attach() { # NAME
  local name=$1 pty
  pty=$(tail -n1 "$work/sim-$name.out")
  chardev_seq=$((chardev_seq + 1))
  sim_chardev[$name]=c$chardev_seq
  qmp chardev-add "{\"id\": \"c$chardev_seq\", \"backend\": {\"type\": \"serial\", \"data\": {\"device\": \"$pty\"}}}" ||
    return 1
  if [ -n "${drain_pid[$name]:-}" ]; then
    kill "${drain_pid[$name]}" 2>/dev/null || true
    wait "${drain_pid[$name]}" 2>/dev/null || true
    unset "drain_pid[$name]"
  fi
  device_add "$name"
}

device_add() { # NAME: the bridge on its chardev, on its pinned root-hub port
  local name=$1 serial=""
  [ -z "${bridge_serial[$name]}" ] || serial=", \"serial\": \"${bridge_serial[$name]}\""
  qmp device_add "{\"driver\": \"usb-serial\", \"id\": \"$name\", \"chardev\": \"${sim_chardev[$name]}\", \"bus\": \"hc.0\", \"port\": \"${bridge_port[$name]}\"$serial}" ||
    return 1
  bridge_in[$name]=1
}

device_del() { # NAME; waits for QEMU's event that the device is gone
  local name=$1 before deadline
  before=$(deletions "$name")
  qmp device_del "{\"id\": \"$name\"}" || return 1
  deadline=$((SECONDS + 10))
  until [ "$(deletions "$name")" -gt "$before" ]; do
    [ $SECONDS -lt $deadline ] || { err="$name was not removed"; return 1; }
    sleep 0.02
  done
  bridge_in[$name]=0
}

# A sensor that pulled its own cable came back on a new terminal. The hung-up terminal detached
# its bridge, which now goes; a new one comes on the new terminal, as when a person plugs the
# cable in again.
follow_sims() {
  local name lines
  for name in "${!sim_pid[@]}"; do
    lines=$(wc -l <"$work/sim-$name.out")
    [ "$lines" -gt "${sim_lines[$name]}" ] || continue
    sim_lines[$name]=$lines
    if pull "$name" && attach "$name"; then
      echo "host: $name plugged in again on $(tail -n1 "$work/sim-$name.out")" >>"$work/host.log"
    else
      echo "host: $err" >>"$work/host.log"
    fi
  done
}

# Pulls bridge NAME: the device goes, and with it QEMU's hold on the sensor's terminal.
# With "drain" the sensor keeps its power, as one that does not take it from the cable: what
# it sends meanwhile is read and dropped, as by a bridge that is not there. Without, it sees
# its terminal closed, as a sensor that loses power with its cable.
pull() { # NAME [drain]
  local name=$1
  if [ "${bridge_in[$name]:-0}" = 1 ]; then
    device_del "$name" || return 1
  fi
  if [ "${2:-}" = drain ]; then
    cat "$(tail -n1 "$work/sim-$name.out")" >/dev/null 2>&1 &
    drain_pid[$name]=$!
  fi
  [ -z "${sim_chardev[$name]:-}" ] || qmp chardev-remove "{\"id\": \"${sim_chardev[$name]}\"}" || return 1
  sim_chardev[$name]=""
}

# One request from the guest; leaves the answer in $answer.
serve() {
  local verb name port serial options
  read -r verb name port serial options <<<"$1"
  answer=ok
  case $verb in
  plug) # NAME PORT SERIAL|- OPTIONS: starts the sensor when it is not running yet
    bridge_port[$name]=$port
    bridge_serial[$name]=${serial#-}
    if [ -z "${sim_pid[$name]:-}" ]; then
      start_sim "$name" "$options" || { answer="error: $err"; return; }
    fi
    attach "$name" || answer="error: $err" ;;
  unplug) pull "$name" drain || answer="error: $err" ;;
  replug) attach "$name" || answer="error: $err" ;;
  stop) # NAME: the bridge goes and its sensor ends
    pull "$name" || answer="error: $err"
    if [ -n "${drain_pid[$name]:-}" ]; then
      kill "${drain_pid[$name]}" 2>/dev/null || true
      wait "${drain_pid[$name]}" 2>/dev/null || true
      unset "drain_pid[$name]"
    fi
    kill "${sim_pid[$name]}" 2>/dev/null || true
    wait "${sim_pid[$name]}" 2>/dev/null || true
    unset "sim_pid[$name]" ;;
  *) answer="error: unknown request '$1'" ;;
  esac
}

# --- the guest ------------------------------------------------------------------------------

boot() { # ACCEL
  rm -f "$work"/{qmp,ctl}.{in,out} "$work"/{qmp.log,console.log,host.log}
  mkfifo "$work/qmp.in" "$work/qmp.out" "$work/ctl.in" "$work/ctl.out"
  : >"$work/qmp.log"
  : >"$work/host.log"
  local accel=(-accel tcg)
  [ "$1" = kvm ] && accel=(-accel kvm -cpu host)
  "$qemu" "${accel[@]}" -m 256 -smp 1 -nodefaults -display none -no-reboot \
    -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check orvane.accel=$1" \
    -chardev file,id=console,path="$work/console.log" -serial chardev:console \
    -chardev pipe,id=ctl,path="$work/ctl" -serial chardev:ctl \
    -chardev pipe,id=qmp,path="$work/qmp" -mon chardev=qmp,mode=control \
    "${hc_device[@]}" >"$work/qemu.log" 2>&1 &
  qemu_pid=$!
  pids+=("$qemu_pid")
  boot_started=$(date +%s.%N)
  # Read and write ends at once: opening a FIFO for one of them alone would wait for QEMU.
  exec 7<>"$work/qmp.in" 8<>"$work/ctl.out" 9<>"$work/ctl.in"
  cat "$work/qmp.out" >>"$work/qmp.log" &
  pids+=("$!")
  qmp qmp_capabilities
}

# Waits up to $1 s for the guest's first request ("hello"), which it sends once its modules are
# loaded.
await_guest() {
  local line
  if IFS= read -r -t "$1" line <&8 && [ "${line%% *}" = hello ]; then
    boot_seconds=$(awk -v a="$boot_started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    guest_uptime=${line#hello }
    return 0
  fi
  return 1
}

stop_qemu() {
  exec 7>&- 8<&- 9>&-
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
}

accel=${ORVANE_GUEST_ACCEL:-}
if [ -z "$accel" ]; then
  accel=tcg
  # Only where the processor shows its virtualisation: a nested machine may offer /dev/kvm
  # without it, and a guest there hangs.
  if [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -q -E -w 'vmx|svm' /proc/cpuinfo; then
    # Under KVM the guest is up within a few seconds; a KVM that cannot run it (as inside some
    # virtual machines) shows as silence, and TCG takes over.
    if boot kvm && await_guest 15; then
      accel=kvm
    else
      say "KVM did not bring the guest up within 15 s; using TCG"
      stop_qemu
    fi
  fi
fi
if [ "$accel" = tcg ] || [ -z "${guest_uptime:-}" ]; then
  if ! boot "$accel" || ! await_guest 120; then
    say "FAIL: the guest did not come up under $accel ${err:+($err)}"
    tail -n 20 "$work/console.log" "$work/qemu.log"
    exit 1
  fi
fi
say "guest up under $accel: ${boot_seconds} s from QEMU's start (guest uptime ${guest_uptime} s)"
printf 'ok\n' >&9

# Show the guest's report as it comes.
tail -s 0.1 -n +1 -f "$work/console.log" --pid="$qemu_pid" 2>/dev/null |
  grep --line-buffered -E '^(PASS|FAIL|FIGURE|NOTE) ' &
report_pid=$!
pids+=("$report_pid")

# Serve the guest until it says it is done; the whole run is bounded.
deadline=$((SECONDS + ${ORVANE_GUEST_LIMIT:-480}))
failed=""
partial=""
while [ $SECONDS -lt $deadline ]; do
  if IFS= read -r -t 0.05 chunk <&8; then
    line=$partial$chunk
    partial=""
    case $line in
    done\ *)
      failed=${line#done }
      break ;;
    *)
      echo "guest: $line" >>"$work/host.log"
      serve "$line"
      echo "host: $answer" >>"$work/host.log"
      printf '%s\n' "$answer" >&9 ;;
    esac
  else
    status=$?
    if [ $status -gt 128 ]; then
      partial+=$chunk
    else
      break # the guest went away
    fi
  fi
  follow_sims
  kill -0 "$qemu_pid" 2>/dev/null || break
done

# The guest powers off after its report; give it a moment, then make sure.
for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
stop_qemu
wait "$report_pid" 2>/dev/null || true # its last lines: tail ends once QEMU has

if [ -z "$failed" ]; then
  say "FAIL: the guest did not finish its checks (see $work/console.log)"
  tail -n 30 "$work/console.log"
  exit 1
fi
say "done in $(elapsed) s ($accel), $failed check(s) failed; logs in $work"
[ "$failed" = 0 ]
