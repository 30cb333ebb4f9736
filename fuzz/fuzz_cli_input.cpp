// The program's readers of outside bytes: telling a stream's type from its
// first bytes, a WAVE header on the compressed side, and a WAVE stream on
// the PCM side read to the end. The first byte chooses the reader's block
// size (and whether the bytes are the whole input); every result must stay
// inside what was given.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "ByteFile.h"
#include "PcmFile.h"
#include "WaveFile.h"
#include "qelzanthe2/Catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t block = 1 + data[0] % 64 * 97;
    const std::span<const uint8_t> bytes(data + 1, size - 1);

    // The top bit of the first byte: whether the bytes are the whole input.
    const qel::StreamType t = qel::DetectStreamType(bytes, (data[0] & 0x80) != 0);
    if (t.kind == qel::StreamType::kMpeg && (t.rate < 8000 || t.rate > 48000 || t.channels < 1 || t.channels > 2))
        std::abort();
    (void)qel::Id3v2Length(bytes);
    (void)qel::Id3v2ChainLength(bytes);

    // fmemopen does not take an empty buffer.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    copy.push_back(0);
    if (std::FILE* f = fmemopen(copy.data(), copy.size() - 1 == 0 ? 1 : copy.size() - 1, "rb")) {
        qel::cli::CByteFile in;
        in.AttachRead(f);
        qel::cli::CWaveFile::Record record;
        uint32_t dataBytes = 0;
        std::string why;
        (void)qel::cli::CWaveFile::ReadHeader(in, record, dataBytes, why);
        std::fclose(f);
    }
    if (std::FILE* f = fmemopen(copy.data(), copy.size() - 1 == 0 ? 1 : copy.size() - 1, "rb")) {
        qel::cli::CPcmFile pcm;
        if (pcm.OpenReadStream(f, "wav")) {
            if (pcm.Channels() < 1 || pcm.Channels() > 2) std::abort();
            std::vector<int16_t> samples(block);
            size_t total = 0;
            while (size_t n = pcm.Read(samples.data(), samples.size())) {
                total += n;
                // 8-bit PCM gives the most samples per byte: one a byte.
                if (total > size) std::abort();
                if (n < samples.size()) break;
            }
        }
        std::fclose(f);
    }
    return 0;
}
