#include "pipeline/Compress.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {
// Slack above each work-buffer estimate.
constexpr int64_t kWorkSlack = 2048;
// The first size of a block that an end of stream is written into.
constexpr int64_t kFinishBlock = 100000;
}  // namespace

CCompress::CCompress(const FormatSelections& formats) : m_formats(formats) {}

CCompress::~CCompress() {
    if (m_codec != kCodecNone) Close();
}

bool CCompress::Init(int32_t codec, int32_t rate, int32_t channels) {
    m_codec = codec;
    m_codecImpl.reset();
    if (!IsUsablePcmFormat(rate, channels)) return false;
    m_convert.SetSourceFormat(rate, static_cast<int16_t>(channels), 16);

    m_opened = m_formats;
    auto impl = MakeStreamEncoder(codec);
    PcmFormat input;
    if (!impl || !impl->Open(m_opened, input)) return false;
    // A kind without a codec takes no format; the converter's target stays.
    if (input.rate != 0 || input.channels != 0) {
        if (!IsUsablePcmFormat(input.rate, input.channels)) return false;
        m_convert.SetTargetFormat(input.rate, input.channels, 16);
    }
    m_codecImpl = std::move(impl);

    m_convert.Prepare();
    m_carriedCount = 0;
    m_partialCount = 0;
    return true;
}

int32_t CCompress::GetOutputSize(int32_t bytes) const {
    const int32_t converted = m_convert.GetOutputSize(bytes);
    if (converted < 0) return -1;
    const int64_t r = int64_t{converted} + 2 * int64_t{m_carriedCount};
    const int64_t size = m_codecImpl ? m_codecImpl->OutputSize(r) : r;
    return (size < 0 || size > INT32_MAX) ? -1 : static_cast<int32_t>(size);
}

int32_t CCompress::Encode(const int16_t* samples, int32_t count, CHeapBlock& output, int32_t& bytes) {
    bytes = 0;
    if (count < 0 || count > INT32_MAX / 2 - 2) return 0;

    // A host block may end inside a stereo frame. The converter reads whole
    // frames only, so the odd value waits here for its partner; dropping it
    // would swap left and right for the rest of the stream.
    const int32_t frame = m_convert.SourceFormat().nChannels == 2 ? 2 : 1;
    const int32_t before = m_partialCount;
    const int32_t total = before + count;
    const int32_t whole = total - total % frame;
    CHeapBlock joined;
    if (before > 0 && whole > 0) {
        if (!joined.Allocate(2 * int64_t{whole})) return 0;
        std::memcpy(joined.data(), m_partialFrame, 2 * static_cast<size_t>(before));
        std::memcpy(joined.data() + 2 * before, samples, 2 * static_cast<size_t>(whole - before));
    }
    if (whole == 0) {
        for (int32_t i = 0; i < count; ++i) m_partialFrame[before + i] = samples[i];
        m_partialCount = total;
        return 0;
    }
    const int32_t fromHost = whole - before;
    m_partialCount = total - whole;
    for (int32_t i = 0; i < m_partialCount; ++i) m_partialFrame[i] = samples[fromHost + i];
    if (before > 0) samples = joined.samples();
    count = whole;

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

    // A block that converts to nothing is nothing: the codec never sees an
    // empty block (to some codecs that is the end of the stream).
    const int32_t u = g == 0 || !m_codecImpl ? g : m_codecImpl->Encode(work.samples(), g, output, bytes);
    if (u < g) KeepCarried(work.samples() + u, g - u);
    return u;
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
    if (!m_codecImpl) return 0;
    int32_t head = 0;
    if (m_partialCount > 0) {
        // The host's last block ended inside a stereo frame: the frame is
        // completed with silence so that its last value is coded too.
        const int16_t frame[2] = {m_partialFrame[0], 0};
        m_partialCount = 0;
        Encode(frame, 2, output, head);
    }
    const int32_t bytes = Finish(output, head);
    Restart();
    return bytes;
}

// The codec's end of stream behind `at` bytes already in output; returns the
// total.
int32_t CCompress::Finish(CHeapBlock& output, int32_t at) {
    // The carried values reach the codec's end-of-stream step and are then
    // used up.
    const int16_t* carried = m_carried.samples();
    const int32_t count = m_carriedCount;
    m_carriedCount = 0;
    if (at == 0) return m_codecImpl->Finish(carried, count, output);
    CHeapBlock tail;
    if (!tail.Allocate(std::max<int64_t>(static_cast<int64_t>(output.size()), kFinishBlock))) return at;
    const int32_t bytes = m_codecImpl->Finish(carried, count, tail);
    if (bytes <= 0) return at;
    if (!output.Grow(int64_t{at} + bytes)) return at;
    std::memcpy(output.data() + at, tail.data(), static_cast<size_t>(bytes));
    return at + bytes;
}

void CCompress::Restart() {
    m_carriedCount = 0;
    m_partialCount = 0;
    m_codecImpl->Close();
    PcmFormat input;
    if (!m_codecImpl->Open(m_opened, input)) m_codecImpl.reset();
    m_convert.Prepare();
}

void CCompress::Close() {
    if (m_codecImpl) m_codecImpl->Close();
    m_codecImpl.reset();
    m_codec = kCodecNone;
}

const std::vector<uint8_t>& CCompress::FinishedHeader() const {
    static const std::vector<uint8_t> none;
    return m_codecImpl ? m_codecImpl->FinishedHeader() : none;
}

}  // namespace qel
