#include "pipeline/Compress.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mpeg/Mp3Encoder.h"

namespace qel {

namespace {
// Slack above each work-buffer estimate.
constexpr int64_t kWorkSlack = 2048;

template <int W>
int CodeOf(CG72x& coder, int sample) {
    if constexpr (W == 2) return coder.Encode2Bit(sample);
    if constexpr (W == 3) return coder.Encode3Bit(sample);
    if constexpr (W == 4) return coder.Encode4Bit(sample);
    if constexpr (W == 5) return coder.Encode5Bit(sample);
}

// Codes `count` values and packs the codes least significant bit first. A
// last incomplete byte is written too, its unused high bits zero. Returns the
// bytes written.
template <int W>
int32_t PackCodes(CG72x& coder, const int16_t* values, int32_t count, uint8_t* out) {
    uint8_t* const start = out;
    uint32_t acc = 0;
    int bits = 0;
    for (int32_t i = 0; i < count; ++i) {
        acc |= static_cast<uint32_t>(CodeOf<W>(coder, values[i])) << bits;
        bits += W;
        if (bits >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) *out++ = static_cast<uint8_t>(acc);
    return static_cast<int32_t>(out - start);
}

int32_t PackCodes(int32_t w, CG72x& coder, const int16_t* values, int32_t count, uint8_t* out) {
    switch (w) {
        case 2: return PackCodes<2>(coder, values, count, out);
        case 3: return PackCodes<3>(coder, values, count, out);
        case 4: return PackCodes<4>(coder, values, count, out);
        case 5: return PackCodes<5>(coder, values, count, out);
        default: return 0;
    }
}
}  // namespace

CCompress::CCompress() {
    m_lame = LameSettings::Defaults();
    m_lame.VbrBitrate = 192;
    // As for settings the host gives: no blank frame for a tag nobody writes.
    m_lame.WritingVBRHeader = 0;
}

CCompress::~CCompress() {
    if (m_codec != kCodecNone) Close();
}

bool CCompress::Init(int32_t codec, int32_t rate, int32_t channels) {
    m_codec = codec;
    m_mp3.reset();
    if (!IsUsablePcmFormat(rate, channels)) return false;
    m_convert.SetSourceFormat(rate, static_cast<int16_t>(channels), 16);

    if (!FormatSelected(codec)) return false;
    switch (codec) {
        case kCodecAcm: {
            const WAVEFORMATEX wf = m_acmFormat.Header();
            const auto codecChannels = static_cast<int16_t>(wf.nChannels > 2 ? 2 : wf.nChannels);
            m_convert.SetTargetFormat(static_cast<int32_t>(wf.nSamplesPerSec), codecChannels, 16);
            if (!m_acm.Open(m_acmFormat, CAcmDriver::kEncode)) return false;
            break;
        }
        case kCodecMp3:
            // The stream carries one or two channels, and so does the
            // converter's target.
            if (!IsUsablePcmFormat(m_lame.Frequency, m_lame.Channels)) return false;
            m_convert.SetTargetFormat(m_lame.Frequency, m_lame.Channels, 16);
            m_mp3 = std::make_unique<CMp3Encoder>();
            m_mp3InfoTag.clear();
            if (m_mp3->Open(m_lame, m_mp3InfoTagWanted) == 0) return false;
            break;
        case kCodecVox:
            if (!IsUsablePcmFormat(m_voxRate, 1)) return false;
            m_convert.SetTargetFormat(m_voxRate, 1, 16);
            m_vox.Reset();
            break;
        case kCodecG721:
        case kCodecG723:
        case kCodecG726: {
            const int32_t codecRate =
                codec == kCodecG721 ? m_g721Rate : (codec == kCodecG723 ? m_g723Rate : m_g726Rate);
            // A width without a coder would give codes nobody can read.
            if (!IsUsablePcmFormat(codecRate, 1) || G72xWidth() == 0) return false;
            m_convert.SetTargetFormat(codecRate, 1, 16);
            m_g72x.Reset();
            break;
        }
        case kCodecMp2: {
            // The channel/mode number: 1 mono, 2 stereo, 3 joint stereo,
            // 4 dual channel; anything else codes mono. The converter feeds
            // the channel count the mode codes, so that a mono mode never
            // receives interleaved pairs.
            int32_t mode = 3;
            switch (m_mp2.mode) {
                case 2: mode = 0; break;
                case 3: mode = 1; break;
                case 4: mode = 2; break;
                default: break;
            }
            m_convert.SetTargetFormat(m_mp2.rate, mode == 3 ? 1 : 2, 16);
            if (m_mp2Encoder.Open(m_mp2.rate, mode, int32_t{m_mp2.bitrate}) != 0) return false;
            break;
        }
        case kCodecOggVorbis:
            m_oggEncoder.reset(new (std::nothrow) COggVorbis);
            if (!m_oggEncoder || !m_oggEncoder->Usable()) return false;
            m_convert.SetTargetFormat(m_ogg.rate, m_ogg.channels, 16);
            if (m_oggEncoder->OpenEncoder(m_ogg.rate, m_ogg.channels, m_ogg.nominal, m_ogg.minimum, m_ogg.maximum,
                                          m_ogg.quality) == 0)
                return false;
            break;
        default:
            // MPC and the types without an encoder: accepted, no codec; the
            // converter's target stays as it was.
            break;
    }

    m_convert.Prepare();
    m_carriedCount = 0;
    m_partialCount = 0;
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

    const int32_t u = RunCodec(work.samples(), g, output, bytes);
    if (u < g) KeepCarried(work.samples() + u, g - u);
    return u;
}

int32_t CCompress::G72xWidth() const {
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

int32_t CCompress::PackG72x(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes) {
    const int32_t w = G72xWidth();
    if (w == 0) return g;
    // Only whole bytes are written: 3 and 5 bits in groups of eight times the
    // width, 2 and 4 bits in whole bytes. The rest waits for the next block
    // (or the end of the stream) instead of being lost.
    const int32_t group = (w == 3 || w == 5) ? 8 * w : 8 / w;
    int32_t u = g - g % group;
    const int64_t need = int64_t{u} * w / 8;
    if (static_cast<int64_t>(output.size()) < need && !output.Grow(need)) {
        const int64_t fit = static_cast<int64_t>(output.size()) * 8 / w;
        u = static_cast<int32_t>(fit - fit % group);
    }
    bytes = PackCodes(w, m_g72x, values, u, output.data());
    return u;
}

int32_t CCompress::PackVox(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes) {
    // Two values to a byte; an odd last one waits for its partner.
    int32_t u = g - g % 2;
    if (static_cast<int64_t>(output.size()) < u / 2 && !output.Grow(u / 2))
        u = std::min<int32_t>(u, static_cast<int32_t>(2 * std::min<size_t>(output.size(), INT32_MAX / 2)));
    uint8_t* out = output.data();
    for (int32_t i = 0; i < u; i += 2) {
        const int hi = m_vox.EncodeSample(static_cast<int16_t>(values[i] / 16));
        const int lo = m_vox.EncodeSample(static_cast<int16_t>(values[i + 1] / 16));
        *out++ = static_cast<uint8_t>((hi << 4) | lo);
    }
    bytes = u / 2;
    return u;
}

int32_t CCompress::FlushPacked(CHeapBlock& output) {
    const int32_t c = m_carriedCount;
    m_carriedCount = 0;
    if (c <= 0) return 0;
    const int32_t w = m_codec == kCodecVox ? 4 : G72xWidth();
    if (w == 0) return 0;
    // The last byte is filled with the codes of zero samples as far as whole
    // codes fit (a reader decodes every whole code); bits left over are 0.
    const int64_t bytes = (int64_t{c} * w + 7) / 8;
    const int64_t total = c + (bytes * 8 - int64_t{c} * w) / w;
    CHeapBlock values;
    const bool room = static_cast<int64_t>(output.size()) >= bytes || output.Grow(bytes);
    if (!room || !values.Allocate(2 * total, true)) return 0;
    std::memcpy(values.data(), m_carried.data(), 2 * static_cast<size_t>(c));
    if (m_codec != kCodecVox)
        return PackCodes(w, m_g72x, values.samples(), static_cast<int32_t>(total), output.data());
    // VOX: at most one value waits, and its partner is silence.
    const int hi = m_vox.EncodeSample(static_cast<int16_t>(values.samples()[0] / 16));
    const int lo = m_vox.EncodeSample(0);
    output.data()[0] = static_cast<uint8_t>((hi << 4) | lo);
    return 1;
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
        case kCodecOggVorbis: {
            if (!m_oggEncoder) return g;
            bytes = output.capacity32();
            return m_oggEncoder->Encode(values, output, 2 * g, bytes) / 2;
        }
        case kCodecVox:
            return PackVox(values, g, output, bytes);
        case kCodecG721:
        case kCodecG723:
        case kCodecG726:
            return PackG72x(values, g, output, bytes);
        case kCodecMp2:
            return EncodeMp2(values, g, output, bytes);
        case kCodecMp3:
            if (!m_mp3) return g;
            return EncodeMp3(values, g, false, output, bytes);
        default:
            // MPC, or a type without an encoder: nothing is written and every
            // value is used up.
            return g;
    }
}

int32_t CCompress::EncodeMp3(const int16_t* values, int32_t count, bool tail, CHeapBlock& output,
                             int32_t& bytes) {
    int32_t u = 0;
    while (u < count) {
        const int32_t chunk = m_mp3->ChunkSamples();
        if (chunk < 1 || (!tail && int64_t{u} + chunk > count)) break;
        const int32_t n = std::min(chunk, count - u);
        // Room for the most the library writes in one call; without it the
        // values stay for later instead of being lost.
        const uint32_t room = m_mp3->OutputSize();
        if (!output.Grow(int64_t{bytes} + room)) break;
        uint32_t chunkBytes = 0;
        m_mp3->Encode(n, values + u, output.data() + bytes, chunkBytes);
        bytes += static_cast<int32_t>(std::min(chunkBytes, room));
        u += n;
    }
    return u;
}

// Whole frames only; the rest (less than a frame) is carried.
int32_t CCompress::EncodeMp2(const int16_t* values, int32_t g, CHeapBlock& output, int32_t& bytes) {
    const int32_t chunk = m_mp2Encoder.ChunkSamples;
    const int32_t frameRoom = m_mp2Encoder.MaxFrameBytes();
    int32_t u = 0;
    while (chunk >= 1 && u <= g - chunk) {
        const int64_t need = int64_t{bytes} + frameRoom;
        if (need > static_cast<int64_t>(output.size()) &&
            !output.Grow(std::max<int64_t>(need, 2 * static_cast<int64_t>(output.size()))))
            break;
        int32_t frame = 0;
        if (m_mp2Encoder.Encode(chunk, values + u, output.data() + bytes, output.capacity32() - bytes, frame) != 0)
            break;
        bytes += frame;
        u += chunk;
    }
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
        case kCodecMp3: {
            if (!m_mp3) return 0;
            int32_t bytes = 0;
            // The values short of a whole chunk go in as a last, shorter one.
            const int32_t used = EncodeMp3(m_carried.samples(), m_carriedCount, true, output, bytes);
            if (used < m_carriedCount) return bytes;  // no room: they stay for the next flush
            m_carriedCount = 0;
            uint32_t closeBytes = 0;
            const uint32_t room = m_mp3->OutputSize();
            m_mp3InfoTag.clear();
            if (output.Grow(int64_t{bytes} + room)) {
                m_mp3->Close(output.data() + bytes, closeBytes);
                bytes += static_cast<int32_t>(std::min(closeBytes, room));
                m_mp3InfoTag = m_mp3->InfoTag();
            }
            m_mp3->Open(m_lame, m_mp3InfoTagWanted);
            return bytes;
        }
        case kCodecOggVorbis:
            return m_oggEncoder ? FlushOgg(output) : 0;
        case kCodecMp2: {
            // The last values (less than a frame) become one frame, padded
            // with silence, so that the stream holds every sample sent.
            const int32_t chunk = m_mp2Encoder.ChunkSamples;
            if (m_carriedCount <= 0 || chunk < 1) return 0;
            CHeapBlock frame;
            if (!frame.Allocate(2 * int64_t{chunk}, true)) return 0;
            std::memcpy(frame.data(), m_carried.data(), 2 * static_cast<size_t>(std::min(m_carriedCount, chunk)));
            int32_t bytes = 0;
            EncodeMp2(frame.samples(), chunk, output, bytes);
            m_carriedCount = 0;
            return bytes;
        }
        case kCodecVox:
        case kCodecG721:
        case kCodecG723:
        case kCodecG726:
            return FlushPacked(output);
        default:
            return 0;
    }
}

int32_t CCompress::FlushOgg(CHeapBlock& output) {
    // Values carried after a call whose output could not grow go in first;
    // then the empty call ends the stream.
    int32_t head = 0;
    if (m_carriedCount > 0) {
        head = output.capacity32();
        m_oggEncoder->Encode(m_carried.samples(), output, 2 * m_carriedCount, head);
        m_carriedCount = 0;
    }
    CHeapBlock tail;
    int32_t bytes = 0;
    if (head == 0) {
        bytes = output.capacity32();
        m_oggEncoder->Encode(nullptr, output, 0, bytes);
        return bytes;
    }
    if (!tail.Allocate(100000)) return head;
    bytes = tail.capacity32();
    m_oggEncoder->Encode(nullptr, tail, 0, bytes);
    if (bytes > 0 && output.Grow(int64_t{head} + bytes)) {
        std::memcpy(output.data() + head, tail.data(), static_cast<size_t>(bytes));
        return head + bytes;
    }
    return head;
}

void CCompress::Close() {
    switch (m_codec) {
        case kCodecAcm:
            m_acm.Close();
            break;
        default:
            break;
    }
    if (m_codec == kCodecMp3 && m_mp3) {
        // The last bytes of a stream the host did not flush are dropped.
        CHeapBlock scratch;
        if (scratch.Allocate(std::max<int64_t>(10000, m_mp3->OutputSize()))) {
            uint32_t bytes = 0;
            m_mp3->Close(scratch.data(), bytes);
        }
        m_mp3.reset();
    }
    if (m_codec == kCodecOggVorbis && m_oggEncoder) {
        // The closing pages of a stream the host did not end are dropped.
        CHeapBlock scratch;
        m_oggEncoder->CloseEncoder(scratch);
    }
    if (m_codec == kCodecMp2) m_mp2Encoder.Close();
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
