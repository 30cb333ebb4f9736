// A late-bound client of the engine: names to identifiers, Invoke with
// variant arguments, arrays in and out, as a script host calls it. Encodes
// and decodes a fixed signal in G.726, A-law, MP3 and Ogg Vorbis and prints
// each result in hex, one line a format, so that the output of this program
// on two platforms can be compared as text. Exits 1 when a call fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DispatchClient.h"
#include "platform/automation/Bstr.h"
#include "platform/automation/SafeArray.h"
#include "platform/automation/Variant.h"

namespace qel {
namespace {

int g_failures = 0;

struct Arg {
    VARIANT v;
};

Arg I4(int32_t n) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_I4;
    a.v.lVal = n;
    return a;
}

// Invokes `name` with the arguments in natural order; the result, if any,
// in `result`.
bool Call(IDispatch* d, const char16_t* name, std::vector<Arg> args, VARIANT* result = nullptr,
          uint16_t flags = DISPATCH_METHOD) {
    DISPID id = DISPID_UNKNOWN;
    const OLECHAR* names[] = {name};
    if (d->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) {
        std::fprintf(stderr, "no member %s\n", Utf16ToUtf8(name).c_str());
        ++g_failures;
        return false;
    }
    std::vector<VARIANT> block;
    for (size_t i = args.size(); i-- > 0;) block.push_back(args[i].v);
    DISPPARAMS params{block.data(), nullptr, static_cast<uint32_t>(block.size()), 0};
    if (result) VariantInit(result);
    const HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
    if (hr != S_OK) {
        std::fprintf(stderr, "%s failed: 0x%08X\n", Utf16ToUtf8(name).c_str(), static_cast<unsigned>(hr));
        ++g_failures;
        return false;
    }
    return true;
}

template <class T>
std::vector<T> Elements(const VARIANT& v, VARTYPE vt) {
    std::vector<T> out;
    if (v.vt != (VT_ARRAY | vt) || v.parray == nullptr) {
        std::fprintf(stderr, "result is not an array of type %u (vt %u)\n", vt, v.vt);
        ++g_failures;
        return out;
    }
    int32_t lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    void* data = nullptr;
    if (hi >= lo && SafeArrayAccessData(v.parray, &data) == S_OK) {
        out.assign(static_cast<const T*>(data), static_cast<const T*>(data) + (hi - lo + 1));
        SafeArrayUnaccessData(v.parray);
    }
    return out;
}

// Runs one block and the flush (an empty array) through `method`.
template <class In, class Out>
std::vector<Out> Run(IDispatch* d, const char16_t* method, const std::vector<In>& input, VARTYPE inVt, VARTYPE outVt) {
    Arg a;
    VariantInit(&a.v);
    a.v.vt = VT_ARRAY | inVt;
    a.v.parray = SafeArrayCreateVector(inVt, 0, static_cast<uint32_t>(input.size()));
    void* data = nullptr;
    SafeArrayAccessData(a.v.parray, &data);
    if (!input.empty()) std::memcpy(data, input.data(), input.size() * sizeof(In));
    SafeArrayUnaccessData(a.v.parray);
    std::vector<Out> out;
    VARIANT r;
    if (Call(d, method, {a}, &r)) out = Elements<Out>(r, outVt);
    VariantClear(&r);
    VariantClear(&a.v);
    Arg empty;
    VariantInit(&empty.v);
    if (Call(d, method, {empty}, &r)) {
        const auto tail = Elements<Out>(r, outVt);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    VariantClear(&r);
    return out;
}

template <class T>
void Print(const char* name, const std::vector<T>& values) {
    std::string hex;
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(T); ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    std::printf("%s %zu %s\n", name, values.size() * sizeof(T), hex.c_str());
}

// The signal the scripts make too: whole numbers only, so that every
// language computes the same samples.
std::vector<int16_t> Signal(size_t frames, int channels) {
    std::vector<int16_t> s;
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i)
        s.push_back(static_cast<int16_t>(((static_cast<int>(i) * 37) % 200 - 100) * 80));
    return s;
}

struct Format {
    const char* name;
    int32_t rate;
    int32_t channels;
    int32_t type;  // FormatTypeConstants
    const char16_t* select;
    std::vector<int32_t> selectArgs;
};

void RoundTrip(const Format& f, size_t frames) {
    const std::vector<int16_t> pcm = Signal(frames, f.channels);
    std::vector<uint8_t> coded;
    for (int pass = 0; pass < 2; ++pass) {
        IDispatch* d = client::Create(u"QelZanthe2.Zanthe2");
        if (d == nullptr) {
            std::fprintf(stderr, "QelZanthe2.Zanthe2 cannot be created\n");
            ++g_failures;
            return;
        }
        Call(d, u"SetFormatArray", {I4(f.rate), I4(f.channels)});
        std::vector<Arg> sel;
        for (int32_t v : f.selectArgs) sel.push_back(I4(v));
        Call(d, f.select, sel);
        VARIANT align;
        if (pass == 0) {
            Call(d, u"InitEncoder", {I4(f.type)}, &align);
            coded = Run<int16_t, uint8_t>(d, u"EncodeArray", pcm, VT_I2, VT_UI1);
            if (coded.empty()) {
                std::fprintf(stderr, "%s: the encoder gave nothing (align %d)\n", f.name, align.lVal);
                ++g_failures;
            }
            Print((std::string(f.name) + "_enc").c_str(), coded);
        } else {
            Call(d, u"InitDecoder", {I4(f.type)}, &align);
            Print((std::string(f.name) + "_dec").c_str(), Run<uint8_t, int16_t>(d, u"DecodeArray", coded, VT_UI1, VT_I2));
        }
        VariantClear(&align);
        d->Release();
    }
}

}  // namespace
}  // namespace qel

int main() {
    using namespace qel;
    if (!client::Start()) {
        std::fprintf(stderr, "automation does not start\n");
        return 1;
    }
    RoundTrip({"g726", 8000, 1, 5, u"SetFormatG726", {8000, 4}}, 800);
    RoundTrip({"alaw", 8000, 1, 1, u"SetFormatALAW", {8000, 1}}, 800);
    RoundTrip({"mp3", 44100, 2, 2, u"SetFormatMP3", {44100, 128, 2}}, 4608);
    RoundTrip({"ogg", 44100, 2, 6, u"SetFormatOggVorbis", {44100, 2, 128, 0, 0}}, 8192);
    client::Stop();
    return g_failures == 0 ? 0 : 1;
}
