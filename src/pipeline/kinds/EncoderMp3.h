// MPEG Layer III through the LAME entry-point library.
#pragma once

#include <memory>

#include "pipeline/StreamCodec.h"

namespace qel {

class CMp3Encoder;

class CEncoderMp3 final : public CStreamEncoder {
public:
    CEncoderMp3();
    ~CEncoderMp3() override;
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;
    const std::vector<uint8_t>& FinishedHeader() const override { return m_infoTag; }
    void Close() override;

private:
    // Hands values to the library in chunks of at most its chunk size; whole
    // chunks only unless `tail`.
    int32_t EncodeChunks(const int16_t* values, int32_t count, bool tail, COutputSink& output);

    LameSettings m_lame;
    bool m_infoTagWanted = false;
    std::unique_ptr<CMp3Encoder> m_mp3;
    std::vector<uint8_t> m_infoTag;  // of the stream the last Finish ended, kept across Open
};

}  // namespace qel
