#!/bin/busybox sh
# The first process of the test machine, from its initramfs: loads the modules that reach the
# host's file system, mounts the host's root read-only under a tmpfs overlay (what the tests
# write stays in the machine's memory) and hands over to the host's own systemd.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
fail() {
    echo "guest-init: $*" >/dev/console
    poweroff -f
}
while read -r module; do
    insmod "/modules/$module.ko" || fail "cannot load $module"
done </modules/order
mount -t 9p -o ro,trans=virtio,version=9p2000.L,cache=loose,msize=524288 hostroot /lower ||
    fail "cannot mount the host's root"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot ||
    fail "cannot mount the overlay"
# The tree's files the test needs, from the share the host fills (scripts/service-test.sh).
mkdir -p /out /newroot/opt/orvane-service-test
mount -t 9p -o trans=virtio,version=9p2000.L out /out || fail "cannot mount the share"
cp -a /out/tree/. /newroot/opt/orvane-service-test/ || fail "cannot copy the test's files"
umount /out
# This machine is not the host: a machine id of its own, and no marks of a container, which
# would make systemd ignore the kernel's command line.
rm -f /newroot/etc/machine-id /newroot/.dockerenv /newroot/run/.containerenv
: >/newroot/etc/machine-id
# An empty /tmp: at boot systemd-tmpfiles empties it, which over the host's would take minutes.
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot /lib/systemd/systemd "$@"
