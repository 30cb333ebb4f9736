/*
 * Decodes fixed-size speech frames to 16-bit samples and converts frames between packed bytes and
 * separate codes. A frame's codebook indices become short-term filters for four subframes; each
 * subframe then adds a pitch prediction from past excitation to a few coded pulses and runs the
 * sum through a synthesis filter and a postfilter. The excitation history, the filter memories and
 * the previous frame's filter carry over, so the frames of a stream must be decoded in order, each
 * closed by EndFrame.
 */
#include "platform/acm/TrueSpeech.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qel {

using namespace truespeech;

namespace {

// The frame is eight little-endian 32-bit words whose bits are read from
// the top down, word after word.
class CBitCursor {
  public:
    explicit CBitCursor(uint8_t* bytes) : m_bytes(bytes) {}

    uint32_t Read(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++m_pos) v = (v << 1) | ((m_bytes[Byte()] >> Bit()) & 1u);
        return v;
    }
    // Clears bits as well as setting them, so the target needs no zeroing beforehand, and
    // neighbouring bits of a shared byte survive.
    void Write(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++m_pos) {
            const auto mask = static_cast<uint8_t>(1u << Bit());
            if ((v >> i) & 1u)
                m_bytes[Byte()] |= mask;
            else
                m_bytes[Byte()] &= static_cast<uint8_t>(~mask);
        }
    }

  private:
    // Bit 31 of word w is the top bit of byte 4w + 3.
    int Byte() const { return (m_pos / 32) * 4 + 3 - (m_pos % 32) / 8; }
    // Position 37, for example, is bit 2 of byte 7, which is bit 26 of word 1.
    int Bit() const { return 7 - m_pos % 8; }

    uint8_t* m_bytes;
    int m_pos = 0;
};

// The frame's codes in the order they are stored. The first coarse lag is
// split into its high nibble and four single bits, one in front of each
// subframe's pulse codes; the second into two nibbles.
enum Slot : uint8_t {
    // The numbered runs must stay contiguous and ascending: Unpack and Pack reach them as kCb0 +
    // i, kLag0 + i and so on.
    kCb0, kCb1, kCb2, kCb3, kCb4, kCb5, kCb6, kCb7, kFlag,
    kCoarse0High, kCoarse0Bit0, kCoarse0Bit1, kCoarse0Bit2, kCoarse0Bit3, kCoarse1Low, kCoarse1High,
    kLag0, kLag1, kLag2, kLag3,
    kAmp0, kAmp1, kAmp2, kAmp3,
    kPos0, kPos1, kPos2, kPos3,
    kScale0, kScale1, kScale2, kScale3,
    kSlotCount
};

struct Field {
    Slot slot;
    uint8_t bits;
};

// Each line adds up to 32 bits, one word of the frame, so no field crosses a word. Unpack and Pack
// both walk this table, which keeps their bit order the same.
constexpr Field kLayout[] = {
    {kCb7, 3}, {kCb6, 3}, {kCb5, 3}, {kCb4, 4}, {kCb3, 4}, {kCb2, 4}, {kCb1, 5}, {kCb0, 5}, {kFlag, 1},
    {kCoarse0High, 4}, {kLag3, 7}, {kLag2, 7}, {kLag1, 7}, {kLag0, 7},
    {kCoarse1Low, 4}, {kAmp1, 14}, {kAmp0, 14},
    {kCoarse1High, 4}, {kAmp3, 14}, {kAmp2, 14},
    {kCoarse0Bit0, 1}, {kPos0, 27}, {kScale0, 4},
    {kCoarse0Bit1, 1}, {kPos1, 27}, {kScale1, 4},
    {kCoarse0Bit2, 1}, {kPos2, 27}, {kScale2, 4},
    {kCoarse0Bit3, 1}, {kPos3, 27}, {kScale3, 4},
};

constexpr int LayoutBits() {
    int n = 0;
    for (const Field& f : kLayout) n += f.bits;
    return n;
}
static_assert(LayoutBits() == 8 * kFrameBytes, "the layout fills the frame exactly");

// bits must stay below 32, since a shift by the full width is undefined; the widest field in the
// layout has 27.
constexpr uint32_t Mask(int bits) {
    return (uint32_t{1} << bits) - 1;
}

// PositionWeight for every row and slot, looked up per pulse slot.
constexpr std::array<std::array<int32_t, 30>, 4> MakeWeights() {
    std::array<std::array<int32_t, 30>, 4> w{};
    for (int row = 0; row < 4; ++row)
        for (int slot = 0; slot < 30; ++slot) w[row][slot] = PositionWeight(row, slot);
    return w;
}
constexpr auto kWeights = MakeWeights();
// The checked values are 29 choose 3, 2 and 1, and 0 choose 0: the ways to place the pulses still
// to come once one sits in that slot.
static_assert(kWeights[0][0] == 3654 && kWeights[1][0] == 406 && kWeights[2][0] == 29 && kWeights[3][29] == 1);

// Places `count` pulses in 30 slots from the rank `code`; returns the
// amplitudes used.
int PlaceHalf(uint32_t code, int count, const int16_t* amplitudes, int16_t* out) {
    // Each weight is compared with the rank left over: a rank at or above it means the slot is
    // empty and skips that many arrangements. With three pulses the first weight is 406, so rank
    // 405 puts a pulse in slot 0, while 406 leaves it empty and goes on with 0. The row follows
    // the number of pulses still to place, so count may be at most 4.
    int placed = 0;
    for (int slot = 0; slot < 30 && placed < count; ++slot) {
        const auto w = static_cast<uint32_t>(kWeights[4 - count + placed][slot]);
        if (code >= w) {
            code -= w;
        } else {
            out[slot] = amplitudes[placed];
            ++placed;
        }
    }
    // Less than count when the rank is too large and the slots run out first.
    return placed;
}

// The limits are symmetric and just inside the 16-bit range: 40000 gives 32766 and -32768 gives
// -32766.
int16_t Clip(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -0x7FFE, 0x7FFE));
}

// The filters accumulate in 32 bits and wrap where the sums outgrow them.
int32_t Wrap(int64_t v) {
    // Callers sum in 64 bits and reduce here, which gives the same low 32 bits as wrapping after
    // each addition but without signed overflow. 2147483648 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The newest value sits at index 0, so entry k lines up with filter coefficient k. The ranges
// overlap, hence memmove.
void ShiftIn(int16_t memory[kOrder], int16_t v) {
    std::memmove(memory + 1, memory, (kOrder - 1) * sizeof *memory);
    memory[0] = v;
}

}  // namespace

CTrueSpeech::Frame CTrueSpeech::Frame::Unpack(const uint8_t bytes[kFrameBytes]) {
    // The cursor takes a writable pointer because it also serves Pack, so the constant input is
    // copied.
    uint8_t copy[kFrameBytes];
    std::memcpy(copy, bytes, sizeof copy);
    CBitCursor cursor(copy);
    uint32_t s[kSlotCount] = {};
    for (const Field& f : kLayout) s[f.slot] = cursor.Read(f.bits);

    Frame frame{};
    for (int i = 0; i < kOrder; ++i) frame.codebook[i] = static_cast<uint8_t>(s[kCb0 + i]);
    frame.interpolate = static_cast<uint8_t>(s[kFlag]);
    // A high nibble of 0xA with the single bits 1, 0, 1, 0 gives 0xA5.
    frame.coarseLag[0] = static_cast<uint8_t>(s[kCoarse0High] << 4 | s[kCoarse0Bit0] | s[kCoarse0Bit1] << 1 |
                                              s[kCoarse0Bit2] << 2 | s[kCoarse0Bit3] << 3);
    frame.coarseLag[1] = static_cast<uint8_t>(s[kCoarse1Low] | s[kCoarse1High] << 4);
    for (int i = 0; i < kSubframes; ++i) {
        frame.lagCode[i] = static_cast<uint8_t>(s[kLag0 + i]);
        frame.pulseScale[i] = static_cast<uint8_t>(s[kScale0 + i]);
        frame.pulsePositions[i] = s[kPos0 + i];
        frame.pulseAmplitudes[i] = static_cast<uint16_t>(s[kAmp0 + i]);
    }
    return frame;
}

// The inverse of Unpack, so the two must split and join the coarse lags in the same way. Values
// wider than their field lose their high bits.
void CTrueSpeech::Frame::Pack(uint8_t bytes[kFrameBytes]) const {
    uint32_t s[kSlotCount] = {};
    for (int i = 0; i < kOrder; ++i) s[kCb0 + i] = codebook[i];
    s[kFlag] = interpolate;
    s[kCoarse0High] = coarseLag[0] >> 4;
    for (int b = 0; b < 4; ++b) s[kCoarse0Bit0 + b] = (coarseLag[0] >> b) & 1u;
    s[kCoarse1Low] = coarseLag[1] & 15u;
    s[kCoarse1High] = coarseLag[1] >> 4;
    for (int i = 0; i < kSubframes; ++i) {
        s[kLag0 + i] = lagCode[i];
        s[kScale0 + i] = pulseScale[i];
        s[kPos0 + i] = pulsePositions[i];
        s[kAmp0 + i] = pulseAmplitudes[i];
    }
    CBitCursor cursor(bytes);
    for (const Field& f : kLayout) cursor.Write(s[f.slot] & Mask(f.bits), f.bits);
}

void CTrueSpeech::ReflectionToFilter(const int16_t reflection[kOrder], int16_t filter[kOrder]) {
    // Step-up recursion from the lattice to the direct form, in Q12 with
    // 16-bit intermediate coefficients.
    int16_t a[kOrder] = {};
    for (int i = 0; i < kOrder; ++i) {
        int16_t before[kOrder];
        // The update pairs each coefficient with its mirror image, so it must read the values from
        // before this pass; working in place would mix in ones already changed.
        std::memcpy(before, a, sizeof a);
        for (int j = 0; j < i; ++j)
            a[j] = static_cast<int16_t>(a[j] + ((before[i - j - 1] * reflection[i] + 0x4000) >> 15));
        // Negates and goes from Q15 to Q12, landing one above the floored quotient: 16384 gives
        // -2047.
        a[i] = static_cast<int16_t>((8 - reflection[i]) >> 3);
    }
    // The Q15 scaling is applied only to the result, because the recursion needs the unscaled
    // coefficients.
    for (int i = 0; i < kOrder; ++i) filter[i] = static_cast<int16_t>((a[i] * kExpansion[i]) >> 15);
}

void CTrueSpeech::BeginFrame(const Frame& frame) {
    int16_t reflection[kOrder];
    // The mask keeps the index within the width of that coefficient's codebook.
    for (int i = 0; i < kOrder; ++i) reflection[i] = kReflection[i][frame.codebook[i] & Mask(kCodebookBits[i])];
    ReflectionToFilter(reflection, m_frameFilter);
    m_tilt = reflection[0];

    for (int i = 0; i < kOrder; ++i) {
        const int cur = m_frameFilter[i], prev = m_previousFilter[i];
        // With a previous value of 300 and a current one of 600, subframe 0 gets 500 and subframe
        // 1 gets 400. Without the flag both reuse the previous frame's filter; subframes 2 and 3
        // take the current one either way.
        if (frame.interpolate & 1) {
            // Two thirds and one third (Q15) of the way from the previous set.
            m_subframeFilter[0][i] = static_cast<int16_t>((cur * 21846 + prev * 10923 + 16384) >> 15);
            m_subframeFilter[1][i] = static_cast<int16_t>((cur * 10923 + prev * 21846 + 16384) >> 15);
        } else {
            m_subframeFilter[0][i] = m_subframeFilter[1][i] = static_cast<int16_t>(prev);
        }
        m_subframeFilter[2][i] = m_subframeFilter[3][i] = static_cast<int16_t>(cur);
    }
}

void CTrueSpeech::Pitch(uint8_t coarseLag, uint8_t lagCode, int16_t pitch[kSubframeSamples]) const {
    if (lagCode >= kNoPitch) {
        std::fill_n(pitch, kSubframeSamples, int16_t{0});
        return;
    }
    // The quotient of the lag code refines the coarse lag and the remainder picks the pair of
    // taps. The limit keeps the first read below, at kHistory - 1 - lag, from falling before the
    // start of the line.
    const int lag = std::min(coarseLag + lagCode / kPitchFilters + kLagBase, kHistory - 1);
    const int16_t* taps = kPitchTaps[lagCode % kPitchFilters];
    // The history followed by the prediction itself, which a lag shorter
    // than the subframe reads back.
    int16_t line[kHistory + kSubframeSamples];
    std::memcpy(line, m_history, sizeof m_history);
    for (int i = 0; i < kSubframeSamples; ++i) {
        const int older = line[kHistory - 1 - lag + i], newer = line[kHistory - lag + i];
        const auto v = static_cast<int16_t>((older * taps[0] + newer * taps[1] + 0x2000) >> 14);
        // Stored before the next step, because once i reaches the lag the reads come from these
        // new values. The taps are Q14, and 0x2000 rounds.
        line[kHistory + i] = v;
        pitch[i] = v;
    }
}

void CTrueSpeech::Pulses(uint8_t scaleSet, uint32_t positions, uint16_t amplitudes,
                         int16_t pulses[kSubframeSamples]) {
    std::fill_n(pulses, kSubframeSamples, int16_t{0});
    int16_t amp[kPulses];
    // Two bits per pulse select one of the set's four amplitudes, with the first pulse's code in
    // the highest bits.
    for (int p = 0; p < kPulses; ++p)
        amp[p] = kPulseScales[scaleSet & 15u][(amplitudes >> (2 * (kPulses - 1 - p))) & 3u];
    positions &= Mask(27);
    // The upper 12 bits rank the pulses of the first 30 samples, the lower 15 those of the next
    // 30. The second half takes up the amplitudes where the first stopped, even if it placed fewer
    // than planned.
    const int first = PlaceHalf(positions >> 15, kPulsesFirstHalf, amp, pulses);
    PlaceHalf(positions & Mask(15), kPulsesSecondHalf, amp + first, pulses + 30);
}

void CTrueSpeech::PushExcitation(const int16_t pulses[kSubframeSamples], const int16_t pitch[kSubframeSamples],
                                 int16_t excitation[kSubframeSamples]) {
    std::memmove(m_history, m_history + kSubframeSamples, (kHistory - kSubframeSamples) * sizeof *m_history);
    int16_t* fresh = m_history + kHistory - kSubframeSamples;
    for (int i = 0; i < kSubframeSamples; ++i) {
        // The history keeps only about seven eighths of the pitch part, so a repeated prediction
        // fades, while the filter gets all of it. Pulses of 100 and a pitch of 80 store 170 but
        // pass on 180.
        fresh[i] = static_cast<int16_t>(pulses[i] + pitch[i] - (pitch[i] >> 3));
        excitation[i] = static_cast<int16_t>(pulses[i] + pitch[i]);
    }
}

// An all-pole filter with Q12 coefficients. The clipped output is what feeds back, and the memory
// runs on across subframes and frames.
void CTrueSpeech::SynthesisFilter(int subframe, const int16_t excitation[kSubframeSamples],
                                  int16_t speech[kSubframeSamples]) {
    const int16_t* a = m_subframeFilter[subframe];
    for (int i = 0; i < kSubframeSamples; ++i) {
        int64_t acc = 0;
        for (int k = 0; k < kOrder; ++k) acc += m_synthesisMemory[k] * a[k];
        const int16_t v = Clip(excitation[i] + (Wrap(acc + 0x800) >> 12));
        ShiftIn(m_synthesisMemory, v);
        speech[i] = v;
    }
}

void CTrueSpeech::PostFilter(int subframe, const int16_t speech[kSubframeSamples], int16_t out[kSubframeSamples]) {
    const int16_t* a = m_subframeFilter[subframe];
    int32_t zeros[kOrder], poles[kOrder];
    for (int k = 0; k < kOrder; ++k) {
        zeros[k] = (kPostZeros[k] * a[k]) >> 15;
        poles[k] = (kPostPoles[k] * a[k]) >> 15;
    }
    // Three quarters of the frame's first reflection coefficient: 1000 gives 750.
    const int32_t tilt = m_tilt - (m_tilt >> 2);
    for (int i = 0; i < kSubframeSamples; ++i) {
        // Zeros of the weighted filter: subtract the prediction from the input.
        int64_t z = 0;
        for (int k = 0; k < kOrder; ++k) z += m_zeroMemory[k] * zeros[k];
        // Shifted in only after the sum, so that a sample takes no part in its own prediction.
        ShiftIn(m_zeroMemory, speech[i]);
        // Negating before the shift matters, as the shift rounds down: a sum of 1 contributes -1,
        // not 0.
        const auto x = static_cast<int16_t>(speech[i] + (Wrap(-int64_t{Wrap(z)}) >> 12));

        // Poles of the weighted filter, then a first-order tilt correction
        // and a gain of 7/8.
        int64_t p = int64_t{x} * 4096;
        for (int k = 0; k < kOrder; ++k) p += m_poleMemory[k] * poles[k];
        const int32_t sum = Wrap(p);
        // The memory takes the output before tilt and gain, so those stay outside the feedback
        // loop. After this shift, entry 1 is the previous sample's output, which the tilt term
        // needs.
        ShiftIn(m_poleMemory, Clip(Wrap(int64_t{sum} + 0x800) >> 12));
        // The sum is in Q12, and a Q15 product shifted by 4 instead of 3 enters it at half weight.
        int32_t t = Wrap(int64_t{(m_poleMemory[1] * tilt) >> 4} + sum);
        t = Wrap(int64_t{t} - (t >> 3));
        out[i] = Clip(Wrap(int64_t{t} + 0x800) >> 12);
    }
}

// The postfilter's output does not reach the synthesis memory or the excitation history, so it
// colours only what is heard.
void CTrueSpeech::Synthesize(int subframe, const int16_t excitation[kSubframeSamples],
                             int16_t out[kSubframeSamples]) {
    int16_t speech[kSubframeSamples];
    SynthesisFilter(subframe, excitation, speech);
    PostFilter(subframe, speech, out);
}

// Must follow the last subframe and precede the next BeginFrame, which overwrites the current
// filter and blends with the one saved here.
void CTrueSpeech::EndFrame() {
    std::memcpy(m_previousFilter, m_frameFilter, sizeof m_frameFilter);
}

void CTrueSpeech::DecodeFrame(const Frame& frame, int16_t out[kFrameSamples]) {
    BeginFrame(frame);
    for (int sf = 0; sf < kSubframes; ++sf) {
        int16_t pitch[kSubframeSamples], pulses[kSubframeSamples], excitation[kSubframeSamples];
        // Two neighbouring subframes share a coarse lag. The prediction has to be made before
        // PushExcitation moves the history on.
        Pitch(frame.coarseLag[sf / 2], frame.lagCode[sf], pitch);
        Pulses(frame.pulseScale[sf], frame.pulsePositions[sf], frame.pulseAmplitudes[sf], pulses);
        PushExcitation(pulses, pitch, excitation);
        Synthesize(sf, excitation, out + sf * kSubframeSamples);
    }
    EndFrame();
}

}  // namespace qel
