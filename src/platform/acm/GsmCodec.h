// GSM 6.10 in the WAV packing: 65-byte blocks holding two 160-sample frames.
// Encoding goes through libgsm; decoding is our own (bit-exact with it, and
// several times faster). The codec's filter state runs on from block to
// block.
#pragma once

#include <memory>

#include "platform/acm/AcmCodec.h"
#include "platform/acm/Gsm610Decoder.h"

struct gsm_state;

namespace qel {

class CGsmCodec final : public CAcmCodec {
  public:
    static constexpr uint32_t kBlockBytes = 65;
    static constexpr uint32_t kBlockSamples = 320;

    // A codec whose library state could not be made is not usable: Create
    // returns null instead.
    static std::unique_ptr<CGsmCodec> Create(bool encode);

    void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) override;
    // The encoder pads the last block with silence; a decoder cannot use a
    // piece of a block.
    uint32_t ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                         uint32_t& used) override;

  private:
    struct Deleter {
        void operator()(gsm_state* g) const;
    };
    CGsmCodec(bool encode, gsm_state* state);

    bool m_encode;
    std::unique_ptr<gsm_state, Deleter> m_state;  // the encoder's
    CGsm610Decoder m_decoder;
};

}  // namespace qel
