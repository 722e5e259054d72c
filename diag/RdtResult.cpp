/*
 * Reads fields out of an RDT record held as a byte span that the view does not copy. Every
 * accessor goes through holds(), so a field past the end reads as 0 instead of touching bytes
 * outside the span. Bad-block entries are bounded both by the record's own fail count and by how
 * many whole 32-byte entries the bytes contain. check() turns these gaps into messages.
 */
#include "diag/RdtResult.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"

#include <algorithm>
#include <cstring>

namespace mp {

// The span's fixed size lets the fields be read without bounds checks. The block number takes its
// low byte from byte 3 and its high byte from byte 23, so 0x34 and 0x12 give block 0x1234.
RdtBadBlockEntry decodeRdtBadBlockEntry(std::span<const uint8_t, kRdtBadEntryBytes> raw) {
    const uint8_t* p = raw.data();
    RdtBadBlockEntry e;
    e.loop = getLe16(p);
    e.failType = RdtFailType(p[2] & 0x03);
    e.tlc = p[2] & 0x04;
    e.timeOut = p[2] & 0x08;
    e.block = uint16_t(p[3] | (p[23] << 8));
    e.page = getLe16(p + 4);
    // Byte 6 packs channel and CE as nibbles, and byte 7 packs LUN and plane the same way: 0x21
    // gives channel 2, CE 1.
    e.channel = p[6] >> 4;
    e.ce = p[6] & 0x0F;
    e.lun = p[7] >> 4;
    e.plane = p[7] & 0x0F;
    e.uncorrectable = p[8] == 0xFE;
    e.temperature = p[9];
    e.maxEcc = getLe16(p + 16);
    return e;
}

bool RdtResultView::hasSignature() const {
    return holds(0, kRdtSignature.size()) &&
           std::memcmp(rec_.data(), kRdtSignature.data(), kRdtSignature.size()) == 0;
}

uint16_t RdtResultView::le16(size_t off) const {
    return holds(off, 2) ? getLe16(rec_.data() + off) : 0;
}

std::array<uint8_t, 4> RdtResultView::version() const {
    return {u8(4), u8(5), u8(6), u8(7)};
}

uint16_t RdtResultView::maxEccByDie(unsigned ce, unsigned channel, unsigned die) const {
    // Out-of-range indices return 0 instead of reading a neighbouring row. Each CE row is 64
    // bytes, each channel 16 and each die 2, so CE 1, channel 2, die 3 lies at 48 + 64 + 32 + 6 =
    // 150.
    if (ce > 3 || channel > 3 || die > 3) return 0;
    return le16(kRdtMaxEccOffset + 64 * ce + 16 * channel + 2 * die);
}

RdtSettingCopy RdtResultView::settingCopy() const {
    const size_t b = kRdtSettingCopyOffset;
    RdtSettingCopy s;
    s.slcLoop = u8(b + 0);
    s.flags = u8(b + 1);
    s.refMode = u8(b + 4);
    s.slcEccTh = u8(b + 5);
    s.tlcEccTh = u8(b + 6);
    s.temperatureTh = u8(b + 7);
    s.totalFailTh = le16(b + 8);
    s.eraseFailTh = le16(b + 10);
    s.programFailTh = le16(b + 12);
    s.readFailTh = le16(b + 14);
    s.tlcLoop = u8(b + 32);
    return s;
}

size_t RdtResultView::listedEntryCount() const {
    return std::min<size_t>(totalFailCount(), kRdtMaxBadEntries);
}

size_t RdtResultView::entryCount() const {
    // The guard keeps the unsigned subtraction below from wrapping. Room counts whole entries
    // only: a record 100 bytes past 16384 has room for 3, so a total fail count of 10 answers 3.
    if (rec_.size() <= kRdtBadEntryOffset) return 0;
    const size_t room = (rec_.size() - kRdtBadEntryOffset) / kRdtBadEntryBytes;
    return std::min(listedEntryCount(), room);
}

std::optional<RdtBadBlockEntry> RdtResultView::entry(size_t index) const {
    if (index >= entryCount()) return std::nullopt;
    const size_t at = kRdtBadEntryOffset + index * kRdtBadEntryBytes;
    // Because index < entryCount(), the entry's 32 bytes lie inside the record, so the fixed-size
    // first() cannot run past its end.
    return decodeRdtBadBlockEntry(rec_.subspan(at).first<kRdtBadEntryBytes>());
}

RdtRecordCheck RdtResultView::check() const {
    RdtRecordCheck c;
    c.signature = hasSignature();
    // Without the signature nothing else is examined: complete stays false and both entry counts
    // stay 0.
    if (!c.signature) {
        c.messages.emplace_back(kRdtNotFoundText);
        return c;
    }
    c.complete = holds(0, kRdtFixedBytes);
    c.entriesListed = listedEntryCount();
    c.entriesPresent = entryCount();
    if (!c.complete)
        c.messages.push_back(
            format("RDT result truncated: %zu bytes, its table needs %zu", rec_.size(), kRdtFixedBytes));
    if (c.entriesPresent < c.entriesListed)
        c.messages.push_back(format("RDT result holds %zu of its %zu bad-block entries (%zu bytes)",
                                    c.entriesPresent, c.entriesListed, rec_.size()));
    return c;
}

std::string rdtVersionText(const std::array<uint8_t, 4>& v) {
    // The year bytes are BCD, so their hexadecimal digits read as a decimal
    // number; anything else gives no printable letter.
    const int64_t year = leadingDecimalOr(format("%02X%02X", v[0], v[1]), 0);
    const int64_t code = year - 1936;
    // A code outside printable ASCII, 0x20 to 0x7E, shows as '?'.
    const char letter = code >= 0x20 && code <= 0x7E ? char(code) : '?';
    return std::string(1, letter) + format("%02X%02X", v[2], v[3]);
}

} // namespace mp
