#!/bin/sh
# The QEMU check's guest: runs every step and prints each one's output
# between "=== name" lines for scripts/qemu-linux-check.py to read.
export PATH=/bin:/sbin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules.order); do insmod /lib/modules/$m 2>/dev/null; done
ifconfig lo 127.0.0.1 up
i=0
while [ $i -lt 100 ]; do
  n=$(ls /sys/class/nvme 2>/dev/null | wc -l)
  if [ "$n" -ge 3 ] && [ -e /dev/sda ] && [ $(ls /dev/nvme*n1 2>/dev/null | wc -l) -ge 3 ]; then break; fi
  sleep 0.1
  i=$((i+1))
done
# The station's own disk: the 32 MiB drive, mounted.
for b in /sys/block/nvme*; do
  if [ "$(cat $b/size)" = "65536" ]; then mount -t minix /dev/$(basename $b) /station && echo "STATION DISK $(basename $b) MOUNTED"; fi
done
oneline() { tr -d '\n'; echo; }
# Each step's output starts with its name and the guest's uptime.
step() { echo "@@@ $1"; echo "@time $(cut -d' ' -f1 /proc/uptime)"; }
# A program that does not end in time is stopped and the kernel's blocked
# tasks are shown, so that a hang ends as a failure with its place named.
mp() {
  timeout -s KILL 120 /mp/mpcli "$@"; rc=$?
  if [ $rc -eq 137 ]; then
    echo "@hung mpcli $*"; echo w > /proc/sysrq-trigger; dmesg | tail -80
  fi
  return $rc
}
# nvme-cli's view of every NVMe controller and namespace: "@tag <serial> <json>".
nvmecli() {
  for c in /sys/class/nvme/nvme*; do
    n=$(basename $c); s=$(echo $(cat $c/serial))
    echo "@id-ctrl $s $(nvme id-ctrl /dev/$n -o json | oneline)"
    echo "@id-ns $s $(nvme id-ns /dev/$n -n 1 -o json 2>/dev/null | oneline)"
    echo "@smart-log $s $(nvme smart-log /dev/$n -o json | oneline)"
  done
}

export MPTOOL_HOME=/mp MPTOOL_PLATFORM=linux
step scan
mp scan --json
step identify
mp drives --json
step identify-inbox
mp drives --json --inbox
step smart
mp drives --smart --json
step port-view
mp identify-ctrl --port 1 --json 2>&1; echo "exit $?"
mp smart --port 1 --json 2>&1; echo "exit $?"
step check
/mp/linux_guest_check QEMUPORT1 @RW_LBA@
step nvme-cli
# The tool and nvme-cli one right after the other: the counters stand still.
mp drives --json
mp drives --smart --json
nvmecli
step power-off
mp power off 2>&1; echo "exit $?"
mp drives --json
step power-on
mp power on 2>&1; echo "exit $?"
mp drives --json

# The emulated drives through the kernel's NVMe/TCP host.
/mp/nvme_tcp_target /kv > /tmp/target.log 2>&1 &
target=$!
i=0; while ! grep -q listening /tmp/target.log && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
for d in drive0 drive1; do
  echo "transport=tcp,traddr=127.0.0.1,trsvcid=4420,nqn=@NQN_PREFIX@$d" > /dev/nvme-fabrics
done
export MPTOOL_HOME=/kv
step tcp-scan
cat /tmp/target.log
for c in /sys/class/nvme/nvme*; do echo "@ctrl $(basename $c) $(cat $c/transport) $(cat $c/address)"; done
mp scan --json
mp drives --json
step tcp-nvme-cli
nvmecli
for c in /sys/class/nvme/nvme*; do
  [ "$(cat $c/transport)" = tcp ] || continue
  echo "@vendor-read $(cat $c/serial)"
  nvme admin-passthru /dev/$(basename $c) --opcode=0xc2 --cdw10=512 --cdw12=0x40 --data-len=2048 --read 2>&1
done
step tcp-views
for v in identify-ctrl identify-ns smart; do mp $v --port 2 --json; echo "exit $?"; done
step run-rom
mp run --ports 1 --keep-power --json
step blkid
blkid
for d in /dev/nvme*n1; do blkid -p $d; done
step snchange
printf '@SN_SETTING@' > /kv/Setting.Set
mp snchange --ports 1 --keep-power --json
rm /kv/Setting.Set
step run-isp
mp run --ports 2 --keep-power --json
step rdt
mp rdt --json
step tcp-scan-after
mp scan --json
step files
# The daily text logs; the run history's database beside them is not compared.
for f in "/kv/Log File/"*.txt; do echo "@log $(base64 "$f" | oneline)"; done
for f in /kv/TestResult/LogFile_*/*MpInfo*.bin; do echo "@mpinfo $(basename $f) $(base64 $f | oneline)"; done
step end
dmesg | grep -i -E "nvme nvme|recovery|reconnect|hung|blocked" | tail -30
# The emulated drives leave before the guest ends: nothing waits on them.
for c in /sys/class/nvme/nvme*; do
  [ "$(cat $c/transport)" = tcp ] && echo 1 > $c/delete_controller
done
kill $target 2>/dev/null
poweroff -f
