// TrueSpeech frames through the manager's stream, the input cut into blocks
// (a partial frame is carried to the next call, as the adapter's callers
// do): the samples must equal those of the same bytes decoded by a fresh
// stream in one call, and every whole frame must pack back to its bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BlockDriver.h"
#include "platform/acm/TrueSpeech.h"
#include "platform/acm/acm.h"

namespace {

using qel::WAVEFORMATEX;

struct Stream {
    qel::HACMSTREAM h = nullptr;
    Stream() {
        uint8_t record[180] = {};
        const WAVEFORMATEX wf{qel::WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, 32, 1, 32};
        std::memcpy(record, &wf, sizeof wf);
        record[18] = 1;
        record[20] = 240;
        const WAVEFORMATEX pcm{qel::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        if (qel::acmStreamOpen(&h, nullptr, reinterpret_cast<const WAVEFORMATEX*>(record), &pcm, nullptr, 0, 0,
                               qel::ACM_STREAMOPENF_NONREALTIME) != qel::MMSYSERR_NOERROR)
            std::abort();
    }
    ~Stream() { qel::acmStreamClose(h, 0); }

    // Converts what `pending` holds and drops the bytes used.
    void Run(std::vector<uint8_t>& pending, std::vector<uint8_t>& out, uint32_t flags) {
        uint32_t size = 0;
        qel::acmStreamSize(h, static_cast<uint32_t>(pending.size()), &size, qel::ACM_STREAMSIZEF_SOURCE);
        const size_t at = out.size();
        out.resize(at + size + 1024);
        qel::ACMSTREAMHEADER hdr{};
        hdr.cbStruct = sizeof hdr;
        hdr.pbSrc = pending.data();
        hdr.cbSrcLength = static_cast<uint32_t>(pending.size());
        hdr.pbDst = out.data() + at;
        hdr.cbDstLength = size + 1024;
        if (qel::acmStreamPrepareHeader(h, &hdr, 0) != qel::MMSYSERR_NOERROR ||
            qel::acmStreamConvert(h, &hdr, qel::ACM_STREAMCONVERTF_BLOCKALIGN | flags) != qel::MMSYSERR_NOERROR ||
            qel::acmStreamUnprepareHeader(h, &hdr, 0) != qel::MMSYSERR_NOERROR)
            std::abort();
        out.resize(at + hdr.cbDstLengthUsed);
        pending.erase(pending.begin(), pending.begin() + hdr.cbSrcLengthUsed);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    Stream cut;
    std::vector<uint8_t> stream, pending, pieces;
    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    while (in.NextBlock(block, length, 200)) {
        stream.insert(stream.end(), block.get(), block.get() + length);
        pending.insert(pending.end(), block.get(), block.get() + length);
        cut.Run(pending, pieces, 0);
    }
    cut.Run(pending, pieces, qel::ACM_STREAMCONVERTF_END);

    Stream whole;
    std::vector<uint8_t> all = stream, once;
    whole.Run(all, once, qel::ACM_STREAMCONVERTF_END);
    const size_t frames = stream.size() / 32;
    if (once.size() != frames * 480 || pieces != once) std::abort();

    for (size_t f = 0; f < frames; ++f) {
        uint8_t back[32];
        qel::CTrueSpeech::Frame::Unpack(stream.data() + 32 * f).Pack(back);
        if (std::memcmp(back, stream.data() + 32 * f, 32) != 0) std::abort();
    }
    return 0;
}
