// A small program folder with a firmware folder and synthetic images whose
// CSS tables the tests lay out themselves.
#pragma once

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "common/Paths.h"
#include "images/ImageSettings.h"
#include "images/IspImage.h"
#include "images/LinuxFileSet.h"
#include "images/Messages.h"
#include "images/SigningLibrary.h"
#include "tests/common/TempDir.h"
#include "tests/images/TestKeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace mp::test {

using Bytes = std::vector<uint8_t>;

// Test scaffolding for the image builders: each test gets a temporary program folder holding a
// firmware folder, and the helpers write synthetic firmware files whose CSS tables they lay out by
// hand. The table starts at 0x290 and holds 48-byte entries, with type, offset and length as
// little-endian words at +0, +4 and +8 and a 32-byte SHA-256 digest at +16. With putEntry,
// digestAt and shaOf a test places parts and then checks the digests the builder filled. SetUp
// must run before any helper, since every path hangs off the temporary folder, and messages
// collects what the code under test reports.
inline void putEntry(Bytes& img, size_t index, uint32_t type, uint32_t offset, uint32_t length) {
    uint8_t* p = img.data() + 0x290 + 48 * index;
    putLe32(p, type);
    putLe32(p + 4, offset);
    putLe32(p + 8, length);
}

// Byte i is seed + 13*i + (i >> 8) cut to 8 bits, so neighbouring bytes and 256-byte blocks
// differ; for seed 1, byte 256 is (1 + 3328 + 1) mod 256 = 2. Equal seeds and sizes give equal
// bytes, so a test can rebuild an input to compare against.
inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13 + (i >> 8));
    return b;
}

inline Bytes readAll(const std::string& path) {
    Bytes b;
    readWholeFile(path, b);
    return b;
}

// Copies the 32-byte digest field 16 bytes into the entry's 48-byte slot; the image must reach
// past that slot.
inline std::array<uint8_t, 32> digestAt(const Bytes& img, size_t entry) {
    std::array<uint8_t, 32> d{};
    std::memcpy(d.data(), img.data() + 0x290 + 48 * entry + 16, 32);
    return d;
}

inline std::array<uint8_t, 32> shaOf(const Bytes& img, size_t off, size_t len) {
    return refSha256({img.data() + off, len});
}

class ImageFixture : public ::testing::Test {
public:
    void SetUp() override {
        // setProgramFolder points the code under test at the temporary folder, so the firmware and
        // output folders below are looked up there.
        home = dir.str();
        setProgramFolder(home);
        fw = home + "firmware/KIOXIA/BiCS5/";
        createFolder(fw + "Parvex/PX");
        flash.valid = true;
        flash.partName = "KIOXIA BiCS5 TEST";
        flash.familyCode = 41;
        flash.firmwareFolderText = "firmware\\KIOXIA\\BiCS5\\";
        flash.firmwareFolder = fw;
        // record[k] = k makes each slot recognisable in output: the Linux set test expects record
        // 5 as the word 5 at drive setting table offset 0x200 + 4*5.
        for (size_t k = 0; k < flash.record.size(); ++k)
            flash.record[k] = int32_t(k);
        // Parvex names read from Parvex/PX/; the front-end name matters to cases that set
        // EnableFEPX.
        settings.ParvexFile = "px.bin";
        settings.ParvexFileFE = "fe.bin";
        out = home + "out/";
        createFolder(out);
    }
    void TearDown() override {
        // Unloads a library a case may have loaded and clears the program folder, so the next test
        // starts without either.
        signer.unload();
        setProgramFolder({});
    }

    void renameFw(const std::string& from, const std::string& to) {
        std::filesystem::rename(fw + from, fw + to);
    }
    // ASSERT_TRUE inside a void helper ends only this helper on failure; the calling test goes on.
    void put(const std::string& name, const Bytes& b) { ASSERT_TRUE(writeFileAtomic(fw + name, b)); }
    Bytes output(const std::string& name) { return readAll(out + name); }
    bool hasOutput(const std::string& name) { return fileExists(out + name); }

    // Parvex table with a recognisable CID area.
    Bytes parvexTable() {
        Bytes px = pattern(4096, 0x40);
        std::memcpy(px.data(), "ISP Rev:", 8);
        return px;
    }

    // Two-core pair: core 1 of size1 with its CSS table, core 0 of size0;
    // the CID area sits at the image end minus 0x10000.
    struct TwoCore {
        Bytes core0, core1, boot;
    };
    // Writes core 0, core 1 and the boot file with the given suffix and returns their bytes. Core
    // 1 holds the table: entry 0 (type 5) spans from 0x400 to the end of the pair joined core 1
    // first, and entry 1 (type 0x100) is 0x100 bytes at 0x1000; with the defaults entry 0 covers
    // 0x21000 + 0x30000 - 0x400 = 0x50C00 bytes.
    TwoCore makeTwoCore(size_t size1 = 0x21000, size_t size0 = 0x30000, std::string_view suffix = "") {
        TwoCore t;
        t.core1 = pattern(size1, 1);
        t.core0 = pattern(size0, 2);
        // Zeroes 0x290 to 0x400 so only the entries put below hold values there.
        std::fill(t.core1.begin() + 0x290, t.core1.begin() + 0x400, 0);
        putEntry(t.core1, 0, 5, 0x400, uint32_t(size1 + size0 - 0x400));
        putEntry(t.core1, 1, 0x100, 0x1000, 0x100);
        // Reduces to size0 - 0x10000, the place in core 0 of the joined end minus 0x10000; with
        // the defaults 0x20000, which is 0x41000 in the joined image.
        size_t cid = size1 + size0 - 0x10000 - size1; // inside core 0
        std::memcpy(t.core0.data() + cid, "ISP Rev:", 8);
        // A tag 0x10 bytes before core 0's offset 0x10000; the Linux set test finds its first 8
        // bytes in the MP info record.
        std::memcpy(t.core0.data() + 0xFFF0, "TAGCORE0TAILTAIL", 16);
        t.boot = pattern(0x2000, 3);
        std::fill(t.boot.begin() + 0x290, t.boot.begin() + 0x400, 0);
        // The boot entry claims 0x4000 bytes of a 0x2000-byte file, so a filled digest can only
        // cover the 0x1C00 bytes after 0x400.
        putEntry(t.boot, 0, 3, 0x400, 0x4000);
        std::string s(suffix);
        put("ISP5190DL_core0" + s + ".bin", t.core0);
        put("ISP5190DL_core1" + s + ".bin", t.core1);
        put("BootISP5190" + s + ".bin", t.boot);
        return t;
    }

    // Encrypted-set image file of 0x60000 bytes: boot part (0x5000, key
    // manifest entry at 0x4000), ISP part from 0x5000 to the end, parameter
    // part over the CID area at 0x50000.
    Bytes makeEncrypted(std::string_view name = "ISP5190DL.bin") {
        // Side effect: the settings switch to the encrypted set.
        settings.EnabledFwEncryption = true;
        Bytes img = pattern(0x60000, 5);
        std::fill(img.begin() + 0x290, img.begin() + 0x400, 0);
        putEntry(img, 0, 3, 0x400, 0x4C00);
        // 0x5000 + 0x5B000 ends exactly at the file end 0x60000; one byte more is rejected in
        // EncryptedRdtAndBadHeaders.
        putEntry(img, 1, 5, 0x5000, 0x5B000);
        putEntry(img, 2, 0x100, 0x4000, 0x200);
        putEntry(img, 3, 8, 0x50000, 0x1000);
        std::memcpy(img.data() + 0x50000, "ISP Rev:", 8);
        // 0x2FFF0 = 0x20000 + 0xFFF0 into the ISP part: the same place in core 0 as the two-core
        // tag when core 1 is 0x20000 long.
        std::memcpy(img.data() + 0x5000 + 0x2FFF0, "ENCTAG01ENCTAG02", 16);
        put(std::string(name), img);
        return img;
    }

    ImageJob job() { return ImageJob{settings, flash, messages, signer}; }

    bool generate(bool rdt, IspVariant v, size_t* size = nullptr) {
        // A fresh zeroed 0x100000-byte buffer each call, so bytes from an earlier run cannot pass
        // for output and the fuzz test can check the size stays put.
        buffer.assign(0x100000, 0);
        ImageJob j = job();
        return generateIspFiles(j, out, rdt, v, buffer, size);
    }

    // Whole messages only; tests that know just a prefix use rfind(text, 0) instead.
    bool hasError(std::string_view text) const {
        for (const auto& e : messages.errors())
            if (e == text) return true;
        return false;
    }

    // Owns the temporary folder; SetUp takes home from it.
    TempDir dir;
    std::string home, fw, out;
    FlashSelection flash;
    ImageSettings settings;
    RecordingMessageSink messages;
    SigningLibrary signer;
    Bytes buffer;
};

} // namespace mp::test
