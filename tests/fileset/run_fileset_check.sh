#!/usr/bin/env bash
# Builds a demo station, lets the tool write the Linux file set of each
# product (two-core and encrypted set, with and without RDT, and once more
# with the optional panels and unusual values switched on), and has the
# independent checker rebuild every file from the station's inputs.
#
# usage: run_fileset_check.sh MKSTATION MPTOOL PYTHON CHECKER [MPCLI]
set -u
mkstation=$1 mptool=$2 python=$3 checker=$4
mpcli=${5:-$(dirname "$mptool")/mpcli}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
station=$work/station
failed=0

"$mkstation" "$station" >"$work/mkstation.log" 2>&1 || {
    cat "$work/mkstation.log"
    echo "FAIL mkstation could not write a station"
    exit 1
}

# set_keys FILE SECTION KEY=VALUE...: replaces or adds keys of one section.
set_keys() {
    "$python" - "$@" <<'PY'
import re, sys
path, section, pairs = sys.argv[1], sys.argv[2], dict(a.split("=", 1) for a in sys.argv[3:])
out, cur, done = [], None, set()
def flush():
    out.extend(f"{k}={v}" for k, v in pairs.items() if k not in done)
    done.update(pairs)
for line in open(path, encoding="latin-1").read().splitlines():
    m = re.match(r"\[(.*)\]", line)
    if m:
        if cur is not None and cur.lower() == section.lower():
            flush()
        cur = m.group(1)
    elif cur is not None and cur.lower() == section.lower() and line.split("=", 1)[0] in pairs:
        k = line.split("=", 1)[0]
        out.append(f"{k}={pairs[k]}")
        done.add(k)
        continue
    out.append(line)
if cur is not None and cur.lower() == section.lower():
    flush()
if any(k not in done for k in pairs):
    out.append(f"[{section}]")
    flush()
open(path, "w", encoding="latin-1").write("\n".join(out) + "\n")
PY
}

# build_and_check CONFIG OUTPUT-FOLDER LABEL
build_and_check() {
    local cfg=$1 out=$2 label=$3
    echo "=== $label"
    if ! MPTOOL_HOME=$station/ "$mptool" -action create_image -out "$out" -cnfg "$cfg" >"$work/mptool.log" 2>&1; then
        cat "$work/mptool.log"
        echo "FAIL $label: create_image failed"
        failed=1
        return
    fi
    if ! "$python" "$checker" "$station" "$cfg" "$station/$out" >"$work/check.log" 2>&1; then
        failed=1
        grep -v '^ok ' "$work/check.log"
    else
        grep -c '^ok ' "$work/check.log" | sed 's/$/ checks ok/'
        grep '^note ' "$work/check.log" || true
    fi
}

two=KV5190DL_BiCS5_512GB
enc=KV5190DL_BiCS4_512GB_ENC
sys_ini=$station/System.ini

for rdt in 0 1; do
    set_keys "$station/Config/$two.ini" TESTPROCEDURE ProgramRDT=$rdt
    build_and_check $two "Out_two_$rdt" "two-core set, ProgramRDT=$rdt"
done
set_keys "$station/Config/$two.ini" TESTPROCEDURE ProgramRDT=0

set_keys "$sys_ini" OPTION EnabledFwEncryption=1
for rdt in 0 1; do
    set_keys "$station/Config/$enc.ini" TESTPROCEDURE ProgramRDT=$rdt
    build_and_check $enc "Out_enc_$rdt" "encrypted set, ProgramRDT=$rdt"
done
set_keys "$station/Config/$enc.ini" TESTPROCEDURE ProgramRDT=0
set_keys "$sys_ini" OPTION EnabledFwEncryption=0

# A definition edited as the Parvex editor edits it: the definition, its
# image, the CRC line and the production copy must agree with the new values.
if ! MPTOOL_HOME=$station/ "$mpcli" parvex --config $two --set "Thermal:MT1=95" --set "PCI:ASPM L1.2=0" \
    --set "Clock:PS0 Flash Clock=266" --set "PCI:PCI Device ID=51A0" >"$work/mpcli.log" 2>&1; then
    cat "$work/mpcli.log"
    echo "FAIL mpcli parvex could not edit the definition"
    failed=1
fi
build_and_check $two Out_parvex_edit "two-core set after a Parvex edit"

# The optional panels on, space padding, another key set, manual driving
# and RDT values outside their lists.
set_keys "$sys_ini" OPTION NotPaddingSpace=0 EnablePSID=1 ShowGUID=1 ShowOrdaComponentId=1 \
    ShowSmartTemperatureSet=1 ShowCHCEMap=1 DoNotEraseBad=1 ShowRdtDebugSetting=1 ShowRdtTestMode=1 \
    ShowRDTDisableThermalThrottle=1
set_keys "$station/Config/$two.ini" TESTPROCEDURE ModelName=ABC FWRevision=R1 SERIALBEGIN=SN123 IEEE=0012AB \
    ExtID=0x0000000001 GUID=00112233445566778899AABBCCDDEEFF 'OrdaComponentID="CMP12345"' ManualDriving=1 \
    EnableChCeMap=1 CESelect1=1 CHSelect3=0 CapacityMethod=2 ManualSize=256 PretestOption=1 KeepRDTResult=1 \
    EnableEndToEnd=1 RSAKeysItemIndex=1
set_keys "$station/Config/$two.ini" CID PCIDeviceID=5a5a NVMeVendorID= ThermalThrottleEnable=1 MT1=95 MT2=100 \
    MT3=110 ASPM_L1_1=0 PS0SysClock=50 PS0LDPCClock=999 PS0FlashClock=266 SmartTemperatureOffsetA1=-5 \
    SmartTemperatureOffsetA6=12
set_keys "$station/Config/$two.ini" FLASHDRIVING FlashDriving=2 FlashODT=3 ControlIODrivingCH0=12 \
    DataDrivingCH1=0 ControllerODTCH2=14 SchmittWindowCH3=13
set_keys "$station/Config/$two.ini" RDT SLCECCBitTH=300 TLCECCBitTH=300 ReadFailTH=-1 RDTTestBlockCnt=40 \
    RdtTestMode=1 DisableThermalThrottle=1 CacheMode=1 TemperatureTH=55 TotalFailTH=9 SLCLoop=200
for rdt in 0 1; do
    set_keys "$station/Config/$two.ini" TESTPROCEDURE ProgramRDT=$rdt
    build_and_check $two "Out_opt_$rdt" "two-core set with the optional panels, ProgramRDT=$rdt"
done

# Only the "_AA" and "_AB" builds of the two-core set: both are written,
# the plain names are not.
set_keys "$station/Config/$two.ini" TESTPROCEDURE ProgramRDT=0
fw_two=$station/firmware/KIOXIA/BiCS5
for f in ISP5190DL_core0 ISP5190DL_core1 BootISP5190; do
    cp "$fw_two/$f.bin" "$fw_two/${f}_AA.bin"
    mv "$fw_two/$f.bin" "$fw_two/${f}_AB.bin"
done
printf 'AB' | dd of="$fw_two/ISP5190DL_core0_AB.bin" bs=1 seek=64 conv=notrunc 2>/dev/null
build_and_check $two Out_variants "two-core set, only the _AA and _AB builds"

# Encrypted set with the digests left as delivered, the customer Parvex
# setting off, no Parvex update from the screen, the barcode button shown,
# a station capacity list, driving from DefaultDriving.ini, and neither a
# second MPISP nor an eFuse key in the firmware folder.
fw_enc=$station/firmware/WD/BiCS4
rm -f "$fw_enc/MPISP5190_2.bin" "$fw_enc/EfuseKey.bin"
printf '[FlashDrivingSet]\r\nFlashDriving=1\r\nFlashODT=2\r\nControlIODrivingCH0=AA\r\nControlIODrivingCH1=0x77\r\nDataDrivingCH2=zz\r\nControllerODTCH0=5\r\nSchmittWindowCH3=3\r\n' \
    >"$fw_enc/DefaultDriving.ini"
set_keys "$sys_ini" OPTION EnabledFwEncryption=1 DontFillSHA256=1 EnableUpdatePX=0
set_keys "$sys_ini" FUNCTION EnableBarCode=1
set_keys "$sys_ini" DISKSIZE DiskCapacity0=256GB DiskCapacity1=512GB DiskCapacity2=2TB
set_keys "$station/Config/$enc.ini" OPTION CidEnable=0
set_keys "$station/Config/$enc.ini" TESTPROCEDURE RSAKeysItemIndex=2 PretestOption=3 CapacityMethod=0 DiskCapacity=2TB
build_and_check $enc Out_enc_opt "encrypted set, digests as delivered, barcode shown, DefaultDriving.ini"

exit $failed
