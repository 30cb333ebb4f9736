#include "pipeline/Decompress.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {
constexpr int64_t kConvertSlack = 2048;
// The smallest MPEG scratch: four frames of 1152 stereo samples.
constexpr int64_t kMpegScratchFloor = 18432 + 1024;
}  // namespace

CDecompress::CDecompress() = default;

CDecompress::~CDecompress() {
    if (m_codec != kCodecNone) Close();
}

bool CDecompress::FormatSelected(int32_t codec) const {
    switch (codec) {
        case kCodecAcm:
            return m_acmSet;
        case kCodecVox:
            return m_voxSet;
        case kCodecG721:
            return m_g721Set;
        case kCodecG723:
            return m_g723Set && m_g723Width != 0;
        case kCodecG726:
            return m_g726Set && m_g726Width != 0;
        default:
            return true;  // MPEG and Ogg Vorbis take every parameter from the stream
    }
}

bool CDecompress::Init(int32_t codec, int32_t rate, int32_t channels) {
    m_codec = codec;
    if (m_mpeg) {
        m_mpeg->Close();
        m_mpeg.reset();
    }
    if (!IsUsablePcmFormat(rate, channels)) return false;
    if (!FormatSelected(codec)) return false;

    switch (codec) {
        case kCodecMp3:
        case kCodecMp2:
            // The stream tells its format at its first frame.
            m_convert.SetSourceFormat(48000, 2, 16);
            m_mpegChannels = 0;
            m_mpegRate = 0;
            m_mpeg = std::make_unique<CMpegXAudioDecoder>();
            if (!m_mpeg->Open()) return false;
            break;
        case kCodecAcm:
        case kCodecVox:
        case kCodecG721:
        case kCodecG723:
        case kCodecG726:
        case kCodecOggVorbis:
            // No decoder of this kind is built into this library yet.
            return false;
        default:
            // MPC and the types without a decoder: accepted, no codec; the
            // converter's source stays as it was.
            break;
    }

    m_convert.SetTargetFormat(rate, static_cast<int16_t>(channels), 16);
    m_convert.Prepare();
    return true;
}

int64_t CDecompress::CodecExpansion(int64_t n) const {
    switch (m_codec) {
        case kCodecMp3:
        case kCodecMp2:
            return std::max<int64_t>(120 * n, 36864);
        case kCodecVox:
        case kCodecG721:
            return 4 * n;
        case kCodecG723:
            return m_g723Width > 0 ? (n / m_g723Width) * 16 : -1;
        case kCodecG726:
            return m_g726Width > 0 ? (n / m_g726Width) * 16 : -1;
        case kCodecOggVorbis:
            return 40 * n;
        default:
            return n;
    }
}

int32_t CDecompress::GetOutputSize(int32_t n) const {
    const int64_t m = CodecExpansion(n);
    if (m < 0 || m > INT32_MAX) return -1;
    return m_convert.GetOutputSize(static_cast<int32_t>(m));
}

int32_t CDecompress::ConvertOut(const uint8_t* pcm, int32_t bytes, CHeapBlock& output, int32_t at) {
    if (bytes < 1 || at < 0) return 0;
    const int32_t estimate = m_convert.GetOutputSize(bytes);
    const int64_t need = SizeWithSlack(int64_t{estimate} + at, kConvertSlack);
    if (estimate < 0 || need < 0 || !output.Grow(need)) return 0;
    int32_t written = 0;
    m_convert.Convert(pcm, output.data() + at, bytes, written, static_cast<int32_t>(output.size() - at));
    m_convert.UpdateFilterHistory(written);
    return written;
}

void CDecompress::LearnMpegFormat() {
    if (m_mpegChannels != 0 || !m_mpeg || m_mpeg->Channels == 0 || m_mpeg->SampleRate == 0) return;
    m_mpegChannels = m_mpeg->Channels;
    m_mpegRate = m_mpeg->SampleRate;
    m_convert.SetSourceFormat(m_mpegRate, static_cast<int16_t>(m_mpegChannels), 16);
    m_convert.Prepare();
}

int32_t CDecompress::DecodeMpeg(const uint8_t* input, int32_t n, CHeapBlock& scratch, int32_t& bytes) {
    bytes = 0;
    int32_t used = 0;
    for (;;) {
        int32_t written = 0;
        used += m_mpeg->Decode(input + used, n - used, scratch.data() + bytes, scratch.capacity32() - bytes, written,
                               true);
        bytes += written;
        if (!m_mpeg->Stopped()) return used;
        // The block decodes to more than the scratch holds (small frames
        // expand far more than the estimate): make room and go on. If no room
        // can be had, the decoder keeps the rest for the next call.
        const int64_t need = int64_t{bytes} + std::max<int32_t>(m_mpeg->PendingBytes(), 1);
        if (!scratch.Grow(std::max<int64_t>(need, 2 * static_cast<int64_t>(scratch.size())))) return used;
    }
}

int32_t CDecompress::Decode(const uint8_t* input, int32_t n, CHeapBlock& output, int32_t& samples) {
    samples = 0;
    if (input == nullptr || n < 1) return 0;
    int32_t v = 0;  // 16-bit values the codec produced
    int32_t u = 0;  // input bytes it consumed
    CHeapBlock scratch;
    switch (m_codec) {
        case kCodecMp3:
        case kCodecMp2: {
            if (!m_mpeg) {
                u = n;
                break;
            }
            int32_t bytes = 0;
            if (m_mpegChannels != 0 && m_convert.IsPassThrough()) {
                // The stream's format is the array's: the frames go straight
                // into the output.
                u = DecodeMpeg(input, n, output, bytes);
                samples = bytes / 2;
                return u;
            }
            // Room for typical frames (about 11 bytes out per byte in at
            // 128 kbit/s); DecodeMpeg grows it when the frames need more.
            const int64_t guess = std::clamp<int64_t>(16 * int64_t{n}, kMpegScratchFloor, int64_t{1} << 20);
            if (!scratch.Allocate(guess)) return 0;
            u = DecodeMpeg(input, n, scratch, bytes);
            v = bytes / 2;
            LearnMpegFormat();
            break;
        }
        default:
            // MPC, or a type without a decoder: nothing is decoded and the
            // bytes are dropped, so the engine's carry-over cannot grow.
            u = n;
            break;
    }
    samples = ConvertOut(scratch.data(), 2 * v, output, 0) / 2;
    return u;
}

int32_t CDecompress::Flush(CHeapBlock& output, const uint8_t* carried, int32_t k, int32_t& carriedUsed) {
    carriedUsed = 0;
    (void)carried;
    (void)k;
    if (output.empty()) return 0;
    // Each decoder writes what it still holds, the carried bytes included.
    switch (m_codec) {
        case kCodecMp3:
        case kCodecMp2: {
            if (!m_mpeg) return 0;
            CHeapBlock scratch;
            if (!scratch.Allocate(SizeWithSlack(output.size(), 1024))) return 0;
            int32_t bytes = 0;
            // The last, incomplete piece is fed as well.
            carriedUsed = DecodeMpeg(k > 0 ? carried : nullptr, std::max(k, 0), scratch, bytes);
            // Then the frames the decoder still holds back.
            for (;;) {
                int32_t written = 0;
                m_mpeg->Finish(scratch.data() + bytes, scratch.capacity32() - bytes, written);
                bytes += written;
                if (!m_mpeg->Stopped()) break;
                const int64_t need = int64_t{bytes} + std::max<int32_t>(m_mpeg->PendingBytes(), 1);
                if (!scratch.Grow(std::max<int64_t>(need, 2 * static_cast<int64_t>(scratch.size())))) break;
            }
            LearnMpegFormat();
            return ConvertOut(scratch.data(), bytes, output, 0);
        }
        default:
            return 0;
    }
}

void CDecompress::Close() {
    if (m_mpeg) {
        m_mpeg->Close();
        m_mpeg.reset();
    }
    m_codec = kCodecNone;
}

void CDecompress::SetAcmFormat(const CAcmFormatBuffer& format) {
    m_acmFormat = format;
    m_acmSet = true;
}

void CDecompress::SetAcmExtraBytes(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count < 1) return;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), CAcmFormatBuffer::kMaxExtra);
    std::memcpy(m_acmFormat.Extra(), bytes, n);
}

void CDecompress::SetG721Rate(int32_t rate) {
    m_g721Rate = rate;
    m_g721Set = true;
}

void CDecompress::SetG723Format(int32_t rate, int32_t width) {
    m_g723Rate = rate;
    m_g723Width = width;
    m_g723Set = true;
}

void CDecompress::SetG726Format(int32_t rate, int32_t width) {
    m_g726Rate = rate;
    m_g726Width = width;
    m_g726Set = true;
}

void CDecompress::SetVoxRate(int32_t rate) {
    m_voxRate = rate;
    m_voxSet = true;
}

}  // namespace qel
