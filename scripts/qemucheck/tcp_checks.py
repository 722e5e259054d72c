"""Checks of the NVMe/TCP part: the emulated drives served by nvme_tcp_target
and reached through the guest kernel's NVMe/TCP host, held against nvme-cli
and against the same sequence on the simulated station."""

import re

from .pci_checks import agree, hex_eui, nvme_cli
from .report import fail, json_lines, json_of, need_section, tagged
from .station import NEW_SERIAL, guest_files

ROM_SERIAL = ""  # a drive in ROM reports no serial number
ISP_SERIAL = "SIM00000000000000002"


def check_tcp_scan(console):
    text = need_section(console, "tcp-scan")
    tcp = [line.split(" ", 3) for line in tagged(text, "ctrl") if " tcp " in " " + line + " "]
    if len(tcp) != 2:
        fail("the kernel did not connect both emulated drives over NVMe/TCP:\n" + text)
    scan, drives = json_lines(text, "tcp-scan")[:2]
    ports = {p["port"]: p for p in scan["ports"] if p["present"]}
    if sorted(ports) != [1, 2] or ports[1]["mode"] != "ROM" or ports[2]["mode"] != "ISP":
        fail("the scan through the kernel did not show the ROM drive on port 1 and the ISP drive on port 2:\n" +
             text)
    for d in (d for d in drives["drives"] if d.get("model", "").startswith("KV5190DL")):
        if not re.match(r"traddr=127\.0\.0\.1,trsvcid=4420", d.get("location", "")):
            fail("%s shows %r where its transport address belongs" % (d.get("device"), d.get("location")))


def check_tcp_nvme_cli(console):
    text = need_section(console, "tcp-nvme-cli")
    cli = nvme_cli(text).get(ISP_SERIAL)
    if not cli or cli["id-ctrl"].get("subnqn", "").strip() != "nqn.2024-01.io.mptool.sim:drive1":
        fail("nvme-cli did not read the ISP drive's Identify Controller over NVMe/TCP")
    if "smart-log" not in cli or "temperature" not in cli["smart-log"]:
        fail("nvme-cli did not read the ISP drive's SMART log over NVMe/TCP")
    # The vendor read of the flash id (C2h/40h) through nvme-cli's pass-through.
    reads = text.split("@vendor-read ")[1:]
    if len(reads) != 2 or not all("98 3c 98 b3 76 72 08 04" in r.lower() for r in reads):
        fail("nvme admin-passthru's vendor read did not give the flash id:\n" + text)
    return cli


def view_rows(view):
    return {row["item"]: row["description"] for row in view.get("rows", [])}


def check_port_views(console, cli):
    """mpcli's port views of the ISP drive and nvme-cli: the same fields."""
    text = need_section(console, "tcp-views")
    views = json_lines(text, "tcp-views")
    if len(views) != 3 or text.count("exit 0") != 3:
        fail("the port views of port 2 did not all answer:\n" + text)
    ctrl, ns, smart = (bytes.fromhex(v["raw"]) for v in views)
    agree("identify-ctrl serial", ctrl[4:24].decode().strip(), cli["id-ctrl"]["sn"].strip())
    agree("identify-ctrl model", ctrl[24:64].decode().strip(), cli["id-ctrl"]["mn"].strip())
    agree("identify-ctrl firmware", ctrl[64:72].decode().strip(), cli["id-ctrl"]["fr"].strip())
    agree("identify-ns capacity", int.from_bytes(ns[0:8], "little"), cli["id-ns"]["nsze"])
    agree("identify-ns EUI-64", ns[120:128].hex().upper(), hex_eui(cli["id-ns"]["eui64"]))
    agree("smart temperature", int.from_bytes(smart[1:3], "little"), cli["smart-log"]["temperature"])
    agree("smart power cycles", int.from_bytes(smart[112:128], "little"), int(cli["smart-log"]["power_cycles"]))
    agree("smart power-on hours", int.from_bytes(smart[128:144], "little"), int(cli["smart-log"]["power_on_hours"]))


def run_result(text, name):
    found = [j for j in json_lines(text, name) if "ports" in j]
    if not found:
        fail("%s printed no result" % name)
    return found[0]


def comparable(result):
    """A run's result without its times."""
    return [{k: v for k, v in p.items() if k not in ("start", "end")} for p in result["ports"]]


def log_fields(log):
    """The run log's lines without the start and end times."""
    out = []
    for line in log.decode("latin-1").splitlines()[1:]:
        cells = line.split("\t")
        out.append([c.strip() for i, c in enumerate(cells) if i not in (2, 3)])
    return out


def rdt_report(text):
    """The RDT report's lines, from the first drive's line to the last end line."""
    lines = [line.rstrip() for line in text.splitlines()]
    first = next((i for i, line in enumerate(lines) if re.match(r"^Disk\d+:", line)), None)
    last = max((i for i, line in enumerate(lines) if line.startswith("RDT Result End")), default=None)
    return lines[first:last + 1] if first is not None and last is not None else []


def check_against_reference(console, reference):
    """The runs through the kernel and on the simulated station agree."""
    for name in ["run-rom", "snchange", "run-isp", "rdt"]:
        guest = run_result(need_section(console, name), name)
        sim = run_result(reference.outputs.get(name, ""), "the simulated station's " + name)
        if comparable(guest) != comparable(sim):
            fail("%s: through the kernel %s, on the simulated station %s" % (name, comparable(guest),
                                                                            comparable(sim)))
        # The drive produced from ROM has no RDT result to read.
        if guest["failed"] and name != "rdt":
            fail("%s failed through the kernel: %s" % (name, guest["ports"]))
    if rdt_report(need_section(console, "rdt")) != rdt_report(reference.outputs.get("rdt", "")):
        fail("the RDT reports differ:\n%s\n%s" % (rdt_report(need_section(console, "rdt")),
                                                 rdt_report(reference.outputs.get("rdt", ""))))
    guest, sim = guest_files(need_section(console, "files")), reference.files()
    if [log_fields(x) for x in guest["log"]] != [log_fields(x) for x in sim["log"]] or not guest["log"]:
        fail("the run logs differ:\n%r\n%r" % (guest["log"], sim["log"]))
    if sorted(guest["mpinfo"]) != sorted(sim["mpinfo"]) or not guest["mpinfo"]:
        fail("the MPInfo dumps differ in name: %s / %s" % (sorted(guest["mpinfo"]), sorted(sim["mpinfo"])))
    for name in guest["mpinfo"]:
        if guest["mpinfo"][name] != sim["mpinfo"][name]:
            fail("the MPInfo written (%s) differs from the simulated station's" % name)
    after = json_of(console, "tcp-scan-after")
    serials = {p["port"]: p["serial"] for p in after["ports"] if p["present"]}
    if serials.get(1) != NEW_SERIAL:
        fail("after the SN change port 1 reports %r, not %r" % (serials.get(1), NEW_SERIAL))


def check_format(console):
    text = need_section(console, "blkid")
    if not re.search(r'^/dev/nvme\d+n1: .*PTTYPE="dos"', text, re.M):
        fail("the formatted drive carries no MBR partition table:\n" + text)
    if not re.search(r'^/dev/nvme\d+n1p1: .*LABEL="KVR Disk".*TYPE="exfat"', text, re.M):
        fail("the formatted drive's partition is not exFAT labelled 'KVR Disk':\n" + text)
