#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xauth fonts-dejavu-core python3 openssl
          # CI's ASan phase and the fuzz targets: clang with its sanitizer and
          # libFuzzer runtimes.
          clang libclang-rt-dev
          # The run history: the station's SQLite file, a line's PostgreSQL server
          # through libpq, and the server itself for the tests and benchmarks.
          libsqlite3-dev libpq-dev postgresql
          # The window's History page draws its yield chart with Qt Charts.
          # (Its CMake package needs the OpenGL one, which it does not pull in.)
          qt6-charts-dev libqt6opengl6-dev
          # The Linux backend's virtual-machine check: QEMU, a Debian kernel with its
          # nvme / nvme-tcp / usb-storage modules, busybox for the guest's initramfs,
          # and nvme-cli, the client held against the tool there.
          qemu-system-x86 linux-image-amd64 busybox-static nvme-cli
          # What the Linux backend formats a port's disk with (sfdisk, mkfs.vfat,
          # mkfs.exfat, mkfs.ntfs); blkid comes with util-linux.
          fdisk dosfstools exfatprogs ntfs-3g
          # The Debian package and its check: the man pages from the programs'
          # --help, dpkg-shlibdeps for the dependencies, lintian.
          help2man dpkg-dev lintian
          # mpcli's command line and its JSON (header-only).
          libcli11-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
