// The 4-bit adaptive PCM of VOX files: 12-bit samples in, 4-bit codes out,
// and back. One object codes one direction of one mono stream. The coder is
// inline: it runs a nibble at a time in the pipelines' loops.
//
// Three dialects: this system's own, where the previous value decays by 1/32
// before each difference and step 47 is 1408 (the default, which stored
// files rely on); standard OKI/Dialogic ADPCM, with 1411 at step 47 and no
// decay, which Dialogic hardware and spandsp speak; and the same coder with
// the arithmetic of sox, ffmpeg and libsndfile, which round the difference
// as (2c+1)*step/8 in one go; sox and libsndfile keep the state in 16 bits,
// so that a value clamped at 32767 keeps its low bits, and so does this.
#pragma once

#include <array>
#include <cstdint>

namespace qel {

namespace vox {

inline constexpr int16_t kSteps[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                                       55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                                       190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                                       658, 724, 796, 876, 963, 1060, 1166, 1282, 1408, 1552};
static_assert(kSteps[47] == 1408);

// The standard table differs in one entry.
constexpr std::array<int16_t, 49> MakeStandardSteps() {
    std::array<int16_t, 49> t{};
    for (int i = 0; i < 49; ++i) t[i] = kSteps[i];
    t[47] = 1411;
    return t;
}
inline constexpr std::array<int16_t, 49> kStandardSteps = MakeStandardSteps();

// Index adjustment by the code's magnitude bits (code & 7).
inline constexpr int kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// For each step index and magnitude code: the difference the code stands for
// and the next index, so that a nibble costs one load instead of a chain of
// tests.
struct Entry {
    int16_t diff;
    int16_t next;
};

constexpr std::array<Entry, 49 * 8> MakeTable(const int16_t* steps, bool oneQuotient = false) {
    std::array<Entry, 49 * 8> t{};
    for (int index = 0; index < 49; ++index) {
        const int step = steps[index];
        for (int c = 0; c < 8; ++c) {
            int diff = step / 8;  // each quotient truncated on its own
            if (c & 1) diff += step / 4;
            if (c & 2) diff += step / 2;
            if (c & 4) diff += step;
            if (oneQuotient) diff = (2 * c + 1) * step / 8;
            int next = index + kIndexShift[c];
            next = next < 0 ? 0 : (next > 48 ? 48 : next);
            t[index * 8 + c] = Entry{static_cast<int16_t>(diff), static_cast<int16_t>(next)};
        }
    }
    return t;
}

inline constexpr std::array<Entry, 49 * 8> kTable = MakeTable(kSteps);
inline constexpr std::array<Entry, 49 * 8> kStandardTable = MakeTable(kStandardSteps.data());
inline constexpr std::array<Entry, 49 * 8> kSoxTable = MakeTable(kStandardSteps.data(), true);

}  // namespace vox

// The variants SetFormatVOX takes: a CVox::Dialect.
inline bool IsVoxVariant(int32_t variant) {
    return variant >= 0 && variant <= 2;
}

class CVox {
  public:
    enum Dialect : int32_t {
        kSystem = 0,    // 1408 at step 47, the previous value decays by 1/32
        kStandard = 1,  // OKI/Dialogic: 1411 at step 47, no decay
        kSox = 2,       // kStandard with sox's rounding and 16-bit state
    };

    explicit CVox(Dialect dialect = kSystem) { SetDialect(dialect); }
    virtual ~CVox() = default;

    // Chooses the dialect of the next stream; Reset keeps it.
    void SetDialect(Dialect dialect) {
        m_dialect = dialect == kStandard || dialect == kSox ? dialect : kSystem;
        m_table = m_dialect == kStandard ? vox::kStandardTable.data()
                  : m_dialect == kSox    ? vox::kSoxTable.data()
                                         : vox::kTable.data();
        m_steps = m_dialect == kSystem ? vox::kSteps : vox::kStandardSteps.data();
        m_decayMask = m_dialect == kSystem ? -1 : 0;
    }
    Dialect GetDialect() const { return m_dialect; }

    void Reset() {
        m_predicted = 0;
        m_index = 0;
    }

    // The pipelines' calls: a code in, the 16-bit sample out, and a 16-bit
    // sample in, its code out. The 12-bit dialects scale by 16: the standard
    // encoder keeps the top 12 bits (rounding down, as the hardware's and
    // spandsp's coders do), the system's divides rounding towards zero, as
    // its stored files were made; kSox works in 16 bits throughout.
    int16_t Decode(int code) {
        if (m_dialect == kSox) return DecodeWide(code);
        return static_cast<int16_t>(DecodeNibble(code) * 16);
    }
    // A run of bytes, high nibble first, into 16-bit samples, as Decode would
    // give them one at a time: the pipelines' block call, with the state in
    // registers and the index stepped by arithmetic so that the next code's
    // table entry does not wait for this one's.
    void DecodeBytes(const uint8_t* in, int32_t n, int16_t* out) {
        if (m_dialect == kSox) {
            for (int32_t i = 0; i < n; ++i) {
                out[2 * i] = DecodeWide(in[i] >> 4);
                out[2 * i + 1] = DecodeWide(in[i] & 0xF);
            }
        } else if (m_dialect == kSystem) {
            DecodeRun<true>(in, n, out);
        } else {
            DecodeRun<false>(in, n, out);
        }
    }
    int Encode(int16_t sample) {
        if (m_dialect == kSox) return EncodeWide(sample);
        const int twelve = m_dialect == kStandard ? sample >> 4 : sample / 16;
        return EncodeSample(static_cast<int16_t>(twelve));
    }

    // A code in (only its low 4 bits count), the 12-bit value out. Not for
    // kSox, whose state is 16-bit.
    int16_t DecodeNibble(int code) {
        const vox::Entry e = m_table[m_index * 8 + (code & 7)];
        const int diff = (code & 8) ? -e.diff : e.diff;
        // In the system's dialect the previous value decays by 1/32 before
        // the difference is added.
        int value = m_predicted - ((m_predicted / 32) & m_decayMask) + diff;
        value = value < -2048 ? -2048 : (value > 2047 ? 2047 : value);
        m_predicted = static_cast<int16_t>(value);
        m_index = e.next;
        return m_predicted;
    }

    // A 12-bit sample in, its code in the low 4 bits out. The state moves on
    // exactly as the decoder's will.
    int EncodeSample(int16_t sample) {
        const int step = m_steps[m_index];
        int d = static_cast<int16_t>(sample - m_predicted);
        // Selections rather than branches: each bit follows the signal.
        const int sign = d < 0 ? 8 : 0;
        d = d < 0 ? -d : d;
        const int b2 = d >= step ? 4 : 0;
        d -= b2 ? step : 0;
        const int b1 = d >= step / 2 ? 2 : 0;
        d -= b1 ? step / 2 : 0;
        const int b0 = d >= step / 4 ? 1 : 0;
        const int code = sign | b2 | b1 | b0;
        DecodeNibble(code);
        return code;
    }

    // 16 times the 12-bit difference, added to a 16-bit state clamped at
    // -32768..32767: after a clamp at the top the low 4 bits are 15 until
    // the next clamp at the bottom.
    int16_t DecodeWide(int code) {
        const vox::Entry e = m_table[m_index * 8 + (code & 7)];
        const int diff = (code & 8) ? -16 * e.diff : 16 * e.diff;
        int value = m_predicted + diff;
        value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        m_predicted = static_cast<int16_t>(value);
        m_index = e.next;
        return m_predicted;
    }

    // The magnitude code is 4|d|/(16 step), truncated and at most 7, on the
    // full 16-bit difference.
    int EncodeWide(int16_t sample) {
        int d = sample - m_predicted;
        const int sign = d < 0 ? 8 : 0;
        d = d < 0 ? -d : d;
        const int q = 4 * d / (16 * m_steps[m_index]);
        const int code = sign | (q > 7 ? 7 : q);
        DecodeWide(code);
        return code;
    }

    // The state: 12-bit in kSystem and kStandard, 16-bit in kSox.
    int16_t Predicted() const { return m_predicted; }
    int16_t StepIndex() const { return m_index; }

  private:
    template <bool kDecay>
    void DecodeRun(const uint8_t* in, int32_t n, int16_t* out) {
        const vox::Entry* table = m_table;
        int p = m_predicted;
        int index = m_index;
        const auto step = [&](int code) {
            const int c = code & 7;
            const int d = table[index * 8 + c].diff;
            index += vox::kIndexShift[c];
            index = index < 0 ? 0 : (index > 48 ? 48 : index);
            int value = p + ((code & 8) ? -d : d);
            if constexpr (kDecay) value -= p / 32;
            p = value < -2048 ? -2048 : (value > 2047 ? 2047 : value);
            return static_cast<int16_t>(p * 16);
        };
        for (int32_t i = 0; i < n; ++i) {
            out[2 * i] = step(in[i] >> 4);
            out[2 * i + 1] = step(in[i] & 0xF);
        }
        m_predicted = static_cast<int16_t>(p);
        m_index = static_cast<int16_t>(index);
    }

    int16_t m_predicted = 0;
    int16_t m_index = 0;
    Dialect m_dialect = kSystem;
    int m_decayMask = -1;  // all ones where the previous value decays
    const vox::Entry* m_table = vox::kTable.data();
    const int16_t* m_steps = vox::kSteps;
};

}  // namespace qel
