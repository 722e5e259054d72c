"""The station the NVMe/TCP phase serves: a mkstation folder with a drive in
ROM and one in ISP, a production configuration that formats (exFAT), and the
same sequence run on the simulated station for reference."""

import base64
import os
import re
import shutil
import subprocess

from .report import fail

NQN_PREFIX = "nqn.2024-01.io.mptool.sim:"
NEW_SERIAL = "KVTCPSN0000000000001"
NEW_MODEL = "KV5190DL TCP SSD"
NEW_EUI64 = "0012AB00000000A1"
NEW_NGUID = "0012AB00000000A10012AB00000000A1"
# Setting.Set of the SN change on port 1: a new serial number, EUI-64 and
# NGUID (the drives of one configuration share the configuration's NGUID,
# and Linux takes a namespace whose identifiers another drive reports already
# for none at all).
SN_SETTING = ("[SNINDICATOR]\r\nENSNINDICATOR=1\r\nENENGUIDChange=1\r\nPHYSICALDRIVE1_SN=%s\r\n"
              "PHYSICALDRIVE1_MD=%s\r\nEUI64_1=%s\r\nNGUID_1=%s\r\n" % (NEW_SERIAL, NEW_MODEL, NEW_EUI64, NEW_NGUID))


def _edit(path, edit):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    with open(path, "wb") as f:
        f.write(edit(text).encode("latin-1"))


def make_station(mkstation, folder):
    r = subprocess.run([mkstation, folder, "--drives", "2", "--states", "rom,isp"], capture_output=True, text=True)
    if r.returncode != 0:
        fail("mkstation failed: " + r.stderr)
    # Waits of the drives take no time; the tool's own pauses stay real on Linux.
    _edit(os.path.join(folder, "Sim", "Rig.ini"), lambda t: t.replace("[Station]\r\n", "[Station]\r\nTimeScalePercent=0\r\n"))
    _edit(os.path.join(folder, "System.ini"), lambda t: t.replace("[OPTION]\r\n", "[OPTION]\r\nShowFormatDisk=1\r\n"))
    config = os.path.join(folder, "Config", "KV5190DL_BiCS5_512GB.ini")
    _edit(config, lambda t: re.sub(r"FormatFS=\d+", "FormatFS=2", re.sub(r"FormatSet=\d+", "FormatSet=1", t)))


class Reference:
    """The guest's TCP sequence on the simulated station, in a copy of the station."""

    def __init__(self, mpcli, station, workdir):
        self.folder = os.path.join(workdir, "reference")
        shutil.copytree(station, self.folder)
        self.mpcli = mpcli
        self.outputs = {}
        self.error = None

    def _mpcli(self, name, *args):
        env = dict(os.environ, MPTOOL_HOME=self.folder, MPTOOL_PLATFORM="sim")
        r = subprocess.run([self.mpcli] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                           timeout=300)
        self.outputs[name] = r.stdout.decode(errors="replace")

    def run(self):
        try:
            self._mpcli("run-rom", "run", "--ports", "1", "--keep-power", "--json")
            with open(os.path.join(self.folder, "Setting.Set"), "w", newline="") as f:
                f.write(SN_SETTING)
            self._mpcli("snchange", "snchange", "--ports", "1", "--keep-power", "--json")
            os.remove(os.path.join(self.folder, "Setting.Set"))
            self._mpcli("run-isp", "run", "--ports", "2", "--keep-power", "--json")
            self._mpcli("rdt", "rdt", "--json")
        except (OSError, subprocess.SubprocessError) as e:
            self.error = str(e)

    def files(self):
        """The run log and the MPInfo dumps, as the guest reports them."""
        out = {"log": [], "mpinfo": {}}
        logs = os.path.join(self.folder, "Log File")
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            if not name.endswith(".txt"):  # the run history's database sits beside the logs
                continue
            with open(os.path.join(logs, name), "rb") as f:
                out["log"].append(f.read())
        results = os.path.join(self.folder, "TestResult")
        for root, _, names in os.walk(results):
            for name in names:
                if "MpInfo" in name and name.endswith(".bin"):
                    with open(os.path.join(root, name), "rb") as f:
                        out["mpinfo"][name] = f.read()
        return out


def guest_files(text):
    out = {"log": [], "mpinfo": {}}
    for line in text.splitlines():
        parts = line.split(" ")
        if parts[0] == "@log" and len(parts) == 2:
            out["log"].append(base64.b64decode(parts[1]))
        elif parts[0] == "@mpinfo" and len(parts) == 3:
            out["mpinfo"][parts[1]] = base64.b64decode(parts[2])
    return out
