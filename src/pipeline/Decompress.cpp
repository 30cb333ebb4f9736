#include "pipeline/Decompress.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace qel {

namespace {
constexpr int64_t kConvertSlack = 2048;
// The smallest MPEG scratch: four frames of 1152 stereo samples.
constexpr int64_t kMpegScratchFloor = 18432 + 1024;


template <int W>
int SampleOf(CG72x& coder, int code) {
    if constexpr (W == 2) return coder.Decode2Bit(code);
    if constexpr (W == 3) return coder.Decode3Bit(code);
    if constexpr (W == 4) return coder.Decode4Bit(code);
    if constexpr (W == 5) return coder.Decode5Bit(code);
}

// Codes are packed least significant bit first; reads only the bytes that
// hold the `codes` codes.
template <int W>
int32_t UnpackCodes(CG72x& coder, const uint8_t* in, int32_t codes, int16_t* pcm) {
    uint32_t acc = 0;
    int bits = 0;
    for (int32_t i = 0; i < codes; ++i) {
        if (bits < W) {
            acc |= static_cast<uint32_t>(*in++) << bits;
            bits += 8;
        }
        pcm[i] = static_cast<int16_t>(SampleOf<W>(coder, static_cast<int>(acc & ((1u << W) - 1))));
        acc >>= W;
        bits -= W;
    }
    return codes;
}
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
        case kCodecAcm: {
            // Every ACM stream decodes to 16-bit PCM (PCM of other widths
            // too); only channels beyond 2 are capped.
            const WAVEFORMATEX wf = m_acmFormat.Header();
            const auto codecChannels = static_cast<int16_t>(wf.nChannels > 2 ? 2 : wf.nChannels);
            m_convert.SetSourceFormat(static_cast<int32_t>(wf.nSamplesPerSec), codecChannels, 16);
            if (!m_acm.Open(m_acmFormat, CAcmDriver::kDecode)) return false;
            break;
        }
        case kCodecVox:
            if (!IsUsablePcmFormat(m_voxRate, 1)) return false;
            m_convert.SetSourceFormat(m_voxRate, 1, 16);
            m_vox.Reset();
            break;
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: {
            const int32_t codecRate =
                codec == kCodecG721 ? m_g721Rate : (codec == kCodecG723 ? m_g723Rate : m_g726Rate);
            // A width without a decoder would take the bytes and give nothing.
            if (!IsUsablePcmFormat(codecRate, 1) || G72xWidth() == 0) return false;
            m_convert.SetSourceFormat(codecRate, 1, 16);
            m_g72x.Reset();
            break;
        }
        case kCodecMp3:
        case kCodecMp2:
            // The stream tells its format at its first frame.
            m_convert.SetSourceFormat(48000, 2, 16);
            m_mpegChannels = 0;
            m_mpegRate = 0;
            m_mpeg = std::make_unique<CMpegXAudioDecoder>();
            if (!m_mpeg->Open()) return false;
            break;
        case kCodecOggVorbis:
            m_convert.SetSourceFormat(44100, 2, 16);
            m_oggRate = 0;
            m_oggChannels = 0;
            m_oggDecoder.reset(new (std::nothrow) COggVorbis);
            if (!m_oggDecoder || !m_oggDecoder->Usable() || m_oggDecoder->OpenDecoder() == 0) return false;
            break;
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

bool CDecompress::FollowMpegFormat() {
    if (!m_mpeg || m_mpeg->Channels == 0 || m_mpeg->SampleRate == 0) return false;
    if (m_mpeg->Channels == m_mpegChannels && m_mpeg->SampleRate == m_mpegRate) return false;
    m_mpegChannels = m_mpeg->Channels;
    m_mpegRate = m_mpeg->SampleRate;
    m_convert.SetSourceFormat(m_mpegRate, static_cast<int16_t>(m_mpegChannels), 16);
    m_convert.Prepare();
    return true;
}

int32_t CDecompress::PumpMpeg(const MpegStep& step, int64_t room, CHeapBlock& output) {
    room = std::clamp<int64_t>(room, kMpegScratchFloor, int64_t{1} << 20);
    CHeapBlock scratch;
    int32_t written = 0;
    for (;;) {
        // Once the stream's format is the array's, the frames go straight
        // into the output.
        const bool direct = m_mpegChannels != 0 && m_convert.IsPassThrough();
        CHeapBlock& into = direct ? output : scratch;
        const int32_t at = direct ? written : 0;
        if (static_cast<int64_t>(into.size()) < at + room && !into.Grow(at + room)) return written;
        int32_t bytes = 0;
        const bool last = step(into.data() + at, into.capacity32() - at, bytes);
        // Every call's frames share one format: the one reported after it.
        const bool changed = FollowMpegFormat();
        if (!direct) {
            written += ConvertOut(scratch.data(), bytes, output, written);
        } else if (changed && bytes > 0) {
            // The first frames of a new format landed in the output as they
            // are: move them out and convert them.
            if (!scratch.Allocate(bytes)) return written;
            std::memcpy(scratch.data(), output.data() + at, static_cast<size_t>(bytes));
            written += ConvertOut(scratch.data(), bytes, output, written);
        } else {
            written += bytes;
        }
        if (m_mpeg->Stopped()) {
            // A frame of a new format waits for the next round; a frame that
            // did not fit needs more room.
            if (!m_mpeg->FormatChanged()) room = std::max<int64_t>(2 * room, bytes + m_mpeg->PendingBytes());
            continue;
        }
        if (last) return written;
    }
}

int32_t CDecompress::G72xWidth() const {
    switch (m_codec) {
        case kCodecG721:
            return 4;
        case kCodecG723:
            return (m_g723Width == 3 || m_g723Width == 5) ? m_g723Width : 0;
        case kCodecG726:
            return (m_g726Width >= 2 && m_g726Width <= 5) ? m_g726Width : 0;
        default:
            return 0;
    }
}

int32_t CDecompress::UnpackG72x(const uint8_t* input, int32_t codes, int32_t w, int16_t* pcm) {
    switch (w) {
        case 2: return UnpackCodes<2>(m_g72x, input, codes, pcm);
        case 3: return UnpackCodes<3>(m_g72x, input, codes, pcm);
        case 4: return UnpackCodes<4>(m_g72x, input, codes, pcm);
        case 5: return UnpackCodes<5>(m_g72x, input, codes, pcm);
        default: return 0;
    }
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
        case kCodecOggVorbis: {
            if (!m_oggDecoder) {
                u = n;
                break;
            }
            // The decoder's block is kept from call to call (it grows to the
            // largest piece's output), so that no call allocates and faults
            // in fresh pages.
            int32_t bytes = 0;
            u = m_oggDecoder->Decode(input, m_oggScratch, n, bytes);
            v = bytes / 2;
            LearnOggFormat();
            samples = ConvertOut(m_oggScratch.data(), 2 * v, output, 0) / 2;
            return u;
        }
        case kCodecMp3:
        case kCodecMp2: {
            if (!m_mpeg) {
                u = n;
                break;
            }
            // Room for typical frames (about 11 bytes out per byte in at
            // 128 kbit/s); the pump makes more when the frames need it.
            const MpegStep step = [&](uint8_t* out, int32_t capacity, int32_t& bytes) {
                u += m_mpeg->Decode(input + u, n - u, out, capacity, bytes, true);
                return true;
            };
            samples = PumpMpeg(step, 16 * int64_t{n}, output) / 2;
            return u;
        }
        case kCodecVox: {
            if (!scratch.Allocate(4 * int64_t{n})) break;
            int16_t* pcm = scratch.samples();
            for (int32_t i = 0; i < n; ++i) {
                pcm[2 * i] = static_cast<int16_t>(m_vox.DecodeNibble(input[i] >> 4) * 16);
                pcm[2 * i + 1] = static_cast<int16_t>(m_vox.DecodeNibble(input[i] & 0xF) * 16);
            }
            v = 2 * n;
            u = n;
            break;
        }
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: {
            const int32_t w = G72xWidth();
            if (w == 0) break;
            // Whole groups of 128 codes (16 w bytes); the rest waits.
            const int32_t len = n - n % (16 * w);
            const int32_t codes = len / w * 8;
            if (codes == 0 || !scratch.Allocate(2 * int64_t{codes})) break;
            v = UnpackG72x(input, codes, w, scratch.samples());
            u = len;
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
        case kCodecOggVorbis:
            return m_oggDecoder ? FlushOgg(output, carried, k, carriedUsed) : 0;
        case kCodecMp3:
        case kCodecMp2: {
            if (!m_mpeg) return 0;
            // The carried bytes, the last incomplete piece included; then the
            // frames the decoder still holds back.
            bool carriedDone = carried == nullptr || k < 1;
            const MpegStep step = [&](uint8_t* out, int32_t capacity, int32_t& bytes) {
                if (!carriedDone) {
                    carriedUsed += m_mpeg->Decode(carried + carriedUsed, k - carriedUsed, out, capacity, bytes, true);
                    carriedDone = !m_mpeg->Stopped();
                    return false;
                }
                m_mpeg->Finish(out, capacity, bytes);
                return true;
            };
            return PumpMpeg(step, static_cast<int64_t>(output.size()), output);
        }
        case kCodecVox:
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: {
            if (carried == nullptr || k < 1) return 0;
            // Every whole code in the carried bytes; the bits after the last
            // one are the encoder's padding.
            const int32_t w = m_codec == kCodecVox ? 4 : G72xWidth();
            if (w == 0) return 0;
            const int32_t codes = static_cast<int32_t>(int64_t{k} * 8 / w);
            CHeapBlock scratch;
            if (!scratch.Allocate(2 * int64_t{codes})) return 0;
            int16_t* pcm = scratch.samples();
            if (m_codec == kCodecVox) {
                for (int32_t i = 0; i < k; ++i) {
                    pcm[2 * i] = static_cast<int16_t>(m_vox.DecodeNibble(carried[i] >> 4) * 16);
                    pcm[2 * i + 1] = static_cast<int16_t>(m_vox.DecodeNibble(carried[i] & 0xF) * 16);
                }
            } else {
                UnpackG72x(carried, codes, w, pcm);
            }
            carriedUsed = k;
            return ConvertOut(scratch.data(), 2 * codes, output, 0);
        }
        default:
            return 0;
    }
}

void CDecompress::LearnOggFormat() {
    // Chained streams may each have their own rate and channel count.
    if (m_oggDecoder->SampleRate <= 0 || m_oggDecoder->Channels <= 0) return;
    if (m_oggRate == m_oggDecoder->SampleRate && m_oggChannels == m_oggDecoder->Channels) return;
    m_oggRate = m_oggDecoder->SampleRate;
    m_oggChannels = m_oggDecoder->Channels;
    m_convert.SetSourceFormat(m_oggRate, m_oggChannels, 16);
    m_convert.Prepare();
}

int32_t CDecompress::FlushOgg(CHeapBlock& output, const uint8_t* carried, int32_t k, int32_t& carriedUsed) {
    // The carried bytes are the stream's last pages (less than a piece):
    // they go in whole, and the decoder is emptied in limited steps.
    int32_t written = 0;
    int32_t bytes = 0;
    carriedUsed = m_oggDecoder->Decode(carried, m_oggScratch, carried ? k : 0, bytes, true);
    for (;;) {
        LearnOggFormat();
        if (bytes <= 0) break;
        written += ConvertOut(m_oggScratch.data(), 2 * (bytes / 2), output, written);
        m_oggDecoder->Decode(nullptr, m_oggScratch, 0, bytes, true);
    }
    return written;
}

void CDecompress::Close() {
    switch (m_codec) {
        case kCodecAcm:
            m_acm.Close();
            break;
        default:
            break;
    }
    if (m_codec == kCodecOggVorbis && m_oggDecoder) {
        m_oggDecoder->CloseDecoder();
        m_oggDecoder.reset();
        m_oggScratch.Free();
    }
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
