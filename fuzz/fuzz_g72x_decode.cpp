// G.721, G.723 and G.726 decoding through DecodeArray: the first bytes choose
// the kind and the code width, the rest is a host session of blocks, ends of
// stream and new set-ups. Each stream, up to its end, must decode to what a
// fresh engine makes of its bytes in one call: cutting a stream must not
// change it, and nothing of one stream may reach the next.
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
    std::vector<uint8_t> stream;  // the bytes of the current stream
    std::vector<int16_t> pieces;  // and what they decoded to
    auto compare = [&] {
        if (!stream.empty()) {
            qel::CZanthe2 whole;
            Select(whole, kind, rate);
            std::vector<int16_t> once = whole.DecodeArray(std::span<const uint8_t>(stream));
            Append(once, whole.DecodeArray(std::span<const uint8_t>()));
            if (once != pieces) std::abort();
        }
        stream.clear();
        pieces.clear();
    };
    in.Session(
        [&](uint8_t* block, size_t length) {
            Append(pieces, cut.DecodeArray(std::span<const uint8_t>(block, length)));
            if (length == 0) {
                compare();  // an empty block is an end-of-stream call
                return;
            }
            stream.insert(stream.end(), block, block + length);
        },
        [&] {
            Append(pieces, cut.DecodeArray(std::span<const uint8_t>()));
            compare();
        },
        [&] {
            Select(cut, kind, rate);
            stream.clear();
            pieces.clear();
        },
        600);
    Append(pieces, cut.DecodeArray(std::span<const uint8_t>()));
    compare();
    return 0;
}
