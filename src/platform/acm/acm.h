// A small Audio Compression Manager: conversion streams between 16-bit PCM and
// one wave format, served by a table of drivers keyed by format tag. Only the
// stream calls the codec adapter needs are offered.
#pragma once

#include <cstdint>

#include "platform/wave_format.h"

namespace qel {

using MMRESULT = uint32_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;

inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;
inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
// The last piece of a stream: a partial source block is converted too (an
// encoder pads it with silence, a decoder decodes a short last block where
// the format allows one).
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;

inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// The largest number of extra bytes the manager reads behind a record: the
// 180-byte format buffers hold no more.
inline constexpr uint16_t kAcmMaxExtraBytes = 162;

class CAcmStream;
using HACMSTREAM = CAcmStream*;
using HACMDRIVER = void*;

struct ACMSTREAMHEADER {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uintptr_t dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uintptr_t dwDstUser;
    // The manager's own record of what was prepared (lengths and buffers).
    uintptr_t dwReservedDriver[4];
};

// Opens a stream from `source` to `destination` (each followed by its
// cbSize extra bytes, at most kAcmMaxExtraBytes of them). No filter and no
// callback are supported: those arguments must be null. With
// ACM_STREAMOPENF_QUERY only checks that the conversion is possible.
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, const void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t flags);
// The destination bytes `input` source bytes convert to (ACM_STREAMSIZEF_SOURCE),
// whole blocks rounded up, or the source bytes that fill `input` destination
// bytes (ACM_STREAMSIZEF_DESTINATION).
MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
// Converts whole source blocks (as many as the destination holds); with
// ACM_STREAMCONVERTF_END also the partial block behind them.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags);

}  // namespace qel
