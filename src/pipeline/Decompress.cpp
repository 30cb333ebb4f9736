#include "pipeline/Decompress.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {
constexpr int64_t kConvertSlack = 2048;
// A decoder that keeps asking to be called again without using input or
// writing output is stopped after this many calls.
constexpr int kMaxIdleCalls = 4;
}  // namespace

CDecompress::CDecompress(const FormatSelections& formats) : m_formats(formats) {}

CDecompress::~CDecompress() {
    if (m_codec != kCodecNone) Close();
}

bool CDecompress::Init(int32_t codec, int32_t rate, int32_t channels) {
    m_codec = codec;
    if (m_codecImpl) m_codecImpl->Close();
    m_codecImpl.reset();
    m_source = {};
    m_seen = {};
    m_refusal.clear();
    m_reopenFailed = false;
    if (!IsUsablePcmFormat(rate, channels)) return false;

    m_opened = m_formats;
    auto impl = MakeStreamDecoder(codec);
    if (!impl || !impl->Open(m_opened)) return false;
    if (impl->Format().Known() && !IsUsablePcmFormat(impl->Format().rate, impl->Format().channels)) return false;
    m_codecImpl = std::move(impl);
    StartSource();

    m_convert.SetTargetFormat(rate, static_cast<int16_t>(channels), 16);
    m_convert.Prepare();
    return true;
}

int32_t CDecompress::GetOutputSize(int32_t n) const {
    const int64_t m = m_codecImpl ? m_codecImpl->Expansion(n) : n;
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

void CDecompress::StartSource() {
    // Until a stream tells its format, estimates go by the one the decoder
    // assumes; a kind without a codec leaves the converter's source as it was.
    m_source = m_codecImpl->Format();
    if (m_source.Known()) m_seen = m_source;
    const PcmFormat start = m_source.Known() ? m_source : m_codecImpl->Assumed();
    if (start.rate != 0 || start.channels != 0) m_convert.SetSourceFormat(start.rate, start.channels, 16);
}

void CDecompress::Restart() {
    m_codecImpl->Close();
    if (!m_codecImpl->Open(m_opened)) {
        m_codecImpl.reset();
        m_reopenFailed = true;
        return;
    }
    StartSource();
    m_convert.Prepare();
}

bool CDecompress::FollowFormat() {
    const PcmFormat f = m_codecImpl->Format();
    if (!f.Known() || f == m_source) return false;
    if (!IsUsablePcmFormat(f.rate, f.channels)) {
        // Damage or a bomb (a stream of 1 Hz would come out at the array's
        // rate, thousands of times its size): refused whole.
        m_refusal = "the stream's header gives " + std::to_string(f.rate) + " Hz and " + std::to_string(f.channels) +
                    " channel(s); the engine converts " + std::to_string(kMinSampleRate) + " to " +
                    std::to_string(kMaxSampleRate) + " Hz and " + std::to_string(kMinChannels) + " to " +
                    std::to_string(kMaxChannels) + " channels";
        m_codecImpl->Close();
        m_codecImpl.reset();
        return false;
    }
    // The converter starts afresh from the point where the format changed.
    m_source = f;
    m_seen = f;
    m_convert.SetSourceFormat(f.rate, f.channels, 16);
    m_convert.Prepare();
    return true;
}

int32_t CDecompress::Decode(const uint8_t* input, int32_t n, CHeapBlock& output, int32_t& samples) {
    samples = 0;
    if (input == nullptr || n < 1) return 0;
    if (!m_codecImpl) return n;
    int32_t used = 0;
    int32_t written = 0;
    for (int idle = 0; idle < kMaxIdleCalls;) {
        int32_t bytes = 0;
        // The stream's format is the array's: the decoder writes straight
        // into the output.
        if (written == 0 && m_source.Known() && m_codecImpl->DecodesInPlace() && m_convert.IsPassThrough()) {
            used += m_codecImpl->Decode(input + used, n - used, output, bytes);
            const bool changed = FollowFormat();
            // Refused: nothing of the refused stream (what an earlier stream
            // of a chain gave before it stays).
            if (!m_codecImpl) {
                samples = written / 2;
                return n;
            }
            if (changed) {
                // The call's output is already in a new format: convert it.
                if (bytes > 0 && !m_pcm.Grow(bytes)) return used;
                if (bytes > 0) std::memcpy(m_pcm.data(), output.data(), static_cast<size_t>(bytes));
                written = ConvertOut(m_pcm.data(), bytes, output, 0);
            } else {
                written = bytes;
            }
            if (bytes == 0) ++idle;
        } else {
            const int32_t step = m_codecImpl->Decode(input + used, n - used, m_pcm, bytes);
            used += step;
            FollowFormat();
            if (!m_codecImpl) {
                samples = written / 2;
                return n;
            }
            written += ConvertOut(m_pcm.data(), bytes, output, written);
            if (step == 0 && bytes == 0) ++idle;
        }
        if (!m_codecImpl->CallAgain()) break;
    }
    samples = written / 2;
    return used;
}

int32_t CDecompress::Flush(CHeapBlock& output, const uint8_t* carried, int32_t k, int32_t& carriedUsed) {
    carriedUsed = 0;
    if (output.empty() || !m_codecImpl) return 0;
    k = std::max(k, 0);
    int32_t written = 0;
    for (int idle = 0; idle < kMaxIdleCalls;) {
        int32_t bytes = 0;
        const int32_t step = m_codecImpl->Finish(carried ? carried + carriedUsed : nullptr, k - carriedUsed, m_pcm,
                                                 bytes);
        carriedUsed += step;
        FollowFormat();
        if (!m_codecImpl) {
            carriedUsed = k;
            return written;
        }
        written += ConvertOut(m_pcm.data(), bytes, output, written);
        if (step == 0 && bytes == 0) ++idle;
        if (!m_codecImpl->CallAgain()) break;
    }
    Restart();
    return written;
}

void CDecompress::Close() {
    if (m_codecImpl) m_codecImpl->Close();
    m_codecImpl.reset();
    m_pcm.Free();
    m_codec = kCodecNone;
}

}  // namespace qel
