// Our GSM 06.10 decoder against libgsm on the same blocks: any sample that
// differs is a crash. The input is cut into blocks (whole 65-byte GSM blocks
// of each are decoded); a new set-up resets both decoders, an end of stream
// is nothing to either.
#include <gsm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BlockDriver.h"
#include "platform/acm/Gsm610Decoder.h"

namespace {

constexpr int kBlock = qel::CGsm610Decoder::kBlockBytes;
constexpr int kSamples = qel::CGsm610Decoder::kBlockSamples;

struct Libgsm {
    gsm g = nullptr;
    Libgsm() { Reset(); }
    ~Libgsm() { gsm_destroy(g); }
    void Reset() {
        if (g) gsm_destroy(g);
        g = gsm_create();
        int wav = 1;
        gsm_option(g, GSM_OPT_WAV49, &wav);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    // The first byte picks the short-term filter's form: the vector one
    // (where the processor has it) or the plain one.
    qel::CGsm610Decoder::UseVectorFilter((in.Byte() & 1) == 0);
    qel::CGsm610Decoder ours;
    Libgsm ref;
    if (ref.g == nullptr) return 0;
    int16_t got[kSamples], want[kSamples];
    uint8_t copy[kBlock];
    in.Session(
        [&](const uint8_t* block, size_t length) {
            for (size_t at = 0; at + kBlock <= length; at += kBlock) {
                ours.DecodeBlock(block + at, got);
                // libgsm reads the block through a non-const pointer.
                std::memcpy(copy, block + at, kBlock);
                gsm_decode(ref.g, copy, want);
                gsm_decode(ref.g, copy + 33, want + 160);
                if (std::memcmp(got, want, sizeof got) != 0) {
                    for (int i = 0; i < kSamples; ++i)
                        if (got[i] != want[i]) {
                            std::fprintf(stderr, "sample %d of a block: %d, libgsm %d\n", i, got[i], want[i]);
                            break;
                        }
                    std::abort();
                }
            }
        },
        [] {},
        [&] {
            ours.Reset();
            ref.Reset();
        },
        64 * kBlock);
    return 0;
}
