// The MP3 encoder library on any configuration record and any samples: the
// first bytes become the record's fields (with a valid head, or as given),
// then length-prefixed blocks become chunks, some longer than a chunk.
#include <cstring>
#include <memory>
#include <vector>

#include "BlockDriver.h"
#include "platform/lame_enc/LameEnc.h"

extern "C" uint32_t beInitStream(const qel::LameEncConfig*, uint32_t*, uint32_t*, qel::HLameEncStream*);
extern "C" uint32_t beEncodeChunk(qel::HLameEncStream, uint32_t, const int16_t*, uint8_t*, uint32_t*);
extern "C" uint32_t beDeinitStream(qel::HLameEncStream, uint8_t*, uint32_t*);
extern "C" uint32_t beCloseStream(qel::HLameEncStream);
extern "C" uint32_t beWriteVBRHeader(qel::HLameEncStream, uint8_t*, uint32_t, uint32_t*);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader reader(data, size);
    const uint8_t flags = reader.Byte();
    // The record in a heap block of exactly its size.
    auto record = std::make_unique<qel::LameEncConfig>();
    std::memset(record.get(), 0, sizeof *record);
    auto* bytes = reinterpret_cast<uint8_t*>(record.get());
    for (uint32_t i = 0; i < qel::kLameEncFieldsEnd; ++i) bytes[i] = reader.Byte();
    if (flags & 1) {
        record->kind = qel::kLameEncRecordKind;
        record->version = qel::kLameEncRecordVersion;
        record->size = qel::kLameEncRecordSize;
    }

    uint32_t chunk = 0, outSize = 0;
    qel::HLameEncStream stream = nullptr;
    if (beInitStream(record.get(), &chunk, &outSize, &stream) != qel::kLameEncOk) return 0;
    // Exactly the reported size, so that a write past it is caught.
    std::vector<uint8_t> out(outSize);
    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    while (reader.NextBlock(block, length, 2 * 2 * 1152 + 8)) {
        uint32_t written = 0;
        beEncodeChunk(stream, static_cast<uint32_t>(length / 2), reinterpret_cast<const int16_t*>(block.get()),
                      out.data(), &written);
        if (written > outSize) __builtin_trap();
    }
    uint32_t written = 0;
    beDeinitStream(stream, out.data(), &written);
    if (written > outSize) __builtin_trap();
    if (flags & 2) beWriteVBRHeader(stream, out.data(), outSize, &written);
    beCloseStream(stream);
    return 0;
}
