#include "pipeline/Compress.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {
// Slack above each work-buffer estimate.
constexpr int64_t kWorkSlack = 2048;
}  // namespace

CCompress::CCompress() {
    m_lame = LameSettings::Defaults();
    m_lame.VbrBitrate = 192;
}

CCompress::~CCompress() {
    if (m_codec != kCodecNone) Close();
}

bool CCompress::Init(int32_t codec, int32_t rate, int32_t channels) {
    m_codec = codec;
    if (!IsUsablePcmFormat(rate, channels)) return false;
    m_convert.SetSourceFormat(rate, static_cast<int16_t>(channels), 16);

    if (!FormatSelected(codec)) return false;
    switch (codec) {
        case kCodecAcm: {
            const WAVEFORMATEX wf = m_acmFormat.Header();
            const auto channels = static_cast<int16_t>(wf.nChannels > 2 ? 2 : wf.nChannels);
            m_convert.SetTargetFormat(static_cast<int32_t>(wf.nSamplesPerSec), channels, 16);
            if (!m_acm.Open(m_acmFormat, CAcmDriver::kEncode)) return false;
            break;
        }
        case kCodecMp3:
        case kCodecMp2:
        case kCodecVox:
        case kCodecG721:
        case kCodecG723:
        case kCodecG726:
        case kCodecOggVorbis:
            // No encoder of this kind is built into this library yet.
            return false;
        default:
            // MPC and the types without an encoder: accepted, no codec; the
            // converter's target stays as it was.
            break;
    }

    m_convert.Prepare();
    m_carriedCount = 0;
    return true;
}

bool CCompress::FormatSelected(int32_t codec) const {
    switch (codec) {
        case kCodecAcm:
            return m_acmSet;
        case kCodecMp2:
            return m_mp2Set;
        case kCodecVox:
            return m_voxSet;
        case kCodecG721:
            return m_g721Set;
        case kCodecG723:
            return m_g723Set && m_g723Width != 0;
        case kCodecG726:
            return m_g726Set && m_g726Width != 0;
        default:
            return true;  // MP3 and Ogg Vorbis start from defaults
    }
}

int32_t CCompress::GetOutputSize(int32_t bytes) const {
    const int32_t converted = m_convert.GetOutputSize(bytes);
    if (converted < 0) return -1;
    const int64_t r = int64_t{converted} + 2 * int64_t{m_carriedCount};
    int64_t size = r;
    switch (m_codec) {
        case kCodecAcm:
            size = r > INT32_MAX ? -1 : m_acm.GetOutputSize(static_cast<int32_t>(r));
            break;
        case kCodecVox:
        case kCodecG721:
            size = r / 4;
            break;
        case kCodecG723:
            size = (r / 16) * m_g723Width;
            break;
        case kCodecG726:
            size = (r / 16) * m_g726Width;
            break;
        case kCodecOggVorbis:
            size = 2 * std::max<int64_t>(r, 8000);
            break;
        default:
            break;
    }
    return (size < 0 || size > INT32_MAX) ? -1 : static_cast<int32_t>(size);
}

int32_t CCompress::Encode(const int16_t* samples, int32_t count, CHeapBlock& output, int32_t& bytes) {
    bytes = 0;
    if (count < 0 || count > INT32_MAX / 2) return 0;
    const int32_t inBytes = 2 * count;
    const int32_t estimate = m_convert.GetOutputSize(inBytes);
    const int64_t workSize = SizeWithSlack(int64_t{estimate} + 2 * int64_t{m_carriedCount}, kWorkSlack);
    CHeapBlock work;
    if (estimate < 0 || workSize < 0 || !work.Allocate(workSize)) return 0;

    const size_t carriedBytes = 2 * static_cast<size_t>(m_carriedCount);
    if (carriedBytes > 0) std::memcpy(work.data(), m_carried.data(), carriedBytes);
    int32_t converted = 0;
    m_convert.Convert(reinterpret_cast<const uint8_t*>(samples), work.data() + carriedBytes, inBytes, converted,
                      static_cast<int32_t>(work.size() - carriedBytes));
    m_convert.UpdateFilterHistory(converted);
    const int32_t g = m_carriedCount + converted / 2;
    m_carriedCount = 0;

    const int32_t u = RunCodec(work.samples(), g, output, bytes);
    if (u < g) KeepCarried(work.samples() + u, g - u);
    return u;
}

int32_t CCompress::RunCodec(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes) {
    bytes = 0;
    switch (m_codec) {
        case kCodecAcm: {
            int32_t used = 2 * g;
            int32_t made = 0;
            if (!m_acm.Convert(reinterpret_cast<const uint8_t*>(values), output, used, made)) return g;
            bytes = made;
            return used / 2;
        }
        default:
            // MPC, or a type without an encoder: nothing is written and every
            // value is used up.
            return g;
    }
}

void CCompress::KeepCarried(const int16_t* values, int32_t count) {
    if (count <= 0 || !m_carried.Grow(2 * int64_t{count})) {
        m_carriedCount = 0;
        return;
    }
    std::memmove(m_carried.data(), values, 2 * static_cast<size_t>(count));
    m_carriedCount = count;
}

int32_t CCompress::Flush(CHeapBlock& output) {
    // Each codec writes what it still holds here, the carried values included
    // (they reach its end-of-stream step and are then used up).
    switch (m_codec) {
        case kCodecAcm: {
            // The carried partial block, padded with silence to a whole one.
            int32_t used = 2 * m_carriedCount;
            int32_t made = 0;
            if (m_carriedCount == 0 || !m_acm.ConvertLast(m_carried.data(), output, used, made)) made = 0;
            m_carriedCount = 0;
            return made;
        }
        default:
            return 0;
    }
}

void CCompress::Close() {
    switch (m_codec) {
        case kCodecAcm:
            m_acm.Close();
            break;
        default:
            break;
    }
    m_codec = kCodecNone;
}

void CCompress::SetAcmFormat(const CAcmFormatBuffer& format) {
    m_acmFormat = format;
    m_acmSet = true;
}

void CCompress::SetAcmExtraBytes(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count < 1) return;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), CAcmFormatBuffer::kMaxExtra);
    std::memcpy(m_acmFormat.Extra(), bytes, n);
}

void CCompress::SetG721Rate(int32_t rate) {
    m_g721Rate = rate;
    m_g721Set = true;
}

void CCompress::SetG723Format(int32_t rate, int32_t width) {
    m_g723Rate = rate;
    m_g723Width = width;
    m_g723Set = true;
}

void CCompress::SetG726Format(int32_t rate, int32_t width) {
    m_g726Rate = rate;
    m_g726Width = width;
    m_g726Set = true;
}

void CCompress::SetVoxRate(int32_t rate) {
    m_voxRate = rate;
    m_voxSet = true;
}

void CCompress::SetMp2Format(int32_t rate, int16_t bitrate, int16_t mode) {
    m_mp2.rate = rate;
    m_mp2.bitrate = bitrate;
    m_mp2.mode = mode;
    m_mp2Set = true;
}

void CCompress::SetOggFormat(int32_t rate, int16_t channels, int32_t nominal, int32_t minimum, int32_t maximum,
                             int16_t quality) {
    m_ogg = OggEncoderSettings{rate, channels, nominal, minimum, maximum, quality};
}

void CCompress::SetLameSettings(const LameSettings& settings) {
    m_lame = settings;
    m_lame.WritingVBRHeader = 0;
}

}  // namespace qel
