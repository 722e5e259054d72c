// A small sysfs tree in a temporary folder, shaped like the kernel's: an
// NVMe drive that may be a port, the station's own NVMe disk (mounted at /),
// a disk below a device mapper (mounted at /home), a namespace-less NVMe
// controller, a SATA disk holding swap and a USB stick behind a hub.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace mp::test {

// Builds the tree when constructed and deletes it when destroyed; tests point the code under test
// at root(), mountInfo() and swaps() in place of the live system tables.
class FakeSysfs {
public:
    FakeSysfs() {
        // The process id plus a per-process counter keep apart the trees of parallel test
        // processes and of several instances in one process.
        root_ = std::filesystem::temp_directory_path() /
                ("mp_fake_sysfs_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        // Clears anything left at that path before building.
        std::filesystem::remove_all(root_);
        build();
    }
    ~FakeSysfs() { std::filesystem::remove_all(root_); }
    // Copying is deleted because each copy's destructor would remove the same tree.
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string root() const { return root_.string(); }
    std::string path(const std::string& rel) const { return (root_ / rel).string(); }

    // Mount and swap tables beside the tree.
    std::string mountInfo() const { return path("mountinfo"); }
    std::string swaps() const { return path("swaps"); }
    void setMounts(const std::string& text) const { put("mountinfo", text); }

    // Root is on 259:2, the dev written for nvme1n1p1, and /home is on 254:0, the dm-0 node whose
    // slave is nvme2n1p1; so nvme1 and nvme2 back mounted filesystems while nvme0 backs none.
    static constexpr const char* kStationMounts =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme1n1p1 rw\n"
        "23 22 254:0 / /home rw,relatime shared:2 - ext4 /dev/mapper/vg-home rw\n"
        "24 22 0:21 / /proc rw,nosuid shared:3 - proc proc rw\n";

    // Creates any missing parent folders, overwrites an earlier file and ends the text with a
    // newline, as sysfs attribute files do.
    void put(const std::string& rel, const std::string& text) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }
    // Targets are absolute paths inside the tree, so following a link never leaves the temporary
    // folder.
    void link(const std::string& rel, const std::string& target) const {
        const auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_directory_symlink(target, p);
    }

    // An NVMe/TCP controller with one namespace, shared through its
    // subsystem as the kernel's multipath does.
    void fabrics(int n, const std::string& serial, const std::string& address, const std::string& eui) const {
        const std::string ctrl = "devices/virtual/nvme-fabrics/ctl/nvme" + std::to_string(n);
        put(ctrl + "/model", "KV5190DL SIM SSD");
        put(ctrl + "/serial", serial);
        put(ctrl + "/firmware_rev", "SIM10001");
        put(ctrl + "/transport", "tcp");
        put(ctrl + "/address", address);
        link("class/nvme/nvme" + std::to_string(n), root_ / ctrl);
        const std::string subsys = "devices/virtual/nvme-subsystem/nvme-subsys" + std::to_string(n);
        link(subsys + "/nvme" + std::to_string(n), root_ / ctrl);
        const std::string ns = "nvme" + std::to_string(n) + "n1";
        put(subsys + "/" + ns + "/dev", "259:9");
        put(subsys + "/" + ns + "/size", "1000215216");
        put(subsys + "/" + ns + "/nsid", "1");
        put(subsys + "/" + ns + "/eui", eui);
        put(subsys + "/" + ns + "/queue/logical_block_size", "512");
        link("block/" + ns, root_ / (subsys + "/" + ns));
    }

private:
    // A function-local static gives one counter per process without a definition outside the
    // class.
    static int& counter() {
        static int n = 0;
        return n;
    }

    // Every PCI function gets the same subsystem ids, revision and class 0x010802, and only vendor
    // and device differ.
    void pci(const std::string& dir, const char* vendor, const char* device) const {
        put(dir + "/vendor", vendor);
        put(dir + "/device", device);
        put(dir + "/subsystem_vendor", "0x1af4");
        put(dir + "/subsystem_device", "0x1100");
        put(dir + "/revision", "0x02");
        put(dir + "/class", "0x010802");
    }
    // The controller sits at pciDir/nvme/nvmeN with a device link back to its PCI folder and a
    // class/nvme entry; without a namespace nothing more is written, which is how nvme3 is built.
    void nvme(const std::string& pciDir, int n, const std::string& serial, bool withNamespace,
              const std::string& dev) const {
        const std::string c = pciDir + "/nvme/nvme" + std::to_string(n);
        put(c + "/model", "QEMU NVMe Ctrl");
        put(c + "/serial", serial);
        put(c + "/firmware_rev", "8.0.0");
        link(c + "/device", root_ / pciDir);
        link("class/nvme/nvme" + std::to_string(n), root_ / c);
        if (!withNamespace) return;
        const std::string ns = "nvme" + std::to_string(n) + "n1";
        put(c + "/" + ns + "/dev", dev);
        put(c + "/" + ns + "/size", "131072");
        put(c + "/" + ns + "/nsid", "1");
        put(c + "/" + ns + "/queue/logical_block_size", "512");
        link("block/" + ns, root_ / (c + "/" + ns));
    }

    // Controllers 0 to 3 each get their own PCI function, and nvme1 and nvme2 also get a first
    // partition whose dev numbers match the mount table and dm-0's slave entry.
    void build() const {
        const std::string p = "devices/pci0000:00/";
        pci(p + "0000:00:04.0", "0x1b36", "0x0010");
        nvme(p + "0000:00:04.0", 0, "PORTDRIVE1", true, "259:0");
        pci(p + "0000:00:05.0", "0x1b36", "0x0010");
        nvme(p + "0000:00:05.0", 1, "SYSDRIVE", true, "259:1");
        put(p + "0000:00:05.0/nvme/nvme1/nvme1n1/nvme1n1p1/partition", "1");
        put(p + "0000:00:05.0/nvme/nvme1/nvme1n1/nvme1n1p1/dev", "259:2");
        pci(p + "0000:00:06.0", "0x1b36", "0x0010");
        nvme(p + "0000:00:06.0", 2, "HOMEDRIVE", true, "259:3");
        put(p + "0000:00:06.0/nvme/nvme2/nvme2n1/nvme2n1p1/partition", "1");
        put(p + "0000:00:06.0/nvme/nvme2/nvme2n1/nvme2n1p1/dev", "259:4");
        put("devices/virtual/block/dm-0/dev", "254:0");
        put("devices/virtual/block/dm-0/slaves/nvme2n1p1/dev", "259:4");
        link("block/dm-0", root_ / "devices/virtual/block/dm-0");
        pci(p + "0000:00:07.0", "0x1b36", "0x0010");
        nvme(p + "0000:00:07.0", 3, "BLANKDRIVE", false, "");

        // SATA disk with swap on its second partition.
        const std::string ata = p + "0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
        put(ata + "/vendor", "ATA");
        put(ata + "/model", "QEMU HARDDISK");
        put(ata + "/rev", "2.5+");
        put(ata + "/block/sdb/dev", "8:16");
        put(ata + "/block/sdb/size", "65536");
        put(ata + "/block/sdb/sdb2/partition", "2");
        put(ata + "/block/sdb/sdb2/dev", "8:18");
        link("block/sdb", root_ / (ata + "/block/sdb"));

        // USB: root hub usb2 -> hub 2-1 -> stick 2-1.3 on its port 3.
        const std::string hcd = p + "0000:00:1d.0";
        pci(hcd, "0x8086", "0x24cd");
        const std::string rootHub = hcd + "/usb2";
        usb(rootHub, "1", "0", "1d6b", "0003", "09", "4", "xHCI Host Controller", "");
        usb(rootHub + "/2-1", "2", "1", "0409", "55aa", "09", "4", "QEMU USB Hub", "");
        const std::string stick = rootHub + "/2-1/2-1.3";
        usb(stick, "3", "1.3", "46f4", "0001", "00", "0", "QEMU USB HARDDRIVE", "USBSERIAL1");
        put(stick + "/2-1.3:1.0/bInterfaceClass", "08");
        const std::string sdev = stick + "/2-1.3:1.0/host6/target6:0:0/6:0:0:0";
        put(sdev + "/vendor", "QEMU");
        put(sdev + "/model", "QEMU HARDDISK");
        put(sdev + "/rev", "2.5+");
        put(sdev + "/scsi_generic/sg1/dev", "21:1");
        put(sdev + "/block/sda/dev", "8:0");
        put(sdev + "/block/sda/size", "32768");
        link("block/sda", root_ / (sdev + "/block/sda"));
        link("bus/usb/devices/usb2", root_ / rootHub);
        link("bus/usb/devices/2-1", root_ / (rootHub + "/2-1"));
        link("bus/usb/devices/2-1.3", root_ / stick);
        link("bus/usb/devices/2-1.3:1.0", root_ / (stick + "/2-1.3:1.0"));

        // The swaps table lists /dev/sdb2 as a partition plus a file entry that matches no device
        // in the tree.
        setMounts(kStationMounts);
        put("swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                     "/dev/sdb2                               partition\t1048572\t\t0\t\t-2\n"
                     "/swapfile                               file\t\t1048572\t\t0\t\t-3");
    }

    // Every device is put on bus 2, and a serial file is written only when serial is non-empty, so
    // neither hub gets one.
    void usb(const std::string& dir, const char* devnum, const char* devpath, const char* vid,
             const char* pid, const char* cls, const char* maxchild, const char* product,
             const char* serial) const {
        put(dir + "/busnum", "2");
        put(dir + "/devnum", devnum);
        put(dir + "/devpath", devpath);
        put(dir + "/idVendor", vid);
        put(dir + "/idProduct", pid);
        put(dir + "/bcdDevice", "0000");
        put(dir + "/bDeviceClass", cls);
        put(dir + "/maxchild", maxchild);
        put(dir + "/product", product);
        if (*serial) put(dir + "/serial", serial);
    }

    std::filesystem::path root_;
};

} // namespace mp::test
