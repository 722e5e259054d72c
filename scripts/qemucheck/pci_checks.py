"""Checks of the guest's PCIe and USB part: QEMU's own NVMe drives (not
KV5190DL: no port), the station's disk, the USB stick, block I/O, nvme-cli's
view of the same drives, and the ports' power."""

import json
import re

from .report import fail, json_lines, json_of, need_section, section, tagged

PORT_SERIALS = ["QEMUPORT1", "QEMUPORT2"]
SYSTEM_SERIAL = "QEMUSYS"
USB_SERIAL = "USBSTICK1"
RW_LBA = 4096
MARK = b"MPTOOL-RW16-QEMUPORT1"


def check_discovery(console):
    if "STATION DISK" not in console:
        fail("the guest could not mount the station disk")
    if SYSTEM_SERIAL in (section(console, "scan") or "") + (section(console, "identify") or ""):
        fail("the station's own disk (serial %s) was shown to the tool" % SYSTEM_SERIAL)
    scan = json_of(console, "scan")
    if scan.get("messages"):
        fail("the scan reported messages as root: %s" % scan["messages"])
    # QEMU's controller is no KV5190DL: as any unknown controller, it takes no port.
    present = [p["port"] for p in scan["ports"] if p["present"]]
    if present or scan.get("deviceCount"):
        fail("QEMU's drives were bound to ports %s" % present)
    # The port views work on a bound drive only: port 1 stays empty.
    views = section(console, "port-view") or ""
    if views.count("has no usable drive") != 2 or views.count("exit 1") != 2:
        fail("identify-ctrl / smart --port 1 did not refuse the empty port")
    for name in ["identify", "identify-inbox"]:
        ident = json_of(console, name)
        serials = sorted(d.get("serial", "") for d in ident.get("drives", []))
        if serials != PORT_SERIALS:
            fail("%s found serials %s, expected %s" % (name, serials, PORT_SERIALS))
        for d in ident["drives"]:
            if d.get("model") != "QEMU NVMe Ctrl" or d.get("pciVendor") != "1B36":
                fail("%s: model %r, PCI vendor %r" % (name, d.get("model"), d.get("pciVendor")))
            if d.get("vendorCommand") != "invalid opcode":
                fail("%s: a vendor command on QEMU's controller answered %r, not 'invalid opcode'" %
                     (name, d.get("vendorCommand")))
            if not d.get("location", "").startswith("PCI bus "):
                fail("%s: %s shows the location %r" % (name, d.get("serial"), d.get("location")))


def check_block_io(console, images):
    text = section(console, "check") or ""
    # The stick behind the hub: its port on the hub, the hub's device number, and INQUIRY through SG_IO.
    usb = re.search(r"^USBDISK \S+ vid=46F4 pid=0001 port=3 hub=(\d+) inquiry=QEMU\|QEMU HARDDISK$", text, re.M)
    if not usb or int(usb.group(1)) < 2:
        fail("the USB stick on port 3 of the hub was not found with its INQUIRY data")
    if not re.search(r"^USBTREE vid=46F4 pid=0001 port=3 hub=0 ports=8$", text, re.M):
        fail("the USB tree walk did not find the stick on port 3 of the 8-port hub")
    if "NVMEIO OK" not in text:
        fail("an NVMe Read through the miniport path did not give back the written blocks")
    if "RW16 OK" not in text or "beyondEndRefused=1" not in text:
        fail("the READ/WRITE 16 check did not pass")
    with open(images["port1"], "rb") as f:
        f.seek(RW_LBA * 512)
        if not f.read(512).startswith(MARK):
            fail("the written blocks are not on the drive's image at LBA %d" % RW_LBA)


def nvme_cli(text):
    """nvme-cli's JSON per serial number: {serial: {"id-ctrl": ..., "id-ns": ..., "smart-log": ...}}."""
    out = {}
    for tag in ["id-ctrl", "id-ns", "smart-log"]:
        for line in tagged(text, tag):
            serial, _, body = line.partition(" ")
            try:
                out.setdefault(serial, {})[tag] = json.loads(body) if body.strip() else {}
            except ValueError:
                fail("nvme %s printed bad JSON for %s: %r" % (tag, serial, body[:200]))
    return out


def hex_eui(value):
    """nvme-cli's EUI-64: a number or a hex text, as 16 upper-case hex digits."""
    if isinstance(value, int):
        return "%016X" % value
    return str(value).replace("-", "").replace(":", "").upper().rjust(16, "0")


def agree(what, ours, theirs):
    if ours != theirs:
        fail("%s: the tool says %r, nvme-cli %r" % (what, ours, theirs))


# mpcli drives --smart field -> nvme-cli smart-log field.
SMART_FIELDS = [("criticalWarning", "critical_warning"), ("temperatureKelvin", "temperature"),
                ("availableSpare", "avail_spare"), ("percentUsed", "percent_used"),
                ("dataUnitsRead", "data_units_read"), ("dataUnitsWritten", "data_units_written"),
                ("hostReadCommands", "host_read_commands"), ("hostWriteCommands", "host_write_commands"),
                ("controllerBusyTime", "controller_busy_time"), ("powerCycles", "power_cycles"),
                ("powerOnHours", "power_on_hours"), ("unsafeShutdowns", "unsafe_shutdowns"),
                ("mediaErrors", "media_errors"), ("errorLogEntries", "num_err_log_entries")]


def check_nvme_cli(console):
    """QEMU's drives as mpcli drives shows them and as nvme-cli does: field for field."""
    text = need_section(console, "nvme-cli")
    cli = nvme_cli(text)
    lists = json_lines(text, "nvme-cli")
    if len(lists) != 2:
        fail("mpcli drives did not list the drives before nvme-cli read them")
    ident = {d["serial"]: d for d in lists[0]["drives"]}
    smart = {d["serial"]: d for d in lists[1]["drives"]}
    for serial in PORT_SERIALS:
        theirs = cli.get(serial)
        if not theirs or not all(theirs.get(t) for t in ["id-ctrl", "id-ns", "smart-log"]):
            fail("nvme-cli did not read %s" % serial)
        ctrl, ns, log = theirs["id-ctrl"], theirs["id-ns"], theirs["smart-log"]
        agree(serial + " serial", ident[serial]["serial"], ctrl["sn"].strip())
        agree(serial + " model", ident[serial]["model"], ctrl["mn"].strip())
        agree(serial + " firmware", ident[serial]["firmware"], ctrl["fr"].strip())
        agree(serial + " capacity", ident[serial]["capacityBlocks"], ns["nsze"])
        agree(serial + " EUI-64", ident[serial]["eui64"], hex_eui(ns["eui64"]))
        for ours, name in SMART_FIELDS:
            # nvme-cli writes the 128-bit counters as text.
            agree("%s %s" % (serial, name), smart[serial][ours], int(log[name]))


def check_power(console):
    off = need_section(console, "power-off")
    on = need_section(console, "power-on")
    if "exit 0" not in off or "exit 0" not in on:
        fail("mpcli power off / on did not end well:\n" + off + on)
    gone = json_lines(off, "power-off")
    back = json_lines(on, "power-on")
    if not gone or not back:
        fail("no drive list after power off / on")
    left = sorted(d["serial"] for d in gone[0]["drives"])
    if left:
        fail("after Power OFF the tool still finds %s" % left)
    before = sorted((d["serial"], d["location"], d["capacityBlocks"]) for d in json_of(console, "identify")["drives"])
    again = sorted((d["serial"], d["location"], d["capacityBlocks"]) for d in back[0]["drives"])
    if again != before:
        fail("after Power ON the tool finds %s, before Power OFF it found %s" % (again, before))
