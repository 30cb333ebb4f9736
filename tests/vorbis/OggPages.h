// A small, independent reader and writer of Ogg pages for the tests: checks
// the framing the encoder produces (capture pattern, CRC, flags, serials,
// sequence numbers) and builds altered streams (long headers, other serials,
// broken header packets) from good ones.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qel::test {

struct OggPage {
    uint8_t type = 0;  // 1 continued packet, 2 beginning of stream, 4 end of stream
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    bool crcOk = false;
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
};

inline uint32_t OggCrc(const uint8_t* data, size_t n) {
    // CRC-32 with polynomial 0x04C11DB7, no reflection, initial value 0.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t{data[i]} << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void PutLe(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every complete page of the bytes, in order; *rest receives the bytes after
// the last complete page. Bytes that are not a page stop the parse.
inline std::vector<OggPage> ParsePages(const std::vector<uint8_t>& bytes, size_t* rest = nullptr) {
    std::vector<OggPage> pages;
    size_t pos = 0;
    while (pos + 27 <= bytes.size() && std::memcmp(&bytes[pos], "OggS", 4) == 0) {
        const uint8_t* h = &bytes[pos];
        const size_t segs = h[26];
        if (pos + 27 + segs > bytes.size()) break;
        size_t bodyLen = 0;
        for (size_t i = 0; i < segs; ++i) bodyLen += h[27 + i];
        const size_t len = 27 + segs + bodyLen;
        if (pos + len > bytes.size()) break;
        OggPage p;
        p.type = h[5];
        p.granule = static_cast<int64_t>(uint64_t{Le32(h + 6)} | uint64_t{Le32(h + 10)} << 32);
        p.serial = Le32(h + 14);
        p.sequence = Le32(h + 18);
        p.lacing.assign(h + 27, h + 27 + segs);
        p.body.assign(h + 27 + segs, h + len);
        std::vector<uint8_t> copy(h, h + len);
        std::memset(&copy[22], 0, 4);
        p.crcOk = OggCrc(copy.data(), copy.size()) == Le32(h + 22);
        pages.push_back(std::move(p));
        pos += len;
    }
    if (rest) *rest = bytes.size() - pos;
    return pages;
}

inline std::vector<uint8_t> WritePage(const OggPage& p) {
    std::vector<uint8_t> out(27 + p.lacing.size() + p.body.size(), 0);
    std::memcpy(out.data(), "OggS", 4);
    out[5] = p.type;
    PutLe(out, 6, static_cast<uint64_t>(p.granule), 8);
    PutLe(out, 14, p.serial, 4);
    PutLe(out, 18, p.sequence, 4);
    out[26] = static_cast<uint8_t>(p.lacing.size());
    std::memcpy(&out[27], p.lacing.data(), p.lacing.size());
    if (!p.body.empty()) std::memcpy(&out[27 + p.lacing.size()], p.body.data(), p.body.size());
    PutLe(out, 22, OggCrc(out.data(), out.size()), 4);
    return out;
}

inline std::vector<uint8_t> WritePages(const std::vector<OggPage>& pages) {
    std::vector<uint8_t> out;
    for (const OggPage& p : pages) {
        const std::vector<uint8_t> b = WritePage(p);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The packets that end on pages [first, last), joined across page borders.
inline std::vector<std::vector<uint8_t>> Packets(const std::vector<OggPage>& pages, size_t first, size_t last) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> current;
    for (size_t i = first; i < last && i < pages.size(); ++i) {
        size_t at = 0;
        for (uint8_t seg : pages[i].lacing) {
            current.insert(current.end(), pages[i].body.begin() + at, pages[i].body.begin() + at + seg);
            at += seg;
            if (seg < 255) {
                packets.push_back(std::move(current));
                current.clear();
            }
        }
    }
    return packets;
}

// Header packets laid out on pages of at most 255 segments each; the last
// page ends with the last packet.
inline std::vector<OggPage> Paginate(const std::vector<std::vector<uint8_t>>& packets, uint32_t serial,
                                     uint32_t firstSequence) {
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
    std::vector<size_t> packetEnds;  // lacing index after each packet's last segment
    for (const auto& packet : packets) {
        size_t left = packet.size();
        for (;;) {
            const uint8_t seg = static_cast<uint8_t>(left >= 255 ? 255 : left);
            lacing.push_back(seg);
            left -= seg;
            if (seg < 255) break;
        }
        body.insert(body.end(), packet.begin(), packet.end());
        packetEnds.push_back(lacing.size());
    }
    std::vector<OggPage> pages;
    size_t seg = 0, at = 0;
    bool continued = false;
    while (seg < lacing.size()) {
        OggPage p;
        p.serial = serial;
        p.sequence = firstSequence + static_cast<uint32_t>(pages.size());
        p.type = continued ? 1 : 0;
        const size_t n = std::min<size_t>(255, lacing.size() - seg);
        p.lacing.assign(lacing.begin() + seg, lacing.begin() + seg + n);
        size_t len = 0;
        for (uint8_t l : p.lacing) len += l;
        p.body.assign(body.begin() + at, body.begin() + at + len);
        bool ends = false;
        for (size_t e : packetEnds) ends = ends || (e > seg && e <= seg + n);
        p.granule = ends ? 0 : -1;
        continued = p.lacing.back() == 255;
        seg += n;
        at += len;
        pages.push_back(std::move(p));
    }
    return pages;
}

}  // namespace qel::test
