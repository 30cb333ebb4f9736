// TrueSpeech 8.5 encoding: 240 samples of 16-bit PCM to one 32-byte frame.
// Per frame an LPC analysis quantised to the reflection codebooks; per
// subframe the pitch predictor and then the seven pulses, both searched by
// analysis by synthesis against the decoder's own output (synthesis and
// post-filters). Each chosen subframe is run through the decoder's steps on
// the encoder's copy of the decoder state, so the two never drift apart.
#pragma once

#include <cstdint>

#include "platform/acm/AcmCodec.h"
#include "platform/acm/TrueSpeech.h"

namespace qel {

class CTrueSpeechEncoder final : public CAcmCodec {
  public:
    static constexpr int kSamples = truespeech::kFrameSamples;
    static constexpr int kSub = truespeech::kSubframeSamples;

    CTrueSpeechEncoder();

    void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) override;
    // The last partial block is padded with silence.
    uint32_t ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                         uint32_t& used) override;

    // One frame; the analysis history and the decoder state move on.
    CTrueSpeech::Frame EncodeFrame(const int16_t pcm[kSamples]);
    // The decoder state after the frames encoded so far: a decoder that
    // started with the stream holds the same.
    const CTrueSpeech& DecoderState() const { return m_state; }

    // The rank that the decoder reads back as `count` pulses on the given
    // slots (ascending, 0..29) of a half subframe.
    static uint32_t RankSlots(const int* slots, int count);

  private:
    // Input samples the analysis window reaches back over.
    static constexpr int kPast = 120;
    static constexpr int kWindow = kPast + kSamples;

    struct Pulses {
        uint8_t scale = 0;
        uint32_t positions = 0;
        uint16_t amplitudes = 0;
    };

    void Analyse(const float* pcm, CTrueSpeech::Frame& frame) const;
    // Impulse response of the subframe's synthesis and post-filters.
    static void ImpulseResponse(const CTrueSpeech& state, int subframe, int16_t tilt, float h[kSub]);
    // Error change of every pitch lag and filter for `target` (filtered
    // through h): err[lag - 18][filter], lower is better, 0 = no pitch.
    static void PitchErrors(const CTrueSpeech& state, const float target[kSub], const float h[kSub],
                            float err[128][25]);
    static void SearchPulses(const float target[kSub], const float h[kSub], Pulses& chosen);
    // Runs one chosen subframe on `state` and returns the decoder's output
    // for it.
    static void Commit(CTrueSpeech& state, int subframe, const CTrueSpeech::Frame& frame, int16_t out[kSub]);
    // The coarse lag a pair of subframes shares, as its first subframe
    // leaves it for the second.
    struct PairLag {
        int coarse = 0;
        int firstLag = -1;  // -1: the first subframe has no pitch
        int firstFilter = 0;
    };
    // Pitch and pulses of one subframe, committed to `state`; returns the
    // output's squared error.
    static double CodeSubframe(const float* x, int subframe, PairLag& pl, CTrueSpeech::Frame& frame,
                               CTrueSpeech& state);
    // Pitch and pulses of the four subframes of `frame` (its filter fields
    // set, BeginFrame run on `state`); returns the output's squared error.
    static double CodeSubframes(const float* x, CTrueSpeech::Frame& frame, CTrueSpeech& state);

    CTrueSpeech m_state;
    float m_past[kPast] = {};
    float m_window[kWindow];
    float m_lagWindow[truespeech::kOrder + 1];
};

}  // namespace qel
