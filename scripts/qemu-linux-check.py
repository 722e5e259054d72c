#!/usr/bin/env python3
"""Checks the `linux` platform against real kernel drivers in a QEMU guest.

Boots the host's Debian kernel (TCG, no KVM needed) with a busybox initramfs
that carries mpcli, the guest check program and their shared libraries. The
guest has two NVMe drives that may be ports, a third NVMe drive with a
mounted file system standing for the station's own disk, and a USB stick
behind a USB hub. It runs `mpcli scan --json`, `mpcli drives` (Identify
Controller and SMART of every drive found), the port views `mpcli
identify-ctrl` / `smart --port 1` and the guest check there with
MPTOOL_PLATFORM=linux; this
script reads the serial console and the drives' images from outside.

Exit codes: 0 passed, 1 failed, 77 skipped (with the reason printed) when the
machine lacks what the check needs (QEMU, a readable kernel, its modules).
"""

import argparse
import json
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
PORT_SERIALS = ["QEMUPORT1", "QEMUPORT2"]
SYSTEM_SERIAL = "QEMUSYS"
USB_SERIAL = "USBSTICK1"
RW_LBA = 4096
MARK = b"MPTOOL-RW16-QEMUPORT1"
MODULES = ["nvme", "xhci-pci", "usb-storage", "sd_mod", "sg", "minix"]
OPTIONAL_FIRST = ["crct10dif_generic", "crc64_rocksoft_generic"]


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def fail(reason, console=None):
    if console is not None:
        print("----- guest console -----")
        print(console)
        print("-------------------------")
    print("FAIL: " + reason)
    sys.exit(1)


class Cpio:
    """A newc archive built in memory."""

    def __init__(self):
        self.data = bytearray()
        self.ino = 1
        self.dirs = set()

    def _entry(self, name, mode, body=b""):
        header = "070701" + "".join(
            "%08X" % v for v in (self.ino, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0))
        self.ino += 1
        self.data += header.encode() + name.encode() + b"\0"
        self.data += b"\0" * ((4 - len(self.data) % 4) % 4)
        self.data += body
        self.data += b"\0" * ((4 - len(self.data) % 4) % 4)

    def directory(self, name):
        name = name.strip("/")
        if not name or name in self.dirs:
            return
        self.directory(os.path.dirname(name))
        self.dirs.add(name)
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, mode=0o755):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFREG | mode, body)

    def symlink(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def shared_libraries(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m and os.path.exists(m.group(1)):
            libs.append(m.group(1))
    return libs


def stripped(path, workdir):
    """The binary without its debug sections (smaller initramfs, faster boot)."""
    out = os.path.join(workdir, os.path.basename(path) + ".stripped")
    objcopy = shutil.which("objcopy")
    if objcopy and subprocess.run([objcopy, "--strip-debug", path, out]).returncode == 0:
        return out
    return path


def find_kernel():
    candidates = []
    for name in os.listdir("/boot") if os.path.isdir("/boot") else []:
        if name.startswith("vmlinuz-"):
            version = name[len("vmlinuz-"):]
            if os.path.isdir("/lib/modules/" + version):
                candidates.append(version)
    if not candidates:
        skip("no kernel image with its modules in /boot and /lib/modules (scripts/install-deps.sh installs "
             "linux-image-amd64)")
    version = sorted(candidates)[-1]
    kernel = "/boot/vmlinuz-" + version
    if not os.access(kernel, os.R_OK):
        skip(kernel + " is not readable by this user (Debian keeps it for root)")
    return version, kernel


def module_files(version):
    base = "/lib/modules/" + version
    deps = {}
    with open(os.path.join(base, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
    by_name = {}
    for path in deps:
        name = re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", os.path.basename(path))
        by_name[name] = path
        by_name[name.replace("-", "_")] = path
    order = []

    def add(path):
        if path in order:
            return
        for d in deps.get(path, []):
            add(d)
        order.append(path)

    for name in OPTIONAL_FIRST:
        if name in by_name:
            add(by_name[name])
    for name in MODULES:
        if name not in by_name and name.replace("-", "_") not in by_name:
            skip("the kernel has no module " + name)
        add(by_name.get(name) or by_name[name.replace("-", "_")])
    files = []
    for path in order:
        full = os.path.join(base, path)
        with open(full, "rb") as f:
            body = f.read()
        if path.endswith(".xz"):
            body = lzma.decompress(body)
        elif not path.endswith(".ko"):
            skip("module " + path + " is compressed in a form this check does not unpack")
        files.append((re.sub(r"\.ko.*$", ".ko", os.path.basename(path)), body))
    return files


INIT = r"""#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules.order); do insmod /lib/modules/$m 2>/dev/null; done
i=0
while [ $i -lt 100 ]; do
  n=$(ls /sys/class/nvme 2>/dev/null | wc -l)
  if [ "$n" -ge 3 ] && ls /dev/nvme*n1 >/dev/null 2>&1 && [ -e /dev/sda ] && [ $(ls /dev/nvme*n1 | wc -l) -ge 3 ]; then break; fi
  sleep 0.1
  i=$((i+1))
done
# The station's own disk: the 32 MiB drive, mounted.
for b in /sys/block/nvme*; do
  if [ "$(cat $b/size)" = "65536" ]; then mkdir -p /station; mount -t minix /dev/$(basename $b) /station && echo "STATION DISK $(basename $b) MOUNTED"; fi
done
export MPTOOL_HOME=/mp MPTOOL_PLATFORM=linux
echo "=== scan"
/mp/mpcli scan --json
echo "=== identify"
/mp/mpcli drives --json
echo "=== identify-inbox"
/mp/mpcli drives --json --inbox
echo "=== smart"
/mp/mpcli drives --smart --json
echo "=== port-view"
/mp/mpcli identify-ctrl --port 1 --json 2>&1; echo "exit $?"
/mp/mpcli smart --port 1 --json 2>&1; echo "exit $?"
echo "=== check"
/mp/linux_guest_check QEMUPORT1 %(lba)d
echo "=== end"
sync
poweroff -f
"""


def build_initramfs(args, version, workdir):
    cpio = Cpio()
    for d in ["proc", "sys", "dev", "mp", "lib/modules", "tmp", "station"]:
        cpio.directory(d)
    busybox = shutil.which("busybox") or "/bin/busybox"
    if not os.path.exists(busybox):
        skip("busybox is missing (scripts/install-deps.sh installs busybox-static)")
    binaries = {"/bin/busybox": busybox, "/mp/mpcli": args.mpcli, "/mp/linux_guest_check": args.guest_check}
    libs = set()
    for dest, src in binaries.items():
        with open(stripped(src, workdir), "rb") as f:
            cpio.file(dest, f.read())
        libs.update(shared_libraries(src))
    for lib in sorted(libs):
        with open(lib, "rb") as f:
            cpio.file(lib, f.read())
        real = os.path.realpath(lib)
        if real != lib and real.startswith("/lib"):
            pass
    # The loader path the binaries name, through the merged /lib64.
    for applet in ["sh", "mount", "insmod", "cat", "ls", "wc", "sleep", "mkdir", "basename", "poweroff", "sync",
                   "echo"]:
        cpio.symlink("/bin/" + applet, "busybox")
    names = []
    for name, body in module_files(version):
        cpio.file("/lib/modules/" + name, body, 0o644)
        names.append(name)
    cpio.file("/modules.order", ("\n".join(names) + "\n").encode(), 0o644)
    cpio.file("/init", (INIT % {"lba": RW_LBA}).encode())
    path = os.path.join(workdir, "initramfs.cpio")
    with open(path, "wb") as f:
        f.write(cpio.finish())
    return path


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


def run_guest(kernel, initramfs, images, timeout):
    qemu = shutil.which("qemu-system-x86_64")
    cmd = [qemu, "-M", "q35", "-m", "512", "-smp", "1", "-accel", "tcg", "-nographic", "-no-reboot",
           "-nodefaults", "-serial", "stdio",
           "-kernel", kernel, "-initrd", initramfs,
           "-append", "console=ttyS0 panic=-1 loglevel=3 rdinit=/init",
           "-drive", "if=none,id=p1,format=raw,file=" + images["port1"],
           "-device", "nvme,drive=p1,serial=QEMUPORT1",
           "-drive", "if=none,id=p2,format=raw,file=" + images["port2"],
           "-device", "nvme,drive=p2,serial=QEMUPORT2",
           "-drive", "if=none,id=sys,format=raw,file=" + images["sys"],
           "-device", "nvme,drive=sys,serial=" + SYSTEM_SERIAL,
           "-device", "qemu-xhci,id=xhci",
           "-device", "usb-hub,bus=xhci.0,port=1",
           "-drive", "if=none,id=stick,format=raw,file=" + images["usb"],
           "-device", "usb-storage,bus=xhci.0,port=1.3,drive=stick,serial=" + USB_SERIAL]
    started = time.monotonic()
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace")
        fail("the guest did not finish within %d s" % timeout, out)
    console = r.stdout.decode(errors="replace").replace("\r", "")
    if r.returncode != 0:
        fail("qemu ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")), console)
    print("guest ran %.1f s" % (time.monotonic() - started))
    return console


def section(console, name):
    m = re.search(r"^=== %s\n(.*?)^=== " % re.escape(name), console, re.S | re.M)
    return m.group(1) if m else None


def json_of(console, name):
    text = section(console, name)
    if text is None:
        fail("no '%s' section in the guest's output" % name, console)
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                return json.loads(line)
            except ValueError as e:
                fail("'%s' printed bad JSON: %s" % (name, e), console)
    fail("'%s' printed no JSON" % name, console)


def check(console, images):
    if "STATION DISK" not in console:
        fail("the guest could not mount the station disk", console)
    if SYSTEM_SERIAL in console.split("=== scan", 1)[-1]:
        fail("the station's own disk (serial %s) was shown to the tool" % SYSTEM_SERIAL, console)

    scan = json_of(console, "scan")
    if scan.get("messages"):
        fail("the scan reported messages as root: %s" % scan["messages"], console)
    # QEMU's controller is no KV5190DL: as any unknown controller, it takes no port.
    present = [p["port"] for p in scan["ports"] if p["present"]]
    if present or scan.get("deviceCount"):
        fail("QEMU's drives were bound to ports %s" % present, console)

    # The port views work on a bound drive only: port 1 stays empty.
    views = section(console, "port-view") or ""
    if views.count("has no usable drive") != 2 or views.count("exit 1") != 2:
        fail("identify-ctrl / smart --port 1 did not refuse the empty port", console)

    for name in ["identify", "identify-inbox"]:
        ident = json_of(console, name)
        serials = sorted(d.get("serial", "") for d in ident.get("drives", []))
        if serials != PORT_SERIALS:
            fail("%s found serials %s, expected %s" % (name, serials, PORT_SERIALS), console)
        for d in ident["drives"]:
            if d.get("model") != "QEMU NVMe Ctrl" or d.get("pciVendor") != "1B36":
                fail("%s: model %r, PCI vendor %r" % (name, d.get("model"), d.get("pciVendor")), console)
            if d.get("vendorCommand") != "invalid opcode":
                fail("%s: a vendor command on QEMU's controller answered %r, not 'invalid opcode'" %
                     (name, d.get("vendorCommand")), console)

    smart = json_of(console, "smart")
    if sorted(d.get("serial", "") for d in smart.get("drives", [])) != PORT_SERIALS:
        fail("smart did not read both port drives", console)
    for d in smart["drives"]:
        if not (200 <= d.get("temperatureKelvin", 0) <= 400):
            fail("smart temperature %r is no temperature" % d.get("temperatureKelvin"), console)

    text = section(console, "check") or ""
    # The stick behind the hub: its port on the hub, the hub's device number, and INQUIRY through SG_IO.
    usb = re.search(r"^USBDISK \S+ vid=46F4 pid=0001 port=3 hub=(\d+) inquiry=QEMU\|QEMU HARDDISK$", text, re.M)
    if not usb or int(usb.group(1)) < 2:
        fail("the USB stick on port 3 of the hub was not found with its INQUIRY data", console)
    if not re.search(r"^USBTREE vid=46F4 pid=0001 port=3 hub=0 ports=8$", text, re.M):
        fail("the USB tree walk did not find the stick on port 3 of the 8-port hub", console)

    if "NVMEIO OK" not in text:
        fail("an NVMe Read through the miniport path did not give back the written blocks", console)
    if "RW16 OK" not in text or "beyondEndRefused=1" not in text:
        fail("the READ/WRITE 16 check did not pass", console)
    with open(images["port1"], "rb") as f:
        f.seek(RW_LBA * 512)
        block = f.read(512)
    if not block.startswith(MARK):
        fail("the written blocks are not on the drive's image at LBA %d" % RW_LBA, console)
    print("PASS: both port drives identified on both NVMe paths, station disk hidden, "
          "USB stick found behind its hub, READ/WRITE 16 on the namespace reached the image")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mpcli", required=True)
    ap.add_argument("--guest-check", required=True)
    ap.add_argument("--timeout", type=int, default=180)
    ap.add_argument("--keep", action="store_true", help="keep the work folder and print its path")
    ap.add_argument("--show", action="store_true", help="print the guest's console")
    args = ap.parse_args()
    if not shutil.which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 is missing (scripts/install-deps.sh installs qemu-system-x86)")
    version, kernel = find_kernel()
    workdir = tempfile.mkdtemp(prefix="mp_qemu_")
    try:
        images = make_images(workdir)
        initramfs = build_initramfs(args, version, workdir)
        console = run_guest(kernel, initramfs, images, args.timeout)
        if args.show:
            print(console)
        check(console, images)
    finally:
        if args.keep:
            print("work folder: " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
