/*
 * Opens one conversion stream between a coded format and a derived 16-bit PCM side, then pushes
 * blocks through it into an output sink. The stream handle and the state change together: a
 * successful open sets both, and closing clears both. Both block calls share one routine and
 * differ only in the flags they pass. A stream must be open before any conversion, and closed
 * before another open can succeed.
 */
#include "codecs/AcmDriver.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {
// Room the destination gets above the manager's size for the source.
constexpr int64_t kDestinationSlack = 1024;
}  // namespace

CAcmDriver::CAcmDriver() = default;

CAcmDriver::~CAcmDriver() {
    if (m_state != kClosed) Close();
}

int CAcmDriver::Open(const CAcmFormatBuffer& format, int16_t direction) {
    if (m_state != kClosed) return 0;
    // Both members are overwritten before the manager is asked, so after a refused open they
    // describe the attempted format. While a stream is open, the early return leaves them
    // untouched.
    m_format = format;
    m_pcm = WAVEFORMATEX{};
    const WAVEFORMATEX wf = m_format.Header();
    if (wf.wFormatTag == WAVE_FORMAT_PCM) {
        m_pcm = wf;
    } else {
        m_pcm.wFormatTag = WAVE_FORMAT_PCM;
        // More than two channels become two: six channels at 48000 Hz give a PCM block of 4 bytes
        // and 192000 bytes per second.
        m_pcm.nChannels = wf.nChannels > 2 ? 2 : wf.nChannels;
        m_pcm.nSamplesPerSec = wf.nSamplesPerSec;
        m_pcm.wBitsPerSample = 16;
        m_pcm.nBlockAlign = static_cast<uint16_t>(2 * m_pcm.nChannels);
        m_pcm.nAvgBytesPerSec = uint32_t{m_pcm.nBlockAlign} * m_pcm.nSamplesPerSec;
        m_pcm.cbSize = 0;
    }
    // The pipelines carry 16-bit samples only: PCM of any other width is
    // reached through a 16-bit side, and the manager converts the width.
    if (m_pcm.wBitsPerSample != 16) {
        // The channel count stays as it is here; 8-bit stereo at 44100 Hz goes from 2 to 4 bytes
        // per block and from 88200 to 176400 bytes per second.
        m_pcm.wBitsPerSample = 16;
        m_pcm.nBlockAlign = static_cast<uint16_t>(2 * m_pcm.nChannels);
        m_pcm.nAvgBytesPerSec = uint32_t{m_pcm.nBlockAlign} * m_pcm.nSamplesPerSec;
    }

    // Points into the whole buffer, not at the copy wf, because a format's extra bytes follow the
    // common header.
    const auto* record = reinterpret_cast<const WAVEFORMATEX*>(m_format.data());
    MMRESULT result;
    switch (direction) {
        case kDecode:
            result =
                acmStreamOpen(&m_stream, nullptr, record, &m_pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
            break;
        case kEncode:
            result =
                acmStreamOpen(&m_stream, nullptr, &m_pcm, record, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
            break;
        default:
            return 1;
    }
    if (result != MMSYSERR_NOERROR) {
        m_stream = nullptr;
        return 0;
    }
    m_state = direction;
    return 1;
}

int CAcmDriver::Run(const uint8_t* source, COutputSink& destination, int32_t& sourceBytes,
                    int32_t& destinationBytes, uint32_t flags) {
    // The count is read before it is zeroed, so every failure reports nothing used and nothing
    // appended.
    const int32_t n = sourceBytes;
    sourceBytes = 0;
    destinationBytes = 0;
    if (m_state == kClosed || n < 0 || (n > 0 && source == nullptr)) return 0;
    uint32_t d = 0;
    if (acmStreamSize(m_stream, static_cast<uint32_t>(n), &d, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        d == 0)
        return 0;
    const int64_t capacity = SizeWithSlack(d, kDestinationSlack);
    uint8_t* at = capacity < 0 ? nullptr : destination.Reserve(capacity);
    if (at == nullptr) return 0;

    ACMSTREAMHEADER header;
    std::memset(&header, 0, sizeof header);
    header.cbStruct = sizeof header;
    header.pbSrc = const_cast<uint8_t*>(source);
    header.cbSrcLength = static_cast<uint32_t>(n);
    header.pbDst = at;
    header.cbDstLength = static_cast<uint32_t>(capacity);
    if (acmStreamPrepareHeader(m_stream, &header, 0) != MMSYSERR_NOERROR) return 0;
    if (acmStreamConvert(m_stream, &header, flags) != MMSYSERR_NOERROR) {
        // A prepared header is released on this path too; nothing is committed to the sink.
        acmStreamUnprepareHeader(m_stream, &header, 0);
        return 0;
    }
    acmStreamUnprepareHeader(m_stream, &header, 0);
    // Can be less than n: with 256-byte blocks, 1000 bytes leave at least 232 unused for the
    // caller to present again.
    sourceBytes = static_cast<int32_t>(header.cbSrcLengthUsed);
    destinationBytes = static_cast<int32_t>(std::min<uint32_t>(header.cbDstLengthUsed, static_cast<uint32_t>(capacity)));
    destination.Commit(destinationBytes);
    return 1;
}

int CAcmDriver::Convert(const uint8_t* source, COutputSink& destination, int32_t& sourceBytes,
                        int32_t& destinationBytes) {
    return Run(source, destination, sourceBytes, destinationBytes, ACM_STREAMCONVERTF_BLOCKALIGN);
}

int CAcmDriver::ConvertLast(const uint8_t* source, COutputSink& destination, int32_t& sourceBytes,
                            int32_t& destinationBytes) {
    return Run(source, destination, sourceBytes, destinationBytes,
               ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
}

// Gives the manager's bare figure, without the slack added when converting.
int32_t CAcmDriver::GetOutputSize(int32_t n) const {
    if (m_state == kClosed || n < 0) return 0;
    uint32_t d = 0;
    if (acmStreamSize(m_stream, static_cast<uint32_t>(n), &d, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
        return 0;
    return d > uint32_t{INT32_MAX} ? -1 : static_cast<int32_t>(d);
}

MMRESULT CAcmDriver::Close() {
    const MMRESULT result = acmStreamClose(m_stream, 0);
    m_stream = nullptr;
    m_state = kClosed;
    return result;
}

}  // namespace qel
