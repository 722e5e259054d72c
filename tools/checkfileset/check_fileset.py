#!/usr/bin/env python3
"""Independent check of a file set built for the Linux production tool.

Usage: check_fileset.py STATION_DIR CONFIG_NAME OUTPUT_DIR

Rebuilds, from the station's own inputs (System.ini, Config\\NAME.ini, the
flash database, the firmware folder, the key sets), every byte that the file
set should hold, and compares it with what the tool wrote: the CSS header
tables and their digests, the key manifest and key-set stamp, the CID area
with the RDT setting block, MPInfo, the drive setting table, the MPISP
images, the eFuse key and the Parvex files with their checksums.  The CSS
signatures are checked with openssl against the selected key set.

This file deliberately shares no code with the tool: a second reading of the
same rules is what makes it worth running.  Standard library only.

Prints one line per check ("ok ..." / "FAIL ...") and exits 1 on any failure.
"""

import datetime
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

# ---------------------------------------------------------------- reporting


class Report:
    def __init__(self):
        self.failures = 0
        self.checks = 0

    def ok(self, what):
        self.checks += 1
        print(f"ok {what}")

    def fail(self, what, expected, got):
        self.checks += 1
        self.failures += 1
        print(f"FAIL {what}: expected {expected}, got {got}")

    def note(self, text):
        print(f"note {text}")

    def equal(self, what, expected, got):
        if expected == got:
            self.ok(what)
        else:
            self.fail(what, show(expected), show(got))
        return expected == got

    def true(self, what, cond, expected="true", got="false"):
        if cond:
            self.ok(what)
        else:
            self.fail(what, expected, got)
        return cond


def show(v):
    if isinstance(v, (bytes, bytearray)):
        if len(v) > 48:
            return f"{len(v)} bytes {bytes(v[:48]).hex(' ')} ..."
        return f"[{bytes(v).hex(' ')}]" if v else "[]"
    if isinstance(v, int):
        return f"{v} (0x{v & 0xFFFFFFFFFFFFFFFF:X})"
    return repr(v)


R = Report()

# ---------------------------------------------------------------- helpers


def le16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def le32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def put16(b, o, v):
    struct.pack_into("<H", b, o, v & 0xFFFF)


def put32(b, o, v):
    struct.pack_into("<I", b, o, v & 0xFFFFFFFF)


def sha256(b):
    return hashlib.sha256(b).digest()


def text_field(text, size, pad):
    """A fixed-width text field: pad bytes first, the text over its start."""
    raw = text.encode("latin-1", "replace")[:size]
    return raw + bytes([pad]) * (size - len(raw))


def lead_hex(s, max_chars=None):
    """Value of the leading hexadecimal digits (an optional 0x prefix); 0 when none."""
    s = s.strip()
    if max_chars is not None:
        s = s[:max_chars]
    if s[:2].lower() == "0x":
        s = s[2:]
    m = re.match(r"[0-9A-Fa-f]*", s)
    return int(m.group(0), 16) if m.group(0) else 0


def lead_dec(s, max_chars=None, default=0):
    s = s.lstrip(" ")
    if max_chars is not None:
        s = s[:max_chars]
    m = re.match(r"[+-]?\d+", s)
    return int(m.group(0)) if m else default


def ci_path(base, rel):
    """Windows-style relative path below base, every component matched without regard to case."""
    p = Path(base)
    for part in [x for x in re.split(r"[\\/]", rel) if x]:
        cand = p / part
        if not cand.exists() and p.is_dir():
            for e in p.iterdir():
                if e.name.lower() == part.lower():
                    cand = e
                    break
        p = cand
    return p


def read_bytes(path):
    try:
        return Path(path).read_bytes()
    except OSError:
        return None


# CRC-16/ARC, four bits at a time with the 16-entry table, as the Parvex
# format describes it.
_CRC_TABLE = []
for _i in range(16):
    _c = _i
    for _ in range(4):
        _c = (_c >> 1) ^ 0xA001 if _c & 1 else _c >> 1
    _CRC_TABLE.append(_c)


def crc16(data, crc=0):
    for b in data:
        crc = _CRC_TABLE[(crc ^ b) & 15] ^ (crc >> 4)
        crc = _CRC_TABLE[(crc ^ (b >> 4)) & 15] ^ (crc >> 4)
    return crc


assert crc16(b"123456789") == 0xBB3D

# ---------------------------------------------------------------- profile files


class Ini:
    """Sectioned profile file: first section and first key of a name win,
    names compared without regard to case, one pair of quotes removed."""

    def __init__(self, path):
        self.path = path
        self.exists = path is not None and Path(path).is_file()
        self.sections = {}
        self.order = []
        if not self.exists:
            return
        cur = None
        for raw in Path(path).read_bytes().decode("latin-1").splitlines():
            line = raw.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("[") and "]" in line:
                name = line[1 : line.index("]")]
                self.order.append(name)
                cur = self.sections.setdefault(name.lower(), {})
                continue
            if cur is None or "=" not in line:
                continue
            k, v = line.split("=", 1)
            v = v.strip()
            if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
                v = v[1:-1]
            cur.setdefault(k.strip().lower(), v)

    def has_section(self, sec):
        return sec.lower() in self.sections

    def str(self, sec, key, default=""):
        return self.sections.get(sec.lower(), {}).get(key.lower(), default)

    def int(self, sec, key, default=0):
        v = self.sections.get(sec.lower(), {}).get(key.lower())
        if v is None:
            return default
        m = re.match(r"\s*[+-]?\d+", v)
        return int(m.group(0)) if m else default

    def bool(self, sec, key, default=False):
        return self.int(sec, key, 1 if default else 0) != 0


# ---------------------------------------------------------------- station model

FAMILIES = [  # (test, code, folder); the first match decides
    (lambda n: "B16" in n and "(1V8)" in n, 5, "firmware\\B16\\"),
    (lambda n: "B16" in n, 4, "firmware\\B16\\"),
    (lambda n: "B17" in n, 6, "firmware\\B17\\"),
    (lambda n: "B27A" in n, 7, "firmware\\B27A\\"),
    (lambda n: "B27B" in n, 8, "firmware\\B27B\\"),
    (lambda n: "B47R" in n, 9, "firmware\\B47R\\"),
    (lambda n: "N18" in n, 16, "firmware\\N18\\"),
    (lambda n: "N28" in n, 17, "firmware\\N28\\"),
    (lambda n: "N38" in n, 18, "firmware\\N38\\"),
    (lambda n: "N48" in n, 19, "firmware\\N48\\"),
    (lambda n: "BICS2" in n, 3, None),
]


def family(part):
    n = part.upper()
    for test, code, folder in FAMILIES:
        if test(n):
            return code, folder
    makers = [("KIOXIA", "KIOXIA"), ("TOSHIBA", "TSB"), ("SANDISK", "WD")]
    if "BICS3" in n:
        for (m, f), code in zip(makers, (39, 36, 32)):
            if m in n:
                return code, f"firmware\\{f}\\BiCS3\\"
        return 0, None
    if "BICS4.5" in n:
        return (34, "firmware\\WD\\BiCS45\\") if "SANDISK" in n else (0, None)
    for gen, codes in (("BICS4", (40, 37, 33)), ("BICS5", (41, 38, 35))):
        if gen in n:
            for (m, f), code in zip(makers, codes):
                if m in n:
                    return code, f"firmware\\{f}\\BiCS{gen[-1]}\\"
            return 0, None
    if "BICS6" in n:
        return (42, "firmware\\KIOXIA\\BiCS6\\") if "KIOXIA" in n else (0, None)
    if "HYNIX" in n:
        if "V6" in n:
            return 64, "firmware\\HynixV6\\"
        if "V7" in n:
            return 65, "firmware\\HynixV7\\"
        return 0, None
    if "SAMSUNG" in n:
        if "V3" in n:
            return 48, "firmware\\SamsungV3\\"
        if "V4" in n:
            return 49, "firmware\\SamsungV4\\"
        return 50, "firmware\\SamsungV5\\"
    return 0, None


_HEX_VALUES = (
    set(range(0, 6)) | {13, 18, 20} | set(range(22, 28)) | set(range(35, 39)) | set(range(42, 46)) | set(range(49, 72))
)


def parse_flash_record(text):
    fields = text.split(",")
    if len(fields) < 69:
        return None
    rec = [0] * 128
    for i, f in enumerate(fields[:72]):
        if i < 6:
            rec[i] = lead_hex(f, 2)
        elif i in _HEX_VALUES:
            rec[i] = lead_hex(f, 5)
        else:
            rec[i] = lead_dec(f, 5)
    return rec


def flash_record_bytes(rec):
    return b"".join(struct.pack("<i", v) for v in rec)


class Station:
    def __init__(self, home, cfg_name):
        self.home = Path(home)
        self.sys = Ini(ci_path(home, "System.ini"))
        self.cfg = Ini(ci_path(home, f"Config\\{cfg_name}.ini"))
        self.name = cfg_name
        s, c = self.sys, self.cfg
        if not self.sys.exists:
            raise SystemExit(f"FAIL station: System.ini not found in {home}")
        if not self.cfg.exists:
            raise SystemExit(f"FAIL station: Config\\{cfg_name}.ini not found in {home}")

        # Station switches, with the defaults of the settings table.
        self.NotPaddingSpace = s.bool("OPTION", "NotPaddingSpace", True)
        self.pad = 0x00 if self.NotPaddingSpace else 0x20
        self.Encrypted = s.bool("OPTION", "EnabledFwEncryption", False)
        self.EnableUpdatePX = s.bool("OPTION", "EnableUpdatePX", False)
        self.DontFillSHA256 = s.bool("OPTION", "DontFillSHA256", False)
        self.ParvexV2 = s.bool("FUNCTION", "ParvexV2", True)
        self.EnableFEPX = s.bool("FUNCTION", "EnableFEPX", False)
        self.BarCodeShown = s.bool("FUNCTION", "EnableBarCode", False) or s.bool("FUNCTION", "AutoBarCode", False)
        self.EnablePSID = s.bool("OPTION", "EnablePSID", False)
        self.ShowGUID = s.bool("OPTION", "ShowGUID", False)
        self.ShowOrdaComponentId = s.bool("OPTION", "ShowOrdaComponentId", False)
        self.ShowThermalThrottle = s.bool("OPTION", "ShowThermalThrottle", False)
        self.ShowSmartTemperatureSet = s.bool("OPTION", "ShowSmartTemperatureSet", False)
        self.ShowSetPower = s.bool("OPTION", "ShowSetPower", False)
        self.ShowSetClock = s.bool("OPTION", "ShowSetClock", False)
        self.ShowCHCEMap = s.bool("OPTION", "ShowCHCEMap", False)
        self.DoNotEraseBad = s.bool("OPTION", "DoNotEraseBad", False)
        self.FlashChipODTOff = s.bool("OPTION", "FlashChipODTOff", False)
        self.ShowCustomerParvexSetting = s.bool("OPTION", "ShowCustomerParvexSetting", True)
        self.ShowRdtDebugSetting = s.bool("OPTION", "ShowRdtDebugSetting", False)
        self.ShowRdtTestMode = s.bool("OPTION", "ShowRdtTestMode", False)
        self.ShowRDTDisableThermalThrottle = s.bool("OPTION", "ShowRDTDisableThermalThrottle", False)
        self.SubNqnDomainName = s.str("OPTION", "SubNqnDomainName", None)
        self.ReplaceKM = s.bool("OPTION", "ReplaceKeyManifest", False) and c.bool(
            "TESTPROCEDURE", "DoReplaceKeyManifest", True
        )
        self.AutoSign = s.bool("OPTION", "AutoSignCSSHeader", False) and c.bool(
            "TESTPROCEDURE", "DoAutoSignCSSHeader", True
        )

        # Product configuration.
        self.DoRDT = c.bool("TESTPROCEDURE", "ProgramRDT", False)
        self.ParvexEnable = self.ShowCustomerParvexSetting and c.bool("OPTION", "CidEnable", True)
        self.part = c.str("TESTPROCEDURE", "FlashPartNum", "")
        self.ModelName = c.str("TESTPROCEDURE", "ModelName", "")[:40]
        self.FWRevision = c.str("TESTPROCEDURE", "FWRevision", "")[:8]
        self.Serial = c.str("TESTPROCEDURE", "SERIALBEGIN", "AA000000000000000001")
        self.AutoDateMask = c.bool("TESTPROCEDURE", "EnableAutoDateMask", False)

        # Key set.
        self.rsa = Ini(ci_path(home, "RSA\\RSAKeysDefine.ini"))
        self.KeySetIndex = c.int("TESTPROCEDURE", "RSAKeysItemIndex", 0)
        num = self.rsa.int("Setting", "TotalUnitItemNum", 0)
        folder = self.rsa.str("Setting", "TotalUnitItemFolder", "RSAKeys")
        self.KeyOffset = self.rsa.int("Setting", "KeyRevocationBitOffset", 0) & 0xFFFF
        item = f"Item_{self.KeySetIndex}"
        self.KeySetValue = self.rsa.int(item, "ItemValue", 0) & 0xFF
        self.KeySetValid = 0 <= self.KeySetIndex < num
        if folder != "0" and num > 0:
            self.key_file = ci_path(
                home,
                f"RSA\\{folder}\\{self.rsa.str(item, 'ItemDirectory', 'NULL')}\\{self.rsa.str(item, 'ItemFile', 'NULL')}",
            )
        else:
            self.key_file = ci_path(home, "RSA\\private.pem")

        # Flash database: only the first section counts.
        db = Ini(ci_path(home, "FlashDB\\Flash90.Set"))
        self.flash = None
        if db.order and db.order[0].startswith("KV5190DL-DataBase-"):
            text = db.str(db.order[0], self.part, "")
            self.flash = parse_flash_record(text) if text else None
        self.family_code, folder = family(self.part)
        self.fw = ci_path(home, folder) if folder else None

    def fw_file(self, name):
        return ci_path(self.fw, name)


# ---------------------------------------------------------------- CSS header table

CSS_BASE = 0x290
CSS_SIZE = 48
PART_NAMES = {0: "UNKNOWN", 1: "DRAMINIT", 2: "MPISP", 3: "BOOTISP", 4: "CIDPAGE", 5: "ISP", 6: "OPROM", 7: "RDT", 8: "PARAMETER", 9: "KEY_MANIFEST", 0x100: "KEY_MANIFEST(0x100)"}


def entry(img, i):
    pos = CSS_BASE + CSS_SIZE * i
    t, off, length = struct.unpack_from("<3I", img, pos)
    return pos, t, off, length


def find_entry(img, types, limit=4):
    for i in range(limit):
        pos, t, off, length = entry(img, i)
        if t in (0, 0xFFFFFFFF):
            return None
        if t in types:
            return pos, t, off, length
    return None


def replace_key_manifest(img, st, what):
    """Copies the key manifest over the entry of type 0x100 (first of 7)."""
    for i in range(7):
        pos, t, off, length = entry(img, i)
        if t == 0x100:
            km = read_bytes(st.fw_file("KeyManifest_KVR.bin"))
            if km is None or len(km) < length:
                R.fail(f"{what}: key manifest source", f"{length} bytes", "missing or short")
                return
            img[off : off + length] = km[:length]
            return
    R.fail(f"{what}: key manifest entry", "an entry of type 0x100", "none")


def stamp_key_set(img, st):
    img[st.KeyOffset] = st.KeySetValue


SIG_REGIONS = [(0x80, 0x20), (0x100, 0x100)]  # public key digest, signature


def region_name(img_regions, off):
    for name, start, size in img_regions:
        if start <= off < start + size:
            return f"{name} +0x{off - start:X}"
    return "other bytes"


def compare_image(what, expected, got, signed, named=()):
    """Whole-file comparison; the signature bytes are left to the signature check."""
    if got is None:
        R.fail(f"{what}: file", "present", "missing")
        return False
    if len(expected) != len(got):
        R.fail(f"{what}: size", len(expected), len(got))
        return False
    e, g = bytearray(expected), bytearray(got)
    if signed:
        for o, n in SIG_REGIONS:
            e[o : o + n] = g[o : o + n]
    if e == g:
        R.ok(f"{what}: {len(got)} bytes as assembled" + (" (signature checked apart)" if signed else ""))
        return True
    regions = list(named) + [(f"CSS entry {i}", CSS_BASE + CSS_SIZE * i, CSS_SIZE) for i in range(7)]
    diffs = [i for i in range(len(e)) if e[i] != g[i]]
    first = diffs[0]
    places = sorted({region_name(regions, d).split(" +")[0] for d in diffs})
    R.fail(
        f"{what}: {len(diffs)} bytes differ, first at 0x{first:X} ({region_name(regions, first)}); areas: {', '.join(places)}",
        bytes(e[first : first + 16]).hex(" "),
        bytes(g[first : first + 16]).hex(" "),
    )
    return False


# ---------------------------------------------------------------- openssl

class Signer:
    def __init__(self, st):
        self.st = st
        self.tmp = tempfile.mkdtemp(prefix="fscheck")
        self.openssl = shutil.which("openssl")
        self.pub = None
        self.pub_der = None
        if not self.openssl:
            return
        key = st.key_file
        beside = key.parent / "public.pem"
        pub = os.path.join(self.tmp, "pub.pem")
        if beside.is_file():
            shutil.copy(beside, pub)
        elif key.is_file():
            if subprocess.run([self.openssl, "pkey", "-in", str(key), "-pubout", "-out", pub], capture_output=True).returncode:
                return
        else:
            return
        der = subprocess.run([self.openssl, "pkey", "-pubin", "-in", pub, "-outform", "DER"], capture_output=True)
        if der.returncode == 0:
            self.pub, self.pub_der = pub, der.stdout

    def check(self, what, img):
        if not self.openssl:
            R.note(f"{what}: openssl not found, signature not verified")
            return
        if self.pub is None:
            R.fail(f"{what}: public key of the selected key set", str(self.st.key_file), "unreadable")
            return
        R.equal(f"{what}: public key digest at 0x80", sha256(self.pub_der), bytes(img[0x80:0xA0]))
        data = os.path.join(self.tmp, "data.bin")
        sig = os.path.join(self.tmp, "sig.bin")
        Path(data).write_bytes(bytes(img[0x200:0x400]))
        Path(sig).write_bytes(bytes(img[0x100:0x200]))
        r = subprocess.run(
            [self.openssl, "dgst", "-sha256", "-verify", self.pub, "-signature", sig, data], capture_output=True, text=True
        )
        R.true(
            f"{what}: RSA signature at 0x100 over 0x200..0x3FF verifies with key set {self.st.KeySetIndex}",
            r.returncode == 0,
            "Verified OK",
            (r.stdout + r.stderr).strip().splitlines()[0] if (r.stdout + r.stderr).strip() else "verification failure",
        )

    def decrypt(self, data, key48):
        # AES-256-CBC without padding over exactly the bytes given, one chain
        # from the IV on; the caller passes the enciphered part only.
        if not self.openssl or len(data) % 16:
            return None
        src = os.path.join(self.tmp, "enc.bin")
        Path(src).write_bytes(bytes(data))
        r = subprocess.run(
            [self.openssl, "enc", "-d", "-aes-256-cbc", "-nopad", "-K", key48[:32].hex(), "-iv", key48[32:48].hex(), "-in", src],
            capture_output=True,
        )
        return r.stdout if r.returncode == 0 else None

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---------------------------------------------------------------- CID area and RDT block

SYS_CLOCKS = [650, 600, 575, 550, 525, 500, 475, 450, 400, 350, 325, 250, 100, 50, 25]
LDPC_CLOCKS = [600, 500, 400, 325, 266, 200, 166, 133, 100, 83, 66, 40, 33]
FLASH_CLOCKS = [600, 533, 500, 400, 325, 266, 200, 166, 133, 100, 83, 66, 40, 33]

CID_IDS = [  # (config key, CID offset, MPInfo offset, name)
    ("PCIVendorID", 0x200, 0x280, "PCI vendor id"),
    ("PCIDeviceID", 0x202, 0x282, "PCI device id"),
    ("PCISubsystemVendorID", 0x232, 0x284, "PCI subsystem vendor id"),
    ("PCISubSystemID", 0x234, 0x286, "PCI subsystem id"),
    ("NVMeVendorID", 0x29A, 0x288, "NVMe vendor id"),
    ("NVMeSubSystemID", 0x29C, 0x28A, "NVMe subsystem vendor id"),
]


def clock_item(value, items):
    return value if value in items else items[0]


def fill_cid(area, st, default_rev):
    """The CID fill of the identity record rules, in their order."""
    if area[:8] != b"ISP Rev:":
        return
    c = st.cfg
    if st.FWRevision:
        area[0x008:0x010] = text_field(st.FWRevision, 8, st.pad)
    else:
        area[0x008:0x010] = default_rev if default_rev is not None else bytes([st.pad]) * 8
    if st.EnableUpdatePX:
        area[0x128:0x150] = text_field(st.ModelName, 40, st.pad)
    if not st.ParvexEnable:
        return
    if st.EnableUpdatePX:
        for key, off, _, _ in CID_IDS:
            v = c.str("CID", key, {"PCIVendorID": "7C5F", "PCISubsystemVendorID": "7C5F", "NVMeVendorID": "7C5F"}.get(key, "5150"))
            if v.strip():
                put16(area, off, lead_hex(v))
    if st.ShowSetPower:
        b = area[0x222] & ~0x0C
        if c.bool("CID", "ASPM_L1_2", True):
            b |= 0x04
        if c.bool("CID", "ASPM_L1_1", True):
            b |= 0x08
        area[0x222] = b
    if st.ShowThermalThrottle:
        if c.bool("CID", "ThermalThrottleEnable", False):
            area[0x380] |= 1
            for off, key, dflt in ((0x383, "MT1", "80"), (0x385, "MT2", "85"), (0x387, "MT3", "90")):
                put16(area, off, lead_dec(c.str("CID", key, dflt)))
        else:
            area[0x380] &= 0xFE
    if st.ShowSmartTemperatureSet:
        for i in range(6):
            area[0x3B1 + 2 * i] = lead_dec(c.str("CID", f"SmartTemperatureOffsetA{i + 1}", "0")) & 0xFF
    if st.ShowSetClock:
        put16(area, 0x390, clock_item(c.int("CID", "PS0SysClock", 650), SYS_CLOCKS))
        put16(area, 0x392, clock_item(c.int("CID", "PS0LDPCClock", 325), LDPC_CLOCKS))
        put16(area, 0x394, clock_item(c.int("CID", "PS0FlashClock", 325), FLASH_CLOCKS))


def rdt_index(c, key, default, limit, replacement):
    v = c.int("RDT", key, default) & 0xFFFFFFFF  # the limits compare unsigned
    return replacement if v > limit else v


def fill_rdt_block(blk, st):
    """The RDT setting block at CID offset 0x600 (blk is a view of 97+ bytes)."""
    c = st.cfg
    slc_loop = rdt_index(c, "SLCLoop", 0, 127, 127)
    tlc_loop = rdt_index(c, "TLCLoop", 0, 127, 127)
    slc_ecc = rdt_index(c, "SLCECCBitTH", 0, 254, 0)
    tlc_ecc = rdt_index(c, "TLCECCBitTH", 0, 254, 130)
    temp = rdt_index(c, "TemperatureTH", 0, 100, 0)
    total = rdt_index(c, "TotalFailTH", 0, 255, 0)
    erase = rdt_index(c, "EraseFailTH", 0, 255, 0)
    prog = rdt_index(c, "ProgramFailTH", 0, 255, 0)
    read = rdt_index(c, "ReadFailTH", 0, 255, 255)
    count = lead_dec(c.str("RDT", "RDTTestBlockCnt", "0"))
    count = min(max(count, 0), 65535)
    shown = st.ShowRdtDebugSetting
    put16(blk, 36, count if shown else 0)
    put16(blk, 44, count if shown else 0)
    if shown and count != 0:
        for o in (0, 32, 5, 6):
            blk[o] = 0
        blk[28] = blk[30] = slc_loop & 0xFF
        blk[96] = 255 if slc_ecc == 0 else slc_ecc
        blk[92] = 255 if tlc_ecc == 0 else tlc_ecc
    else:
        blk[0] = slc_loop & 0xFF
        blk[32] = tlc_loop & 0xFF
        blk[5] = 255 if slc_ecc == 0 else slc_ecc
        blk[6] = 255 if tlc_ecc == 0 else tlc_ecc
        for o in (28, 30, 96, 92):
            blk[o] = 0
    f = blk[1] & ~(0x07 | 0x20 | 0x40 | 0x80)
    f |= 0x01 if c.bool("RDT", "Erase") else 0
    f |= 0x02 if c.bool("RDT", "Program") else 0
    f |= 0x04 if c.bool("RDT", "Read") else 0
    f |= 0x20 if st.ShowRdtTestMode and c.bool("RDT", "RdtTestMode") else 0
    f |= 0x40 if st.ShowRDTDisableThermalThrottle and c.bool("RDT", "DisableThermalThrottle") else 0
    f |= 0x80 if c.int("RDT", "ReadWriteSeq", -1) != 0 else 0
    blk[1] = f
    blk[22] = (blk[22] & 0xFE) | (1 if c.bool("RDT", "CacheMode") else 0)
    blk[4] = c.int("RDT", "RefMode", 0) & 0xFF
    blk[7] = temp & 0xFF
    for o, v in ((8, total), (10, erase), (12, prog), (14, read)):
        put16(blk, o, v)


CID_FIELDS = [
    ("\"ISP Rev:\"", 0x000, 8),
    ("firmware revision", 0x008, 8),
    ("model name", 0x128, 40),
    ("PCI vendor id", 0x200, 2),
    ("PCI device id", 0x202, 2),
    ("ASPM bits", 0x222, 1),
    ("PCI subsystem vendor id", 0x232, 2),
    ("PCI subsystem id", 0x234, 2),
    ("NVMe vendor id", 0x29A, 2),
    ("NVMe subsystem vendor id", 0x29C, 2),
    ("thermal-throttle flags", 0x380, 1),
    ("MT1", 0x383, 2),
    ("MT2", 0x385, 2),
    ("MT3", 0x387, 2),
    ("PS0 system clock", 0x390, 2),
    ("PS0 LDPC clock", 0x392, 2),
    ("PS0 flash clock", 0x394, 2),
] + [(f"SMART temperature offset A{i + 1}", 0x3B1 + 2 * i, 1) for i in range(6)] + [
    ("RDT block SLC loop", 0x600, 1),
    ("RDT block test flags", 0x601, 1),
    ("RDT block reference mode", 0x604, 1),
    ("RDT block SLC ECC", 0x605, 1),
    ("RDT block TLC ECC", 0x606, 1),
    ("RDT block temperature", 0x607, 1),
    ("RDT block fail thresholds", 0x608, 8),
    ("RDT block cache mode", 0x616, 1),
    ("RDT block count-mode SLC loops", 0x61C, 3),
    ("RDT block TLC loop", 0x620, 1),
    ("RDT block test block count", 0x624, 2),
    ("RDT block test block count again", 0x62C, 2),
    ("RDT block count-mode TLC ECC", 0x65C, 1),
    ("RDT block count-mode SLC ECC", 0x660, 1),
]


def compare_fields(what, fields, expected, got):
    if got is None:
        R.fail(f"{what}: file", "present", "missing")
        return
    if len(got) != len(expected):
        R.fail(f"{what}: size", len(expected), len(got))
        return
    covered = bytearray(len(expected))
    for name, off, size in fields:
        covered[off : off + size] = b"\1" * size
        R.equal(f"{what} 0x{off:03X} {name}", bytes(expected[off : off + size]), bytes(got[off : off + size]))
    rest = [i for i in range(len(expected)) if not covered[i] and expected[i] != got[i]]
    if rest:
        o = rest[0]
        R.fail(f"{what}: {len(rest)} other bytes differ, first at 0x{o:X}", bytes(expected[o : o + 8]).hex(" "), bytes(got[o : o + 8]).hex(" "))
    else:
        R.ok(f"{what}: all other bytes as expected")


# ---------------------------------------------------------------- image sets


class Build:
    """What the file set should hold, rebuilt from the station's inputs."""

    def __init__(self, st):
        self.st = st
        self.files = {}  # output name -> (expected bytes, signed?, named regions)
        self.deleted = set()
        self.cid_area = None
        self.tag = None
        self.core0 = self.core1 = 0
        self.image = None
        self.image_size = 0
        self.cid_in_clear = True


def cid_view_fill(img, cid_off, st, tag):
    area = bytearray(img[cid_off : cid_off + 4096])
    px = read_bytes(st.fw_file("Parvex\\Parvex5190.bin"))
    if px is not None:
        area = bytearray(px[:4096])
    fill_cid(area, st, bytes(tag[:8]))
    if st.DoRDT:  # BTN_RdtSet has no rule that hides it
        blk = area[0x600:0x600 + 97]
        fill_rdt_block(blk, st)
        area[0x600:0x600 + 97] = blk
    img[cid_off : cid_off + 4096] = area


def two_core(b, st):
    fw = st.fw_file
    variants = [""]
    plain = [fw("ISP5190DL_core0.bin"), fw("ISP5190DL_core1.bin")]
    if not all(p.is_file() and p.stat().st_size for p in plain):
        variants = [v for v in ("_AA", "_AB") if all(fw(f"ISP5190DL_core{n}{v}.bin").is_file() for n in (0, 1))]
        if not st.DoRDT:
            R.note(f"variants in use: {variants}")
    sizes = [fw(f"ISP5190DL_core0{variants[-1] if variants else ''}.bin"), fw(f"ISP5190DL_core1{variants[-1] if variants else ''}.bin")]
    b.image_size = sum(p.stat().st_size for p in sizes if p.is_file())
    b.mpisp_limit = sizes[0].stat().st_size if sizes[0].is_file() else 0
    runs = [("", True)] if st.DoRDT else [(v, False) for v in variants]
    for v, rdt in runs:
        boot = read_bytes(fw(f"BootISP5190{v}.bin"))
        if boot is None:
            R.fail(f"source BootISP5190{v}.bin", "present", "missing")
            continue
        boot = bytearray(boot)
        e = find_entry(boot, {3})
        if e:
            _, _, off, length = e
            n = min(len(boot) - off, length)
            boot[e[0] + 16 : e[0] + 48] = sha256(bytes(boot[off : off + n]))
        b.files[f"BootISP5190DL{v}.bin"] = (bytes(boot), False, [])
        cores = ["ISP5190DL_RDT_core0.bin", "ISP5190DL_RDT_core1.bin"] if rdt else [f"ISP5190DL_core0{v}.bin", f"ISP5190DL_core1{v}.bin"]
        c0, c1 = read_bytes(fw(cores[0])), read_bytes(fw(cores[1]))
        if not c0 or not c1:
            R.fail(f"source {cores[0]}/{cores[1]}", "present", "missing")
            continue
        img = bytearray(c1 + c0)
        b.core0, b.core1 = len(c0), len(c1)
        cid_off = len(img) - 0x10000
        tag = bytes(img[len(c1) + 0xFFF0 : len(c1) + 0x10000])
        cid_view_fill(img, cid_off, st, tag)
        if st.ReplaceKM:
            replace_key_manifest(img, st, "package")
        if st.AutoSign:
            stamp_key_set(img, st)
        if len(c1) > 0x20000:
            pos, t, off, length = entry(img, 0)
            n = min(length, len(img) - off)
            img[pos + 16 : pos + 48] = sha256(bytes(img[off : off + n]))
        named = [("CID area", cid_off, 4096), ("key-set byte", st.KeyOffset, 1)]
        if rdt:
            b.files["5190DL_RDT_Package.bin"] = (bytes(img), st.AutoSign, named)
            b.files["5190DL_ISP_Core1_RDT.bin"] = (bytes(img[: len(c1)]), st.AutoSign, named)
        else:
            b.files[f"5190DL_ISP_Package{v}.bin"] = (bytes(img), st.AutoSign, named)
            b.files[f"MicroCode{v}.bin"] = (bytes(img), st.AutoSign, named)
            b.files["5190DL_ISP_Core1.bin"] = (bytes(img[: len(c1)]), st.AutoSign, named)
        b.image, b.tag, b.cid_area = img, tag, bytes(img[cid_off : cid_off + 4096])
    if not st.DoRDT and variants and variants != [""]:
        b.deleted |= {"BootISP5190DL.bin", "5190DL_ISP_Package.bin", "MicroCode.bin"}
    elif not st.DoRDT:
        b.deleted |= {f"{n}{v}.bin" for n in ("BootISP5190DL", "5190DL_ISP_Package", "MicroCode") for v in ("_AA", "_AB")}


ENC_BOOT_SIZE = 0x5000  # boot ISP of an encrypted-set file, never enciphered


def encrypted(b, st, signer):
    fw = st.fw_file
    variants = [""]
    if not fw("ISP5190DL.bin").is_file():
        variants = [v for v in ("_AA", "_AB") if fw(f"ISP5190DL{v}.bin").is_file()]
    first = fw(f"ISP5190DL{variants[0] if variants else ''}.bin")
    b.image_size = first.stat().st_size if first.is_file() else 0
    b.mpisp_limit = b.image_size
    runs = [("", True)] if st.DoRDT else [(v, False) for v in variants]
    for v, rdt in runs:
        name = "ISP5190DL_RDT.bin" if rdt else f"ISP5190DL{v}.bin"
        src = read_bytes(fw(name))
        if src is None:
            R.fail(f"source {name}", "present", "missing")
            continue
        img = bytearray(src)
        if st.ReplaceKM:
            replace_key_manifest(img, st, name)
        e = find_entry(img, {5, 7})
        isp_off, isp_len = (e[2], e[3]) if e else (0, 0)
        b.core0, b.core1 = isp_len - 0x20000, 0x20000
        cid_off = len(img) - 0x10000
        named = [("CID area", cid_off, 4096), ("key-set byte", st.KeyOffset, 1)]
        clear = img[cid_off : cid_off + 8] == b"ISP Rev:"
        b.cid_in_clear = clear
        if clear:
            tag = bytes(img[isp_off + 0x2FFF0 : isp_off + 0x30000])
            cid_view_fill(img, cid_off, st, tag)
            if st.AutoSign:
                stamp_key_set(img, st)
            for i in range(4):
                pos, t, off, length = entry(img, i)
                if t in (0, 0xFFFFFFFF):
                    break
                if off + length > len(img):
                    R.fail(f"{name}: CSS entry {i}", "inside the file", "beyond its end")
                    break
                if not st.DontFillSHA256:
                    img[pos + 16 : pos + 48] = sha256(bytes(img[off : off + length]))
        signed = st.AutoSign and clear
        boot = bytes(img[:ENC_BOOT_SIZE])
        package = bytes(img[isp_off : isp_off + isp_len])
        core1 = bytes(img[isp_off : isp_off + 0x20000])
        pnamed = [("CID area", cid_off - isp_off, 4096)]
        if rdt:
            b.files["BootISP5190DL_RDT.bin"] = (boot, signed, named)
            b.files["5190DL_RDT_Package.bin"] = (package, False, pnamed)
            b.files["5190DL_ISP_Core1_RDT.bin"] = (core1, False, [])
        else:
            b.files[f"BootISP5190DL{v}.bin"] = (boot, signed, named)
            b.files[f"5190DL_ISP_Package{v}.bin"] = (package, False, pnamed)
            b.files[f"MicroCode{v}.bin"] = (bytes(img), signed, named)
            b.files["5190DL_ISP_Core1.bin"] = (core1, False, [])
        if not clear:
            # A fully encrypted file keeps its boot ISP (the first 0x5000 bytes,
            # key manifest included) in clear; the ISP behind it is one AES
            # chain of its own under the station's ISP key.
            secret = read_bytes(ci_path(st.home, "RSA\\IspKey.bin"))
            plain = signer.decrypt(img[ENC_BOOT_SIZE:], secret) if secret and len(secret) >= 48 else None
            if plain is None:
                R.note(f"{name}: delivered encrypted; no key to decrypt it here, its CID area is not rebuilt")
                img = None
            else:
                img = bytearray(bytes(img[:ENC_BOOT_SIZE]) + plain)
                R.equal(
                    f"{name}: CID area in clear after decrypting from 0x{ENC_BOOT_SIZE:X}",
                    b"ISP Rev:",
                    bytes(img[cid_off : cid_off + 8]),
                )
        if img is not None:
            b.tag = bytes(img[isp_off + 0x20000 + 0xFFF0 : isp_off + 0x30000])
            b.cid_area = bytes(img[isp_off + isp_len - 0x10000 : isp_off + isp_len - 0x10000 + 4096])
        b.image = img
    if not st.DoRDT and variants and variants != [""]:
        b.deleted |= {"BootISP5190DL.bin", "5190DL_ISP_Package.bin", "MicroCode.bin"}
    elif not st.DoRDT:
        b.deleted |= {f"{n}{v}.bin" for n in ("BootISP5190DL", "5190DL_ISP_Package", "MicroCode") for v in ("_AA", "_AB")}


def mpisp(b, st, src_name, out_name, first_type_only):
    src = read_bytes(st.fw_file(src_name))
    if not src:
        return None
    if b.mpisp_limit and len(src) > b.mpisp_limit:
        # Reading "at most" the limit would cut the firmware; the tool refuses
        # such a file instead of writing a cut MPISP, and the build stops there.
        R.note(f"{src_name} is {len(src)} bytes, above the read limit {b.mpisp_limit}: a cut MPISP must not be written")
        b.refused = True
        return None
    img = bytearray(src)
    if st.ReplaceKM:
        replace_key_manifest(img, st, out_name)
    if st.AutoSign:
        stamp_key_set(img, st)
    pos, t, off, length = entry(img, 0)
    if not first_type_only or t == 2:
        n = max(0, min(length, len(img) - off))
        img[pos + 16 : pos + 48] = sha256(bytes(img[off : off + n]))
    b.files[out_name] = (bytes(img), st.AutoSign, [("key-set byte", st.KeyOffset, 1)])
    tail = bytes(img[-16:])
    return tail.split(b"\0", 1)[0]


# ---------------------------------------------------------------- drive setting table

DST_FIELDS = [
    ("PS0 flash clock", 0x000), ("form factor", 0x008), ("capacity", 0x014), ("reference-bad mode", 0x018),
    ("0x020", 0x020), ("channel mask", 0x024), ("CE mask", 0x028), ("0x030", 0x030), ("bad-block erase value", 0x034),
    ("0x03C", 0x03C), ("reference-bad flag", 0x040), ("flash value 38 bit 4", 0x044), ("driving valid", 0x058),
    ("flash driving byte", 0x05C), ("0x064", 0x064), ("0x068", 0x068), ("option bits", 0x06C), ("flash family", 0x074),
    ("keep RDT", 0x078),
] + [(f"{n} CH{c}", base + 4 * c) for n, base in (("control-IO driving", 0x80), ("data driving", 0x90), ("controller ODT", 0xA0), ("Schmitt window", 0xB0)) for c in range(4)] + [
    ("PS0 system clock", 0x0C4), ("core-0 size / 512", 0x0C8), ("core-1 size / 512", 0x0CC), ("PS0 LDPC clock", 0x0D0),
]

BUILTIN_CAPACITIES = [24, 30, 32, 48, 50, 56, 60, 64, 80, 100, 120, 128, 240, 250, 256, 400, 480, 500, 512, 720, 750, 768, 960, 1000, 1024]


def capacity_labels(st):
    if not st.sys.has_section("DISKSIZE"):
        return [(c, "1TB" if c == 1024 else f"{c}GB") for c in BUILTIN_CAPACITIES]
    out = []
    for i in range(26):
        v = st.sys.str("DISKSIZE", f"DiskCapacity{i}", "")
        if not v or len(out) == 25:
            break
        cap = lead_dec(v, 5)
        m = re.match(r"[+-]?\d{0,4}", v)
        cap = int(m.group(0)) if m and m.group(0).lstrip("+-") else 0
        out.append((cap * 1024 if "TB" in v else cap, v))
    return out


def idema(gb):
    return (97696368 + 1953504 * (gb - 50)) & 0xFFFFFFFF


def label_capacity(text):
    if "TB" in text:
        return lead_dec(text, 3) * 1024
    if "GB" in text:
        return lead_dec(text, 4)
    return None


def build_dst(template, st, cid, core0, core1):
    t = bytearray(template)
    c = st.cfg
    rec = flash_record_bytes(st.flash)
    v = st.flash
    t[0x200:0x400] = rec
    put32(t, 0x000, le16(cid, 0x394))
    put32(t, 0x0C4, le16(cid, 0x390))
    put32(t, 0x0D0, le16(cid, 0x392))
    ff = c.int("TESTPROCEDURE", "FormFactor", 0)
    if 0 <= ff <= 5:
        put32(t, 0x008, [0, 1, 5, 6, 7, 4][ff])
    method = c.int("TESTPROCEDURE", "CapacityMethod", 0)
    cap = 0
    if method == 0:
        wanted = label_capacity(c.str("TESTPROCEDURE", "DiskCapacity", "Auto"))
        if wanted is not None and any(label_capacity(lbl) == wanted for _, lbl in capacity_labels(st)):
            cap = idema(wanted)
    elif method == 1:
        cap = lead_dec(c.str("TESTPROCEDURE", "ManualSize", "")) & 0xFFFFFFFF
    elif method == 2:
        cap = idema(lead_dec(c.str("TESTPROCEDURE", "ManualSize", "")))
    put32(t, 0x014, cap)
    mode = c.int("TESTPROCEDURE", "PretestOption", 0)
    put32(t, 0x018, mode)
    put32(t, 0x020, 0)
    chm = cem = 0
    if st.ShowCHCEMap and c.bool("TESTPROCEDURE", "EnableChCeMap"):
        for n in range(4):
            chm |= (1 << n) if c.bool("TESTPROCEDURE", f"CHSelect{n}", True) else 0
            cem |= (1 << n) if c.bool("TESTPROCEDURE", f"CESelect{n}", n == 0) else 0
    put32(t, 0x024, chm)
    put32(t, 0x028, cem)
    put32(t, 0x030, 0)
    # Reference-bad mode.
    keep = c.bool("TESTPROCEDURE", "KeepRDTResult") and not st.DoRDT
    if mode in (0, 2, 3):
        put32(t, 0x040, 1)
        put32(t, 0x064, 1)
    else:
        put32(t, 0x040, 0)
    if mode == 2:
        put32(t, 0x068, 1)
    put32(t, 0x034, 64 if mode == 3 else (0 if st.DoNotEraseBad else 64))
    put32(t, 0x078, (le32(t, 0x078) & ~1) | (1 if keep else 0))
    put32(t, 0x03C, 0 if mode == 1 else 64)
    put32(t, 0x044, 0 if v[38] & 0x10 else 1)
    put32(t, 0x058, 0)
    default_ini = ci_path(st.fw, "DefaultDriving.ini")
    if c.bool("TESTPROCEDURE", "ManualDriving"):
        fd = c.int("FLASHDRIVING", "FlashDriving", 1)
        odt = c.int("FLASHDRIVING", "FlashODT", 0)
        put32(t, 0x058, 1)
        put32(t, 0x05C, ((odt * 16) & 0xF0) + v[42 + fd])
        for n in range(4):
            put32(t, 0x80 + 4 * n, 0x33 + 0x11 * c.int("FLASHDRIVING", f"ControlIODrivingCH{n}", 7))
            put32(t, 0x90 + 4 * n, 0x33 + 0x11 * c.int("FLASHDRIVING", f"DataDrivingCH{n}", 7))
            put32(t, 0xA0 + 4 * n, c.int("FLASHDRIVING", f"ControllerODTCH{n}", 1))
            put32(t, 0xB0 + 4 * n, c.int("FLASHDRIVING", f"SchmittWindowCH{n}", 1))
    elif default_ini.is_file():
        d = Ini(default_ini)
        put32(t, 0x058, 1)
        put32(t, 0x05C, ((d.int("FlashDrivingSet", "FlashODT", 0) * 16) & 0xF0) + v[42] + d.int("FlashDrivingSet", "FlashDriving", 0))
        for n in range(4):
            put32(t, 0x80 + 4 * n, lead_hex(d.str("FlashDrivingSet", f"ControlIODrivingCH{n}", "0")))
            put32(t, 0x90 + 4 * n, lead_hex(d.str("FlashDrivingSet", f"DataDrivingCH{n}", "0")))
            put32(t, 0xA0 + 4 * n, lead_dec(d.str("FlashDrivingSet", f"ControllerODTCH{n}", "0")))
            put32(t, 0xB0 + 4 * n, lead_dec(d.str("FlashDrivingSet", f"SchmittWindowCH{n}", "0")))
    else:
        s = v[54]
        odt = 0 if ff in (3, 5) or st.FlashChipODTOff else v[68]
        put32(t, 0x05C, ((odt & 0x0F) * 16) | v[42 + (s & 3)])
        base = 61 if v[40] == 3 else 55
        base += 2 if ff in (3, 5) else (4 if ff == 4 else 0)
        for n in range(4):
            put32(t, 0x80 + 4 * n, v[base] & 0xFF)
            put32(t, 0x90 + 4 * n, v[base + 1] & 0xFF)
            put32(t, 0xA0 + 4 * n, (odt >> 4) & 0x0F)
            put32(t, 0xB0 + 4 * n, (s >> 2) & 3)
    opt = 14
    opt |= 1 if c.bool("TESTPROCEDURE", "EnableEndToEnd") else 0
    opt |= (1 << 5) if (cid[0x410] & 7) in (1, 3, 5) else 0
    opt |= (1 << 13) if cid[0x411] & 1 else 0
    opt |= (1 << 15) if cid[0x425] & 0x20 else 0
    put32(t, 0x06C, opt)
    put32(t, 0x074, st.family_code)
    put32(t, 0x0C8, core0 // 512)
    put32(t, 0x0CC, core1 // 512)
    t[0x200:0x400] = rec
    return t


# ---------------------------------------------------------------- MPInfo

MPINFO_FIELDS = [
    ("signature", 0x000, 6), ("flash part name", 0x0C0, 320), ("serial number", 0x200, 20), ("valid-field flags", 0x214, 4),
    ("EUI source flag", 0x21C, 1), ("model name", 0x220, 40), ("IEEE OUI", 0x260, 3), ("extension id", 0x263, 5),
    ("VS extension id", 0x268, 8), ("firmware revision", 0x270, 8),
] + [(name, off, 2) for _, _, off, name in CID_IDS] + [
    ("PPID", 0x290, 32), ("GUID", 0x2B0, 16), ("component id", 0x2D0, 48), ("MPISP version", 0x300, 16),
    ("MPISP2 version", 0x310, 16), ("boot ISP version", 0x320, 16), ("tool version", 0x340, 8),
    ("core-0 KiB", 0x348, 4), ("core-1 KiB", 0x34C, 4), ("PSID mask", 0x378, 8), ("firmware tag", 0x3C0, 8),
    ("MSID", 0x3D0, 16), ("PSID", 0x3E0, 32), ("drive setting table", 0x400, 512), ("flash record", 0x600, 512),
]


def kib_text(size):
    t = str(size // 1024).encode()
    return (t + b"\0")[:4].ljust(4, b"\0")


def build_mpinfo(st, cid, dst, tag, v1, v2, core0, core1, got):
    m = bytearray(4096)
    c = st.cfg
    m[0:6] = b"MPINFO"
    part = st.part.encode("latin-1")[:320]
    m[0x0C0 : 0x0C0 + len(part)] = part
    flags = 0
    m[0x270:0x278] = text_field(st.FWRevision, 8, st.pad) if st.FWRevision else tag[:8]
    flags |= 1 << 5
    m[0x200:0x214] = text_field(st.Serial[:20], 20, st.pad)
    m[0x220:0x248] = text_field(st.ModelName, 40, st.pad)
    flags |= 3
    for off, key, dflt, n in ((0x260, "IEEE", "000001", 3), (0x263, "ExtID", "0000000001", 5), (0x268, "VsExtID", "0000000000000001", 8)):
        val = lead_hex(c.str("TESTPROCEDURE", key, dflt)) & ((1 << (8 * n)) - 1)
        m[off : off + n] = val.to_bytes(n, "little")
    flags |= 0x1C
    m[0x21C] = 1
    for key, cid_off, off, _ in CID_IDS:
        text = c.str("CID", key, "").strip()
        put16(m, off, lead_hex(text) if st.ParvexEnable and text else le16(cid, cid_off))
    flags |= 0x3F << 6
    if st.EnablePSID:
        # Without a barcode entry the MSID and PSID come from the edits; with
        # the barcode button shown (entries not complete here) the PSID is
        # zeros.  Either way the PSID is masked.
        m[0x3D0:0x3E0] = c.str("PSID", "MSIDInfo", "QXRTQXRTQXRTQXRT").encode("latin-1")[:16].ljust(16, b"\0")
        psid = bytes(32)
        if not st.BarCodeShown:
            psid = c.str("PSID", "PSIDInfo", "WBNKWBNKWBNKWBNKWBNKWBNKWBNKWBNK").encode("latin-1")[:32].ljust(32, b"\0")
        mask = got[0x378:0x380]  # random: taken from the file, checked for distinct values below
        m[0x378:0x380] = mask
        m[0x3E0:0x400] = bytes(psid[i] ^ mask[i % 8] for i in range(32))
    if st.ShowGUID:
        g = c.str("TESTPROCEDURE", "GUID", "0000000000000001")[:32]
        for i in range(len(g) // 2):
            m[0x2B0 + i] = lead_hex(g[2 * i : 2 * i + 2], 2)
        flags |= 1 << 15
    if st.ShowOrdaComponentId:
        comp = c.str("TESTPROCEDURE", "OrdaComponentID", "0000000000000001").encode("latin-1")[:48]
        m[0x2D0 : 0x2D0 + len(comp)] = comp
        flags |= 1 << 16
    m[0x300 : 0x300 + len(v1[:16])] = v1[:16]
    m[0x310 : 0x310 + len(v2[:16])] = v2[:16]
    m[0x340:0x348] = b"U1028A\0\0"
    m[0x348:0x34C] = kib_text(core0)
    m[0x34C:0x350] = kib_text(core1)
    m[0x400:0x600] = dst[:512]
    m[0x600:0x800] = flash_record_bytes(st.flash)
    flags |= 1 << 13
    put32(m, 0x214, flags)
    m[0x3C0:0x3C8] = tag[:8]
    return m


def check_nqn(st, m, got, out_file):
    serial = bytes(m[0x200:0x214]).split(b"\0", 1)[0].decode("latin-1")
    field = bytes(got[0x800:0x1000])
    text = field.split(b"\0", 1)[0].decode("latin-1")
    months = {datetime.date.today().strftime("%Y-%m")}
    try:
        months.add(datetime.date.fromtimestamp(os.path.getmtime(out_file)).strftime("%Y-%m"))
    except OSError:
        pass
    domain = st.SubNqnDomainName
    expected = [f"nqn.{ym}.com.{domain}:nvm-subsystem-sn-{serial}" for ym in sorted(months)]
    if domain is None:
        R.true("MPInfo 0x800 NVMe qualified name", re.fullmatch(r"nqn\.\d{4}-\d\d\.com\.[a-z]+:nvm-subsystem-sn-" + re.escape(serial), text) is not None, "nqn.YYYY-MM.com.<maker>:nvm-subsystem-sn-" + serial, repr(text))
    else:
        R.true("MPInfo 0x800 NVMe qualified name", text in expected, " or ".join(map(repr, expected)), repr(text))
    rest = field[len(text) :]
    bad = next((i for i, x in enumerate(rest) if x), None)
    R.true("MPInfo 0x800 NVMe qualified name NUL-terminated, zeros behind", bad is None, "zeros",
           None if bad is None else f"0x{rest[bad]:02X} at record offset 0x{0x800 + len(text) + bad:X}")


# ---------------------------------------------------------------- Parvex files


def check_parvex_crc(what, data):
    if data is None or len(data) != 4096:
        R.fail(f"{what}: size", 4096, None if data is None else len(data))
        return
    zeroed = bytearray(data)
    zeroed[32:36] = b"\0\0\0\0"
    R.equal(f"{what}: CRC-16 stamp at 32 (32-bit, upper half 0)", crc16(zeroed), le32(data, 32))


def apply_definition(csv_bytes, image):
    """Rewrites the item values of a definition into an image, as the editor does;
    also returns the CRC line and the text checksum of the bytes before it."""
    img = bytearray(image)
    lines = csv_bytes.split(b"\n")
    pos = 0
    header_at = None
    crc_line = None
    last_item_end = None
    tables = []
    skip = 0
    for raw in lines:
        start = pos
        pos += len(raw) + 1
        end = min(pos, len(csv_bytes))
        line = raw.rstrip(b"\r").decode("latin-1")
        if skip:
            skip -= 1
            continue
        if not line.strip():
            continue
        if line.startswith(("KVR", "CUS")):
            header_at = start
            continue
        if line.startswith("000-0000"):
            header_at, skip = start, 5
            continue
        if header_at is None:
            continue
        if len(line) > 1 and line[0].isdigit() and line[1] == ",":
            if tables and len(tables[-1][2]) < tables[-1][1]:
                tables[-1][2].append(line.split(","))
                last_item_end = end
            continue
        if line.startswith("CRC"):
            f = line.split(",")
            crc_line = (lead_hex(f[1], 4), lead_hex(f[2], 4))
            continue
        f = line.split(",")
        tables.append((lead_hex(f[2], 4), lead_dec(f[1], 4), []))
    for toff, _, items in tables:
        for f in items:
            place = toff + lead_hex(f[4], 4)
            fmt, value = f[3], f[2]
            start_bit, bits = lead_dec(f[5], 2), lead_dec(f[6], 4)
            if fmt in ("str", "2"):
                raw = value.encode("latin-1")[: bits // 8]
                img[place : place + len(raw)] = raw
                continue
            if fmt in ("hex", "1"):
                s = value[2:] if value[:2].lower() == "0x" else (value[1:] if value[:1].lower() == "x" else value)
                num = lead_hex(s, 16)
            elif fmt in ("dec", "0"):
                num = lead_dec(value.lstrip(" "), 20)
            else:
                continue
            word = struct.unpack_from("<Q", img, place)[0]
            for k in range(bits):
                p = start_bit + k
                if p > 63:
                    break
                word = (word & ~(1 << p)) | (((num >> k) & 1) << p)
            struct.pack_into("<Q", img, place, word)
    img[32:36] = b"\0\0\0\0"
    put32(img, 32, crc16(img))
    text_crc = crc16(csv_bytes[header_at:last_item_end]) if header_at is not None and last_item_end else None
    return img, crc_line, text_crc


def check_parvex_sources(st):
    px_dir = ci_path(st.fw, "Parvex\\PX")
    for csv in sorted(px_dir.glob("*.csv")) if px_dir.is_dir() else []:
        image = read_bytes(csv.with_suffix(".bin"))
        if image is None:
            R.fail(f"{csv.name}: image beside the definition", csv.with_suffix(".bin").name, "missing")
            continue
        check_parvex_crc(f"Parvex\\PX\\{csv.with_suffix('.bin').name}", image)
        rewritten, crc_line, text_crc = apply_definition(csv.read_bytes(), image)
        R.equal(f"Parvex\\PX\\{csv.name}: writing its item values changes nothing in the image", bytes(image), bytes(rewritten))
        if crc_line is not None:
            R.equal(f"Parvex\\PX\\{csv.name}: CRC line text checksum", text_crc, crc_line[0])
            R.equal(f"Parvex\\PX\\{csv.name}: CRC line image checksum", le32(image, 32) & 0xFFFF, crc_line[1])
    # The production copy is (re)written from the configuration's Parvex file.
    prod = read_bytes(st.fw_file("Parvex\\Parvex5190.bin"))
    if st.ParvexV2 and not st.EnableFEPX:
        chosen = read_bytes(ci_path(st.fw, "Parvex\\PX\\" + st.cfg.str("OPTION", "ParvexFile", "Parvex5190.bin")))
        R.equal("Parvex\\Parvex5190.bin is the configuration's ParvexFile", chosen, prod)
    elif st.ParvexV2 and st.EnableFEPX:
        fe = read_bytes(ci_path(st.fw, "Parvex\\PX\\" + st.cfg.str("OPTION", "ParvexFile_FE", "Parvex5190.bin")))
        be = read_bytes(ci_path(st.fw, "Parvex\\PX\\" + st.cfg.str("OPTION", "ParvexFile", "Parvex5190.bin")))
        R.equal("Parvex\\Parvex5190.bin is front end + back end", (fe or b"")[:1280] + (be or b"")[:2816], prod)
    check_parvex_crc("Parvex\\Parvex5190.bin", prod)


# ---------------------------------------------------------------- main


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2])
        return 2
    home, cfg_name, out = argv[1], argv[2], Path(argv[3])
    st = Station(home, cfg_name)
    print(f"# {cfg_name}: {'encrypted' if st.Encrypted else 'two-core'} set, {'RDT' if st.DoRDT else 'ISP'}, pad 0x{st.pad:02X}, "
          f"key manifest {'replaced' if st.ReplaceKM else 'kept'}, {'auto-signed' if st.AutoSign else 'not signed'}")
    if not R.true("flash part in the database", st.flash is not None, st.part, "no record"):
        return 1
    if not R.true("firmware folder of the flash family", st.fw is not None and st.fw.is_dir(), str(st.fw), "none"):
        return 1
    R.true("output folder exists", out.is_dir(), str(out), "missing")
    if st.AutoSign:
        R.true("selected key set is a listed one", st.KeySetValid, f"index below {st.rsa.int('Setting', 'TotalUnitItemNum', 0)}", st.KeySetIndex)
    signer = Signer(st)
    try:
        check_parvex_sources(st)
        b = Build(st)
        (encrypted(b, st, signer) if st.Encrypted else two_core(b, st))

        sfx = "_RDT" if st.DoRDT else ""
        out_file = lambda n: ci_path(out, n)  # noqa: E731

        # Images.
        for name, (expected, signed, named) in b.files.items():
            got = read_bytes(out_file(name))
            compare_image(name, expected, got, signed, named)
            if got is not None and signed and len(got) >= 0x400:
                signer.check(name, got)

        # CID area: the Parvex output and the front of MPInfo.
        if b.cid_area is not None:
            compare_fields(f"5190DL_Parvex{sfx}.bin", CID_FIELDS, b.cid_area, read_bytes(out_file(f"5190DL_Parvex{sfx}.bin")))
            if b.cid_in_clear:
                unfilled = read_bytes(st.fw_file("Parvex\\Parvex5190.bin"))
                R.equal("CID area keeps the Parvex checksum bytes 32..35 of its source", unfilled[32:36] if unfilled else None, bytes(b.cid_area[32:36]))
        cid = read_bytes(out_file(f"5190DL_Parvex{sfx}.bin"))

        # Drive setting table.
        template = read_bytes(st.fw_file("DriveSettingTable.bin"))
        dst_got = read_bytes(out_file(f"DriveSettingTable{sfx}.bin"))
        dst = None
        if template and cid:
            dst = build_dst(template[:2048], st, b.cid_area or cid, b.core0, b.core1)
            fields = [(n, o, 4) for n, o in DST_FIELDS] + [("flash record", 0x200, 512)]
            compare_fields(f"DriveSettingTable{sfx}.bin", fields, dst, dst_got)

        # MPISP images.
        b.refused = False
        v1 = mpisp(b, st, "MPISP5190.bin", "MPISP5190DL.bin", True) or b""
        v2 = None if b.refused else mpisp(b, st, "MPISP5190_2.bin", "MPISP5190DL_2.bin", False)
        if b.refused:
            for name in ("MPISP5190DL.bin", "MPISP5190DL_2.bin", f"MPInfo5190DL{sfx}.bin"):
                R.true(f"{name} not written after the refused MPISP", read_bytes(out_file(name)) is None, "absent", "present")
            print(f"# {R.checks} checks, {R.failures} failed")
            return 1 if R.failures else 0
        if v2 is None:
            b.deleted.add("MPISP5190DL_2.bin")
            v2 = b""
        for name in ("MPISP5190DL.bin", "MPISP5190DL_2.bin"):
            if name in b.files:
                expected, signed, named = b.files[name]
                got = read_bytes(out_file(name))
                compare_image(name, expected, got, signed, named)
                if got is not None and signed:
                    signer.check(name, got)

        # MPInfo.
        mp_got = read_bytes(out_file(f"MPInfo5190DL{sfx}.bin"))
        if mp_got is None or len(mp_got) != 8192:
            R.fail(f"MPInfo5190DL{sfx}.bin: size", 8192, None if mp_got is None else len(mp_got))
        elif b.tag is not None and dst_got is not None and cid is not None:
            R.equal(f"MPInfo5190DL{sfx}.bin 0..4095 is the CID area", bytes(cid), bytes(mp_got[:4096]))
            rec = mp_got[4096:]
            m = build_mpinfo(st, b.cid_area or cid, dst_got, b.tag, v1, v2, b.core0, b.core1, rec)
            if st.AutoDateMask:
                R.note("EnableAutoDateMask is on: the serial number may follow the date mask")
            compare_fields(f"MPInfo5190DL{sfx}.bin record", MPINFO_FIELDS, m[:0x800], bytes(rec[:0x800]))
            check_nqn(st, m, rec, out_file(f"MPInfo5190DL{sfx}.bin"))
            if st.EnablePSID:
                mask = rec[0x378:0x380]
                R.true("MPInfo PSID mask of 8 distinct bytes", len(set(mask)) == 8, "distinct", mask.hex(" "))
            if dst is not None:
                R.equal("MPInfo 0x400 holds the rebuilt drive setting table", bytes(dst[:512]), bytes(rec[0x400:0x600]))

        # eFuse key.
        efuse = read_bytes(st.fw_file("EfuseKey.bin"))
        got = read_bytes(out_file("EfuseKey.bin"))
        if efuse is not None:
            R.equal("EfuseKey.bin is the firmware folder's copy", efuse, got)
        else:
            R.equal("EfuseKey.bin absent (no source)", None, got)

        # Which files are there, and which are not.
        expected_names = set(b.files) | {f"5190DL_Parvex{sfx}.bin", f"DriveSettingTable{sfx}.bin", f"MPInfo5190DL{sfx}.bin", "MPISP5190DL.bin"}
        if efuse is not None:
            expected_names.add("EfuseKey.bin")
        present = {p.name for p in out.iterdir()} if out.is_dir() else set()
        R.equal("output folder holds exactly the file set", sorted(expected_names), sorted(present))
        for name in sorted(b.deleted):
            R.true(f"{name} deleted", name not in present, "absent", "present")
    finally:
        signer.close()
    print(f"# {R.checks} checks, {R.failures} failed")
    return 1 if R.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
