#include "pipeline/Decompress.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {
constexpr int64_t kConvertSlack = 2048;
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
    if (!IsUsablePcmFormat(rate, channels)) return false;
    if (!FormatSelected(codec)) return false;

    switch (codec) {
        case kCodecAcm: {
            // Every ACM stream decodes to 16-bit PCM (PCM of other widths
            // too); only channels beyond 2 are capped.
            const WAVEFORMATEX wf = m_acmFormat.Header();
            const auto channels = static_cast<int16_t>(wf.nChannels > 2 ? 2 : wf.nChannels);
            m_convert.SetSourceFormat(static_cast<int32_t>(wf.nSamplesPerSec), channels, 16);
            if (!m_acm.Open(m_acmFormat, CAcmDriver::kDecode)) return false;
            break;
        }
        case kCodecMp3:
        case kCodecMp2:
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
        case kCodecAcm:
            return n > INT32_MAX ? -1 : m_acm.GetOutputSize(static_cast<int32_t>(n));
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

int32_t CDecompress::Decode(const uint8_t* input, int32_t n, CHeapBlock& output, int32_t& samples) {
    samples = 0;
    if (input == nullptr || n < 1) return 0;
    int32_t v = 0;  // 16-bit values the codec produced
    int32_t u = 0;  // input bytes it consumed
    CHeapBlock scratch;
    switch (m_codec) {
        case kCodecAcm: {
            // PCM goes through the stream too, so that a partial frame
            // waits for the rest of its bytes like any partial block.
            int32_t used = n;
            int32_t made = 0;
            if (m_acm.Convert(input, scratch, used, made)) {
                v = made / 2;
                u = used;
            } else {
                u = n;
            }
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
    if (output.empty()) return 0;
    // Each decoder writes what it still holds, the carried bytes included.
    switch (m_codec) {
        case kCodecAcm: {
            // A shorter last block that the format allows is decoded here.
            if (carried == nullptr || k < 1) return 0;
            CHeapBlock scratch;
            int32_t used = k;
            int32_t made = 0;
            if (!m_acm.ConvertLast(carried, scratch, used, made)) return 0;
            carriedUsed = used;
            return ConvertOut(scratch.data(), made, output, 0);
        }
        default:
            return 0;
    }
}

void CDecompress::Close() {
    switch (m_codec) {
        case kCodecAcm:
            m_acm.Close();
            break;
        default:
            break;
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
