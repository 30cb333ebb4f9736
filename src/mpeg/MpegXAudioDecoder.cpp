#include "mpeg/MpegXAudioDecoder.h"

#include <cstring>

namespace qel {

namespace {
constexpr int32_t kPieceBytes = 1024;
// One frame of 1152 stereo samples: the most any MPEG audio frame yields.
constexpr int32_t kLargestFrameBytes = 1152 * 2 * 2;
}  // namespace

CMpegXAudioDecoder::CMpegXAudioDecoder() = default;

// The decoder instance is owned: whatever Close did not release goes here.
CMpegXAudioDecoder::~CMpegXAudioDecoder() = default;

bool CMpegXAudioDecoder::Open() {
    m_context.reset();
    m_pendingBytes = 0;
    m_stopped = false;
    m_formatChanged = false;
    mpegaudio::Decoder* d = nullptr;
    if (mpegaudio::CreateDecoder(&d) != 0 || d == nullptr) return false;
    m_context.reset(d);
    mpegaudio::AddCodecModule(d, mpegaudio::MpegAudioCodecModule());
    mpegaudio::AddInputModule(d, mpegaudio::MemoryInputModule());
    if (mpegaudio::CreateInput(d, nullptr, nullptr) != 0) return false;
    if (mpegaudio::OpenInput(d) != 0) return false;
    // Room for one frame that the caller's buffer cannot take.
    m_pending.Allocate(kLargestFrameBytes);
    return true;
}

CMpegXAudioDecoder::FrameFormat CMpegXAudioDecoder::CurrentFrameFormat() const {
    const mpegaudio::OutputDesc* out = mpegaudio::GetOutputDesc(m_context.get());
    const mpegaudio::StreamDesc* stream = mpegaudio::GetStreamDesc(m_context.get());
    FrameFormat f;
    f.channels = out->channels;
    f.rate = stream->sampleRate;
    f.bitrate = stream->bitrate;
    mpegaudio::GetIntProperty(&stream->properties, "mpeg/level", &f.level);
    mpegaudio::GetIntProperty(&stream->properties, "mpeg/layer", &f.layer);
    return f;
}

void CMpegXAudioDecoder::Adopt(const FrameFormat& f) {
    Channels = f.channels;
    SampleRate = f.rate;
    Bitrate = f.bitrate;
    Level = f.level;
    Layer = f.layer;
}

bool CMpegXAudioDecoder::WriteFrames(uint8_t* output, int32_t capacity, int32_t& outputBytes) {
    while (mpegaudio::DecodeFrame(m_context.get(), nullptr) == 0) {
        const mpegaudio::OutputDesc* out = mpegaudio::GetOutputDesc(m_context.get());
        const int64_t frameBytes =
            int64_t{out->samplesPerChannel} * int64_t{out->bytesPerSample} * int64_t{out->channels};
        if (frameBytes <= 0 || out->samples == nullptr) continue;
        const FrameFormat f = CurrentFrameFormat();
        // Concatenated files and broadcast captures change rate or mode: the
        // caller converts what it got in the old format before the first
        // frame of the new one comes out.
        const bool changes = outputBytes > 0 && (f.channels != Channels || f.rate != SampleRate);
        if (changes || int64_t{outputBytes} + frameBytes > int64_t{capacity}) {
            // The frame's samples live in the decoder's buffer only until the
            // next frame: keep them here for the next call.
            if (m_pending.Grow(frameBytes)) {
                std::memcpy(m_pending.data(), out->samples, static_cast<size_t>(frameBytes));
                m_pendingBytes = static_cast<int32_t>(frameBytes);
                m_pendingFormat = f;
            }
            m_stopped = true;
            m_formatChanged = changes;
            return false;
        }
        Adopt(f);
        std::memcpy(output + outputBytes, out->samples, static_cast<size_t>(frameBytes));
        outputBytes += static_cast<int32_t>(frameBytes);
    }
    return true;
}

int32_t CMpegXAudioDecoder::Decode(const uint8_t* input, int32_t inputBytes, uint8_t* output,
                                   int32_t capacity, int32_t& outputBytes, bool flushPartial) {
    outputBytes = 0;
    int32_t consumed = 0;
    if (!m_context) return 0;
    if (output == nullptr || capacity < 0) capacity = 0;
    m_formatChanged = false;

    // First what the last call could not take: its kept frame, then the
    // frames it had fed but not decoded.
    if (m_pendingBytes > 0) {
        if (m_pendingBytes > capacity) return 0;
        std::memcpy(output, m_pending.data(), static_cast<size_t>(m_pendingBytes));
        outputBytes = m_pendingBytes;
        m_pendingBytes = 0;
        Adopt(m_pendingFormat);
    }
    if (m_stopped) {
        m_stopped = false;
        if (!WriteFrames(output, capacity, outputBytes)) return 0;
    }

    if (input == nullptr) return 0;
    for (;;) {
        int32_t piece = kPieceBytes;
        if (consumed > inputBytes - kPieceBytes) {
            if (!flushPartial) return consumed;
            piece = inputBytes - consumed;
            if (piece <= 0) return consumed;
        }
        mpegaudio::SendInputMessage(m_context.get(), mpegaudio::kMsgAppendData, input + consumed, piece);
        consumed += piece;
        if (!WriteFrames(output, capacity, outputBytes)) return consumed;
    }
}

void CMpegXAudioDecoder::Finish(uint8_t* output, int32_t capacity, int32_t& outputBytes) {
    outputBytes = 0;
    if (!m_context) return;
    Decode(nullptr, 0, output, capacity, outputBytes, true);
    if (m_stopped) return;
    if (output == nullptr || capacity < 0) capacity = 0;
    mpegaudio::SendInputMessage(m_context.get(), mpegaudio::kMsgEndOfData, nullptr, 0);
    WriteFrames(output, capacity, outputBytes);
}

void CMpegXAudioDecoder::Close() {
    m_context.reset();
    m_pendingBytes = 0;
    m_stopped = false;
    m_formatChanged = false;
    Adopt(FrameFormat{});
}

}  // namespace qel
