"""The guest's kernel and its initramfs: busybox, the tool, the NVMe/TCP target,
nvme-cli and the format tools with their shared libraries, the kernel modules,
and a station folder."""

import lzma
import os
import re
import shutil
import stat
import subprocess

from .report import skip

# Loaded in this order, each after what it depends on.
MODULES = ["nvme", "nvme-tcp", "xhci-pci", "usb-storage", "sd_mod", "sg", "minix"]
OPTIONAL_FIRST = ["crct10dif_generic", "crc64_rocksoft_generic"]
APPLETS = ["sh", "mount", "umount", "insmod", "cat", "ls", "wc", "sleep", "mkdir", "basename", "poweroff", "sync",
           "echo", "ifconfig", "grep", "base64", "rm", "dmesg", "tail", "head", "readlink", "test", "[", "tr",
           "printf", "dd", "cp", "kill", "seq", "date", "sed", "timeout"]
SYSTEM_TOOLS = ["nvme", "sfdisk", "mkfs.vfat", "mkfs.exfat", "mkfs.ntfs", "blkid"]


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

    def tree(self, dest, folder):
        for root, _, files in os.walk(folder):
            for f in sorted(files):
                path = os.path.join(root, f)
                with open(path, "rb") as h:
                    self.file(os.path.join(dest, os.path.relpath(path, folder)), h.read(), 0o644)

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def shared_libraries(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return [m.group(1) for m in (re.search(r"(/\S+) \(0x", line) for line in out.splitlines())
            if m and os.path.exists(m.group(1))]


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
        if name.startswith("vmlinuz-") and os.path.isdir("/lib/modules/" + name[len("vmlinuz-"):]):
            candidates.append(name[len("vmlinuz-"):])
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
        with open(os.path.join(base, path), "rb") as f:
            body = f.read()
        if path.endswith(".xz"):
            body = lzma.decompress(body)
        elif not path.endswith(".ko"):
            skip("module " + path + " is compressed in a form this check does not unpack")
        files.append((re.sub(r"\.ko.*$", ".ko", os.path.basename(path)), body))
    return files


def system_tool(name):
    for folder in ["/usr/sbin", "/sbin", "/usr/bin", "/bin"]:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    skip(name + " is missing (scripts/install-deps.sh installs nvme-cli, fdisk, dosfstools, exfatprogs, "
         "ntfs-3g)")


def build_initramfs(binaries, version, init_text, workdir, station=None, tools=SYSTEM_TOOLS):
    """binaries: guest path -> host path of our own programs; tools: the
    system's programs, copied to /usr/sbin; station: copied to /kv."""
    cpio = Cpio()
    for d in ["proc", "sys", "dev", "mp", "lib/modules", "tmp", "station", "etc"]:
        cpio.directory(d)
    busybox = shutil.which("busybox") or "/bin/busybox"
    if not os.path.exists(busybox):
        skip("busybox is missing (scripts/install-deps.sh installs busybox-static)")
    programs = dict(binaries)
    programs["/bin/busybox"] = busybox
    for tool in tools:
        programs["/usr/sbin/" + tool] = system_tool(tool)
    libs = set()
    for dest, src in programs.items():
        with open(stripped(src, workdir), "rb") as f:
            cpio.file(dest, f.read())
        libs.update(shared_libraries(src))
    for lib in sorted(libs):
        with open(lib, "rb") as f:
            cpio.file(lib, f.read())
    for applet in APPLETS:
        cpio.symlink("/bin/" + applet, "busybox")
    names = []
    for name, body in module_files(version):
        cpio.file("/lib/modules/" + name, body, 0o644)
        names.append(name)
    cpio.file("/modules.order", ("\n".join(names) + "\n").encode(), 0o644)
    if station:
        cpio.tree("/kv", station)
    cpio.file("/init", init_text.encode())
    path = os.path.join(workdir, "initramfs.cpio")
    with open(path, "wb") as f:
        f.write(cpio.finish())
    return path
