// G.721, G.723 and G.726 decoding through DecodeArray: the first bytes choose
// the kind and the code width, the rest is cut into blocks. When no block is
// an end-of-stream call, the samples must equal those of one call over the
// whole stream: cutting a stream must not change it.
#include <cstdlib>
#include <span>
#include <vector>

#include "BlockDriver.h"
#include "qelzanthe2/Zanthe2.h"

namespace {

struct Kind {
    int32_t type;
    int32_t width;
};
constexpr Kind kKinds[] = {{qel::G721, 4}, {qel::G723, 3}, {qel::G723, 5}, {qel::G726, 2},
                           {qel::G726, 3}, {qel::G726, 4}, {qel::G726, 5}, {qel::G723, 4}};
constexpr int32_t kRates[] = {8000, 16000, 11025, 44100};

void Select(qel::CZanthe2& engine, const Kind& kind, int32_t rate) {
    engine.SetFormatArray(rate, 1);
    if (kind.type == qel::G721) engine.SetFormatG721(rate);
    if (kind.type == qel::G723) engine.SetFormatG723(rate, kind.width);
    if (kind.type == qel::G726) engine.SetFormatG726(rate, kind.width);
    engine.InitDecoder(kind.type);
}

void Append(std::vector<int16_t>& to, const std::vector<int16_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::fuzz::CBlockReader in(data, size);
    const Kind kind = kKinds[in.Byte() % std::size(kKinds)];
    const int32_t rate = kRates[in.Byte() % std::size(kRates)];

    qel::CZanthe2 cut;
    Select(cut, kind, rate);
    std::vector<uint8_t> stream;
    std::vector<int16_t> pieces;
    bool flushed = false;
    std::unique_ptr<uint8_t[]> block;
    size_t length = 0;
    while (in.NextBlock(block, length, 600)) {
        if (length < 2) flushed = true;
        Append(pieces, cut.DecodeArray(std::span<const uint8_t>(block.get(), length)));
        stream.insert(stream.end(), block.get(), block.get() + length);
    }
    Append(pieces, cut.DecodeArray(std::span<const uint8_t>()));

    if (!flushed && stream.size() >= 2) {
        qel::CZanthe2 whole;
        Select(whole, kind, rate);
        std::vector<int16_t> once = whole.DecodeArray(std::span<const uint8_t>(stream));
        Append(once, whole.DecodeArray(std::span<const uint8_t>()));
        if (once != pieces) std::abort();
    }
    return 0;
}
