#!/usr/bin/env python3
"""The copy-compare's I/O on the `linux` backend against dd with direct I/O.

Boots the QEMU guest of the Linux check (scripts/qemucheck) with one NVMe
drive of QEMU's own and, in rounds, runs on the same namespace and the same
amount of data:

* copycompare_io_bench: the copy-compare's 32 KiB WRITE 16 over the range,
  then READ 16 and compare, through the tool's storage device layer and the
  `linux` backend (direct block I/O on the namespace);
* dd with O_DIRECT, writing then reading the same range, with the same 32 KiB
  transfers (bs=32k), and for reference with 1 MiB transfers (bs=1M).

Prints each side's throughput (written plus read bytes over the time both
halves took, median of the rounds) and the ratio tool / dd (bs=32k).

    bench/linuxio/run_linux_io_bench.py --bench build/bin/copycompare_io_bench [--mib 128] [--rounds 3]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from qemucheck.image import build_initramfs, find_kernel  # noqa: E402
from qemucheck.report import Failed  # noqa: E402

INIT = r"""#!/bin/sh
export PATH=/bin:/sbin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules.order); do insmod /lib/modules/$m 2>/dev/null; done
while [ ! -e /dev/nvme0n1 ]; do sleep 0.1; done
for r in $(seq %(rounds)d); do
  /mp/copycompare_io_bench BENCHDRIVE %(mib)d
  for bs in 32k 1M; do
    n=$(( %(mib)d * 1024 / ${bs%%[kM]} )); [ $bs = 1M ] && n=%(mib)d
    echo "DD $bs write $(/usr/sbin/dd if=/dev/zero of=/dev/nvme0n1 bs=$bs count=$n oflag=direct 2>&1 | tail -1)"
    echo "DD $bs read $(/usr/sbin/dd if=/dev/nvme0n1 of=/dev/null bs=$bs count=$n iflag=direct 2>&1 | tail -1)"
  done
done
echo BENCH-END
poweroff -f
"""


def seconds(line):
    m = re.search(r"copied, ([0-9.]+) s", line)
    if not m:
        raise Failed("dd printed no time: " + line)
    return float(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="copycompare_io_bench")
    ap.add_argument("--mib", type=int, default=128)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    version, kernel = find_kernel()
    workdir = tempfile.mkdtemp(prefix="mp_iobench_")
    try:
        image = os.path.join(workdir, "drive.img")
        with open(image, "wb") as f:
            f.truncate((args.mib + 16) << 20)
        init = INIT % {"rounds": args.rounds, "mib": args.mib}
        initramfs = build_initramfs({"/mp/copycompare_io_bench": args.bench}, version, init, workdir,
                                    tools=["dd"])
        cmd = [shutil.which("qemu-system-x86_64"), "-M", "q35", "-m", "512", "-smp", "1", "-accel", "tcg",
               "-nographic", "-no-reboot", "-nodefaults", "-serial", "stdio", "-kernel", kernel, "-initrd",
               initramfs, "-append", "console=ttyS0 panic=-1 loglevel=3 rdinit=/init",
               "-drive", "if=none,id=d,format=raw,file=" + image, "-device", "nvme,drive=d,serial=BENCHDRIVE"]
        out = subprocess.run(cmd, capture_output=True, timeout=1800).stdout.decode(errors="replace")
        if "BENCH-END" not in out:
            raise Failed("the guest did not finish:\n" + out)
        if os.environ.get("MP_BENCH_RAW"):
            print(out)
        moved = 2 * args.mib
        tool = [moved / (float(w) + float(r)) for w, r in re.findall(r"TOOL write=([0-9.]+) read=([0-9.]+)", out)]
        dd = {}
        for bs in ["32k", "1M"]:
            writes = [seconds(l) for l in re.findall(r"^DD %s write (.*)$" % bs, out, re.M)]
            reads = [seconds(l) for l in re.findall(r"^DD %s read (.*)$" % bs, out, re.M)]
            dd[bs] = [moved / (w + r) for w, r in zip(writes, reads)]
        if len(tool) != args.rounds or any(len(v) != args.rounds for v in dd.values()):
            raise Failed("a round did not finish:\n" + out)
        t, d32, d1m = statistics.median(tool), statistics.median(dd["32k"]), statistics.median(dd["1M"])
        print("copy-compare through the tool: %.1f MiB/s" % t)
        print("dd, O_DIRECT, bs=32k:           %.1f MiB/s" % d32)
        print("dd, O_DIRECT, bs=1M:            %.1f MiB/s" % d1m)
        print("ratio tool / dd (bs=32k): %.2f   (goal >= 0.9)" % (t / d32))
        print("ratio tool / dd (bs=1M):  %.2f" % (t / d1m))
    except Failed as e:
        print("FAIL: " + str(e))
        sys.exit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
