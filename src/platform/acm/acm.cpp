// The manager's stream calls and its driver table. Records that come from a
// host are checked before any driver sees them: a driver only ever gets
// channel counts, block sizes and tables it can serve without reading or
// writing past a block.
#include "platform/acm/acm.h"

#include <cstring>
#include <new>

#include "platform/acm/AcmStream.h"
#include "platform/acm/G711Codec.h"
#include "platform/acm/GsmCodec.h"
#include "platform/acm/ImaAdpcmCodec.h"
#include "platform/acm/MsAdpcmCodec.h"
#include "platform/acm/PcmCodec.h"
#include "platform/acm/TrueSpeechCodec.h"

namespace qel {

namespace {

// A record with its extra bytes, read only as far as cbSize says (and never
// past kAcmMaxExtraBytes).
struct Record {
    WAVEFORMATEX wf;
    // Points into the caller's memory behind the record and is not copied, so a Record may be used
    // only while the caller's format buffer is alive.
    const uint8_t* extra;

    // Reads a little-endian 16-bit field. A field that does not fit wholly within cbSize reads as
    // 0: with cbSize 3, offset 2 would need 4 bytes and gives 0. The cap on cbSize itself comes
    // from Usable, which OpenCodec runs before any driver calls this.
    uint16_t Extra16(size_t offset) const {
        if (offset + 2 > wf.cbSize) return 0;
        return static_cast<uint16_t>(extra[offset] | (extra[offset + 1] << 8));
    }
};

Record Read(const WAVEFORMATEX* p) {
    Record r{};
    // Copied bytewise, so the host's record may lie at any alignment. Only the fixed part is read
    // here; the extra bytes stay untouched until Extra16 asks for them.
    std::memcpy(&r.wf, p, sizeof r.wf);
    r.extra = reinterpret_cast<const uint8_t*>(p) + sizeof(WAVEFORMATEX);
    return r;
}

bool IsPcm16(const WAVEFORMATEX& wf) {
    // The block size is checked as well as the width, so stereo passes only with 4-byte blocks and
    // mono only with 2-byte blocks.
    return wf.wFormatTag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 16 && wf.nBlockAlign == 2u * wf.nChannels;
}

using CodecPtr = std::unique_ptr<CAcmCodec>;

template <class T, class... Args>
CodecPtr Make(Args... args) {
    // A failed allocation yields null, just like a refused format, so acmStreamOpen reports
    // ACMERR_NOTPOSSIBLE for both.
    return CodecPtr(new (std::nothrow) T(args...));
}

// Each driver checks the compressed side `f` (the PCM side is 16-bit PCM of
// the same rate and channel count by now) and builds its codec, or returns
// null when the record is not one it can serve.

CodecPtr OpenPcm(const Record& source, const Record& destination, bool) {
    // PCM to PCM has no compressed side, so this opener takes both records, is called directly by
    // OpenCodec instead of through kDrivers, and ignores the encode flag.
    const WAVEFORMATEX& s = source.wf;
    const WAVEFORMATEX& d = destination.wf;
    for (const WAVEFORMATEX* wf : {&s, &d}) {
        if (!CPcmCodec::IsSupportedWidth(wf->wBitsPerSample)) return nullptr;
        // Samples must be tightly packed: stereo 16-bit gives 2 * 16 / 8 = 4 bytes per block, and
        // any other value is refused.
        if (wf->nBlockAlign != uint32_t{wf->nChannels} * wf->wBitsPerSample / 8) return nullptr;
    }
    // The engine's side of every stream is 16-bit.
    if (s.wBitsPerSample != 16 && d.wBitsPerSample != 16) return nullptr;
    return Make<CPcmCodec>(s.wBitsPerSample, d.wBitsPerSample, s.nChannels);
}

CodecPtr OpenG711(const Record& f, bool encode, CG711Codec::Law law) {
    // One byte per sample, so a block of one sample per channel is as many bytes as there are
    // channels.
    if (f.wf.wBitsPerSample != 8 || f.wf.nBlockAlign != f.wf.nChannels) return nullptr;
    return Make<CG711Codec>(law, encode, f.wf.nChannels);
}

CodecPtr OpenAlaw(const Record& f, bool encode) {
    return OpenG711(f, encode, CG711Codec::Law::kAlaw);
}
CodecPtr OpenUlaw(const Record& f, bool encode) {
    return OpenG711(f, encode, CG711Codec::Law::kUlaw);
}

CodecPtr OpenIma(const Record& f, bool encode) {
    if (f.wf.wBitsPerSample != 4 || f.wf.cbSize < 2) return nullptr;
    // The first extra word states the samples per block. It must agree with the count derived from
    // the block size, so a codec never starts with two sizes that contradict each other.
    const uint32_t samples = f.Extra16(0);
    if (samples < 2 || samples != CImaAdpcmCodec::SamplesPerBlockFor(f.wf.nChannels, f.wf.nBlockAlign))
        return nullptr;
    return Make<CImaAdpcmCodec>(encode, f.wf.nChannels, f.wf.nBlockAlign, static_cast<uint16_t>(samples));
}

CodecPtr OpenMsAdpcm(const Record& f, bool encode) {
    // Four extra bytes are the minimum: samples per block at offset 0 and the number of
    // coefficient pairs at offset 2. The pairs follow from offset 4.
    if (f.wf.wBitsPerSample != 4 || f.wf.cbSize < 4) return nullptr;
    const uint32_t samples = f.Extra16(0);
    if (samples < 2 || samples != CMsAdpcmCodec::SamplesPerBlockFor(f.wf.nChannels, f.wf.nBlockAlign))
        return nullptr;
    const uint32_t count = f.Extra16(2);
    // The count is bounded before the table is filled, which keeps the loop inside both the local
    // array and the extra bytes. Seven pairs, for example, need 4 + 4 * 7 = 32 extra bytes.
    if (count == 0 || count > CMsAdpcmCodec::kMaxCoefficients || 4 + 4 * count > f.wf.cbSize) return nullptr;
    CMsAdpcmCodec::Coefficients table[CMsAdpcmCodec::kMaxCoefficients];
    for (uint32_t i = 0; i < count; ++i) {
        // Each pair takes four bytes, so pair 1 has c1 at offset 8 and c2 at offset 10. The cast
        // restores the sign: 0xFF00 becomes -256.
        table[i].c1 = static_cast<int16_t>(f.Extra16(4 + 4 * i));
        table[i].c2 = static_cast<int16_t>(f.Extra16(6 + 4 * i));
    }
    return CodecPtr(new (std::nothrow) CMsAdpcmCodec(encode, f.wf.nChannels, f.wf.nBlockAlign,
                                                     static_cast<uint16_t>(samples), table, count));
}

CodecPtr OpenGsm(const Record& f, bool encode) {
    // Mono with one fixed block layout only; both the block size and the stated sample count must
    // match it.
    if (f.wf.nChannels != 1 || f.wf.nBlockAlign != CGsmCodec::kBlockBytes || f.wf.cbSize < 2 ||
        f.Extra16(0) != CGsmCodec::kBlockSamples)
        return nullptr;
    return CGsmCodec::Create(encode);
}

// Decoding only: the record the engine builds for TrueSpeech (one bit per
// sample nominally, 240 samples per 32-byte block in its extra bytes).
CodecPtr OpenTrueSpeech(const Record& f, bool encode) {
    if (encode) return nullptr;
    // The sample count sits in the second extra word here, not the first as in the ADPCM and GSM
    // records, hence the minimum of four extra bytes.
    if (f.wf.nChannels != 1 || f.wf.nSamplesPerSec != 8000 || f.wf.nBlockAlign != CTrueSpeechCodec::kBlockBytes ||
        f.wf.wBitsPerSample != 1 || f.wf.cbSize < 4 || f.Extra16(2) != CTrueSpeechCodec::kBlockSamples)
        return nullptr;
    return Make<CTrueSpeechCodec>();
}

struct Driver {
    uint16_t tag;
    CodecPtr (*open)(const Record& format, bool encode);
};

// Plain PCM has no entry because OpenCodec handles it before the lookup.
constexpr Driver kDrivers[] = {
    {WAVE_FORMAT_ADPCM, OpenMsAdpcm}, {WAVE_FORMAT_ALAW, OpenAlaw},  {WAVE_FORMAT_MULAW, OpenUlaw},
    {WAVE_FORMAT_IMA_ADPCM, OpenIma}, {WAVE_FORMAT_GSM610, OpenGsm},
    {WAVE_FORMAT_DSPGROUP_TRUESPEECH, OpenTrueSpeech},
};

// Runs on both records before any driver. An oversized cbSize is refused outright, not cut down to
// the limit.
bool Usable(const WAVEFORMATEX& wf) {
    return wf.nChannels >= 1 && wf.nChannels <= 2 && wf.nSamplesPerSec > 0 &&
           wf.nSamplesPerSec <= uint32_t{INT32_MAX} && wf.cbSize <= kAcmMaxExtraBytes;
}

CodecPtr OpenCodec(const Record& source, const Record& destination) {
    const WAVEFORMATEX& s = source.wf;
    const WAVEFORMATEX& d = destination.wf;
    if (!Usable(s) || !Usable(d)) return nullptr;
    // Drivers convert formats, never rates or channel counts.
    if (s.nSamplesPerSec != d.nSamplesPerSec || s.nChannels != d.nChannels) return nullptr;
    // This has to come before the IsPcm16 tests: a 16-bit PCM source would otherwise count as
    // encoding, and the table has no PCM entry to find.
    if (s.wFormatTag == WAVE_FORMAT_PCM && d.wFormatTag == WAVE_FORMAT_PCM)
        return OpenPcm(source, destination, false);
    bool encode;
    const Record* format;
    // The side that is 16-bit PCM decides the direction, and the other side becomes the format the
    // driver is looked up by. If neither is, the pair is refused.
    if (IsPcm16(s)) {
        encode = true;
        format = &destination;
    } else if (IsPcm16(d)) {
        encode = false;
        format = &source;
    } else {
        return nullptr;
    }
    for (const Driver& driver : kDrivers)
        if (driver.tag == format->wf.wFormatTag) return driver.open(*format, encode);
    return nullptr;
}

// Slots 0 and 2 hold the prepared buffers, 1 and 3 their lengths, as acmStreamPrepareHeader stored
// them. Lengths may shrink between calls: prepared with 4096 bytes, 1000 passes and 4097 does not.
bool PreparedMatches(const ACMSTREAMHEADER& h) {
    return h.dwReservedDriver[0] == reinterpret_cast<uintptr_t>(h.pbSrc) &&
           h.cbSrcLength <= h.dwReservedDriver[1] &&
           h.dwReservedDriver[2] == reinterpret_cast<uintptr_t>(h.pbDst) &&
           h.cbDstLength <= h.dwReservedDriver[3];
}

}  // namespace

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, const void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t flags) {
    (void)instance;
    const bool query = (flags & ACM_STREAMOPENF_QUERY) != 0;
    // Cleared before any check, so every failure, and a query too, leaves the caller with a null
    // handle.
    if (stream != nullptr) *stream = nullptr;
    if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (source == nullptr || destination == nullptr || filter != nullptr || callback != 0)
        return MMSYSERR_INVALPARAM;
    if (!query && stream == nullptr) return MMSYSERR_INVALPARAM;

    CodecPtr codec = OpenCodec(Read(source), Read(destination));
    if (!codec) return ACMERR_NOTPOSSIBLE;
    // A query has built the real codec by now and drops it on return, so it passes exactly the
    // same format checks as a real open.
    if (query) return MMSYSERR_NOERROR;
    WAVEFORMATEX s, d;
    std::memcpy(&s, source, sizeof s);
    std::memcpy(&d, destination, sizeof d);
    // The stream takes over the codec, and the caller owns the stream until acmStreamClose.
    auto* opened = new (std::nothrow) CAcmStream(s, d, std::move(codec));
    if (opened == nullptr) return MMSYSERR_NOMEM;
    *stream = opened;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
    if (stream == nullptr || !stream->IsValid()) return MMSYSERR_INVALHANDLE;
    if (output == nullptr) return MMSYSERR_INVALPARAM;
    *output = 0;
    // For a destination query the two block sizes swap roles, so `from` is always the block that
    // `input` is measured in. Any other flag also lands here but is turned down by the switch.
    const uint64_t from =
        flags == ACM_STREAMSIZEF_SOURCE ? stream->Codec().SourceBlock() : stream->Codec().DestinationBlock();
    const uint64_t to =
        flags == ACM_STREAMSIZEF_SOURCE ? stream->Codec().DestinationBlock() : stream->Codec().SourceBlock();
    uint64_t size;
    switch (flags) {
        case ACM_STREAMSIZEF_SOURCE:
            // With 32-byte source and 480-byte destination blocks, 33 bytes count as 2 blocks and
            // give 960.
            size = (uint64_t{input} + from - 1) / from * to;  // a partial block counts whole
            break;
        case ACM_STREAMSIZEF_DESTINATION:
            // Rounds down, so the source never yields more than fits: 1000 destination bytes hold
            // 2 blocks of 480, which take 64 source bytes.
            size = uint64_t{input} / from * to;
            break;
        default:
            return MMSYSERR_INVALFLAG;
    }
    // The 64-bit product can exceed the 32-bit result: 500,000,000 bytes at 32 to 480 would be
    // 7,500,000,000. The output then stays 0.
    if (size > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
    *output = static_cast<uint32_t>(size);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (stream == nullptr || !stream->IsValid()) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    // A null buffer is accepted only with length 0.
    if ((header->pbSrc == nullptr && header->cbSrcLength > 0) ||
        (header->pbDst == nullptr && header->cbDstLength > 0))
        return MMSYSERR_INVALPARAM;
    // Remembers what was prepared so that acmStreamConvert can compare it through PreparedMatches.
    // Nothing is allocated, so unpreparing has nothing to free.
    header->dwReservedDriver[0] = reinterpret_cast<uintptr_t>(header->pbSrc);
    header->dwReservedDriver[1] = header->cbSrcLength;
    header->dwReservedDriver[2] = reinterpret_cast<uintptr_t>(header->pbDst);
    header->dwReservedDriver[3] = header->cbDstLength;
    header->fdwStatus =
        (header->fdwStatus & ~ACMSTREAMHEADER_STATUSF_DONE) | ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (stream == nullptr || !stream->IsValid()) return MMSYSERR_INVALHANDLE;
    if (flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END)) return MMSYSERR_INVALFLAG;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // The buffers must be the ones prepared, no longer than prepared.
    if (!PreparedMatches(*header)) return MMSYSERR_INVALPARAM;

    CAcmCodec& codec = stream->Codec();
    const uint32_t srcBlock = codec.SourceBlock(), dstBlock = codec.DestinationBlock();
    uint32_t blocks = header->cbSrcLength / srcBlock;
    // The scarcer side sets the count: 160 source bytes in 32-byte blocks are 5 blocks, but 1500
    // destination bytes hold only 3 of 480.
    if (header->cbDstLength / dstBlock < blocks) blocks = header->cbDstLength / dstBlock;
    if (blocks > 0) codec.Convert(header->pbSrc, header->pbDst, blocks);
    uint32_t used = blocks * srcBlock;
    uint32_t produced = blocks * dstBlock;
    // Whole blocks only, unless this is the end: then the partial block
    // behind them, where the destination has room for one more block.
    const uint32_t rest = header->cbSrcLength - used;
    // When the destination ran out first, `rest` is a whole block or more (64 bytes in a
    // 5-against-3 case) and is left for a later call. Only a true tail shorter than one block goes
    // to ConvertLast, and only with room for a full output block.
    if ((flags & ACM_STREAMCONVERTF_END) && rest > 0 && rest < srcBlock &&
        header->cbDstLength - produced >= dstBlock) {
        uint32_t taken = 0;
        produced += codec.ConvertLast(header->pbSrc + used, rest, header->pbDst + produced, taken);
        used += taken;
    }
    // The caller continues from these counts; source bytes beyond cbSrcLengthUsed were not
    // consumed and must be offered again.
    header->cbSrcLengthUsed = used;
    header->cbDstLengthUsed = produced;
    // Conversion finishes within the call, so the header is done at once, even when no whole block
    // fitted and both counts are 0.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (stream == nullptr || !stream->IsValid()) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Only the flag is cleared; buffers and recorded lengths stay as they are. A second call
    // therefore returns ACMERR_UNPREPARED.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags) {
    if (stream == nullptr || !stream->IsValid()) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    // The handle is the object itself, so it must not be passed to any call after this.
    delete stream;
    return MMSYSERR_NOERROR;
}

}  // namespace qel
