#!/usr/bin/env python3
"""Checks the `linux` platform against real kernel drivers in a QEMU guest.

Boots the host's Debian kernel (TCG, no KVM needed) with a busybox initramfs
that carries mpcli, the guest check program, nvme_tcp_target, nvme-cli and
the format tools with their shared libraries. The guest has two NVMe drives
of QEMU's own (one of them in a hotplug slot), a third NVMe drive with a
mounted file system standing for the station's own disk, and a USB stick
behind a USB hub. In the guest:

1. QEMU's drives: discovery on both NVMe paths, the port views, block I/O,
   the USB stick, nvme-cli's view of the same drives field for field, and
   Power OFF / Power ON without a tester (PCI removal, slot power, rescan).
2. The emulated KV5190DL drives of a mkstation station (one in ROM, one in
   ISP) served by nvme_tcp_target on the guest's loopback and connected
   through the kernel's NVMe/TCP host: scan, nvme-cli, the port views,
   production runs (with the format afterwards), the SN change and the RDT
   read. The same sequence runs on the simulated station on this machine
   meanwhile; the serials, results, run log lines and MPInfo written must
   agree.

Exit codes: 0 passed, 1 failed, 77 skipped (with the reason printed) when the
machine lacks what the check needs (QEMU, a readable kernel, its modules).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qemucheck import pci_checks, station, tcp_checks  # noqa: E402
from qemucheck.image import build_initramfs, find_kernel  # noqa: E402
from qemucheck.report import Failed, skip  # noqa: E402


def make_images(workdir):
    images = {}
    for name, mib in [("port1", 64), ("port2", 64), ("sys", 32), ("usb", 16)]:
        path = os.path.join(workdir, name + ".img")
        with open(path, "wb") as f:
            f.truncate(mib << 20)
        images[name] = path
    mkfs = shutil.which("mkfs.minix") or ("/sbin/mkfs.minix" if os.path.exists("/sbin/mkfs.minix") else None)
    if not mkfs:
        skip("mkfs.minix (util-linux) is missing: it makes the station disk's file system")
    subprocess.run([mkfs, images["sys"]], check=True, capture_output=True)
    return images


def init_script():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "qemucheck", "guest-init.sh")) as f:
        text = f.read()
    sn = station.SN_SETTING.replace("\r", "\\r").replace("\n", "\\n")
    return (text.replace("@RW_LBA@", str(pci_checks.RW_LBA)).replace("@NQN_PREFIX@", station.NQN_PREFIX)
            .replace("@SN_SETTING@", sn))


def run_guest(kernel, initramfs, images, timeout):
    qemu = shutil.which("qemu-system-x86_64")
    cmd = [qemu, "-M", "q35", "-m", "768", "-smp", "1", "-accel", "tcg", "-nographic", "-no-reboot",
           "-nodefaults", "-serial", "stdio",
           "-kernel", kernel, "-initrd", initramfs,
           "-append", "console=ttyS0 panic=-1 loglevel=3 rdinit=/init",
           "-drive", "if=none,id=p1,format=raw,file=" + images["port1"],
           "-device", "nvme,drive=p1,serial=QEMUPORT1",
           # The second port drive sits behind a PCIe root port. Its slot offers
           # no hotplug power: QEMU takes a slot's power-off for the drive's
           # removal from the machine, so no power-on could bring it back.
           "-device", "pcie-root-port,id=rp1,chassis=1,slot=1,hotplug=off",
           "-drive", "if=none,id=p2,format=raw,file=" + images["port2"],
           "-device", "nvme,drive=p2,serial=QEMUPORT2,bus=rp1",
           "-drive", "if=none,id=sys,format=raw,file=" + images["sys"],
           "-device", "nvme,drive=sys,serial=" + pci_checks.SYSTEM_SERIAL,
           "-device", "qemu-xhci,id=xhci",
           "-device", "usb-hub,bus=xhci.0,port=1",
           "-drive", "if=none,id=stick,format=raw,file=" + images["usb"],
           "-device", "usb-storage,bus=xhci.0,port=1.3,drive=stick,serial=" + pci_checks.USB_SERIAL]
    started = time.monotonic()
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise Failed("the guest did not finish within %d s\n%s" % (timeout, (e.stdout or b"").decode(
            errors="replace")))
    console = r.stdout.decode(errors="replace").replace("\r", "")
    if r.returncode != 0:
        raise Failed("qemu ended with %d: %s\n%s" % (r.returncode, r.stderr.decode(errors="replace"), console))
    print("guest ran %.1f s" % (time.monotonic() - started))
    return console


def check(console, images, reference):
    pci_checks.check_discovery(console)
    pci_checks.check_block_io(console, images)
    pci_checks.check_nvme_cli(console)
    pci_checks.check_power(console)
    tcp_checks.check_tcp_scan(console)
    cli = tcp_checks.check_tcp_nvme_cli(console)
    tcp_checks.check_port_views(console, cli)
    tcp_checks.check_format(console)
    if reference.error:
        raise Failed("the simulated station's reference run failed: " + reference.error)
    tcp_checks.check_against_reference(console, reference)
    print("PASS: QEMU's drives on both NVMe paths agree with nvme-cli, the station disk is hidden, the USB "
          "stick is found behind its hub, READ/WRITE 16 reached the image, Power OFF/ON took the drives off "
          "the bus and back; through the kernel's NVMe/TCP host the emulated drives were scanned, read by "
          "nvme-cli, produced from ROM and ISP, formatted, given a new serial number and read for RDT, "
          "as on the simulated station")


def replay(args, images, folder, workdir):
    """Checks a saved console against a reference run on the station kept beside it."""
    with open(args.replay, errors="replace") as f:
        console = f.read()
    shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(args.replay)), "station"), folder)
    reference = station.Reference(args.mpcli, folder, workdir)
    reference.run()
    with open(images["port1"], "r+b") as f:
        f.seek(pci_checks.RW_LBA * 512)
        f.write(pci_checks.MARK)
    check(console, images, reference)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpcli", required=True)
    ap.add_argument("--guest-check", required=True)
    ap.add_argument("--target", required=True, help="nvme_tcp_target")
    ap.add_argument("--mkstation", required=True)
    ap.add_argument("--timeout", type=int, default=270)
    ap.add_argument("--keep", action="store_true", help="keep the work folder and print its path")
    ap.add_argument("--show", action="store_true", help="print the guest's console")
    ap.add_argument("--replay", help="check a guest console saved before (with the station of a --keep run) "
                    "instead of booting the guest")
    args = ap.parse_args()
    if not shutil.which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 is missing (scripts/install-deps.sh installs qemu-system-x86)")
    version, kernel = find_kernel()
    workdir = tempfile.mkdtemp(prefix="mp_qemu_")
    console = None
    try:
        images = make_images(workdir)
        folder = os.path.join(workdir, "station")
        if args.replay:
            return replay(args, images, folder, workdir)
        station.make_station(args.mkstation, folder)
        reference = station.Reference(args.mpcli, folder, workdir)
        binaries = {"/mp/mpcli": args.mpcli, "/mp/linux_guest_check": args.guest_check,
                    "/mp/nvme_tcp_target": args.target}
        initramfs = build_initramfs(binaries, version, init_script(), workdir, station=folder)
        # The reference runs on this machine while the guest boots.
        sim = threading.Thread(target=reference.run)
        sim.start()
        console = run_guest(kernel, initramfs, images, args.timeout)
        sim.join()
        if args.show:
            print(console)
        check(console, images, reference)
    except Failed as e:
        if console is not None and not args.show:
            print("----- guest console -----\n" + console + "\n-------------------------")
        print("FAIL: " + str(e))
        sys.exit(1)
    finally:
        if args.keep:
            print("work folder: " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
