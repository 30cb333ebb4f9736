// Invoke on both automation objects with random members, call kinds and
// argument blocks: every variant form the dispatch layer reads (integers of
// each width, booleans, strings, arrays with any bounds, references,
// objects, records, missing and bad tags), named arguments included. Array
// data lies in heap blocks of exactly its size, so reading past an array's
// bounds is caught.
#include <cstring>
#include <memory>
#include <vector>

#include "BlockDriver.h"
#include "com/AcmFormatRecordInfo.h"
#include "com/Module.h"
#include "platform/automation/Bstr.h"
#include "platform/automation/Dispatch.h"
#include "qelzanthe2/ClassIds.h"
#include "qelzanthe2/Constants.h"

namespace {

using namespace qel;

IDispatch* New(const CLSID& clsid) {
    void* p = nullptr;
    return CreateInstance(clsid, nullptr, IID_IDispatch, &p) == S_OK ? static_cast<IDispatch*>(p) : nullptr;
}

// The storage an argument points at, kept until the call returns.
struct Arg {
    VARIANT v;
    SAFEARRAY sa{};          // arrays over a fuzz block (not owned by the array)
    SAFEARRAYBOUND spare{};  // room for the second bound sa may claim
    SAFEARRAY* psa = nullptr;
    std::unique_ptr<uint8_t[]> block;
    int64_t scalar = 0;
    VARIANT inner;
    ACMFormat record{};
    BSTR text = nullptr;
    bool owns = false;       // v owns what it holds (VariantClear frees it)

    Arg() {
        VariantInit(&v);
        VariantInit(&inner);
    }
    ~Arg() {
        if (owns) VariantClear(&v);
        VariantClear(&inner);
        SysFreeString(text);
    }
};

class CBadRecord final : public IRecordInfo {
public:
    HRESULT QueryInterface(const IID&, void** o) override {
        *o = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT GetGuid(GUID* g) override {
        *g = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        return S_OK;
    }
    HRESULT GetSize(uint32_t* s) override {
        *s = 2;
        return S_OK;
    }
    void* RecordCreate() override { return nullptr; }
    HRESULT RecordCopy(const void*, void*) override { return E_FAIL; }
    HRESULT RecordDestroy(void*) override { return S_OK; }
};

void MakeArray(Arg& a, fuzz::CBlockReader& in, VARTYPE vt, bool byRef) {
    size_t length = 0;
    if (!in.NextBlock(a.block, length, 4096)) a.block.reset(new uint8_t[0]);
    const uint32_t size = SafeArrayElementSize(vt);
    a.sa.cDims = 1;
    a.sa.cbElements = size;
    a.sa.pvData = a.block.get();
    a.sa.rgsabound[0].cElements = static_cast<uint32_t>(length / size);
    a.sa.rgsabound[0].lLbound = static_cast<int8_t>(in.Byte());
    if (in.Byte() == 0xFF) a.sa.cDims = 2;  // a malformed dimension count now and then
    a.psa = &a.sa;
    if (byRef) {
        a.v.vt = VT_ARRAY | VT_BYREF | vt;
        a.v.pparray = &a.psa;
    } else {
        a.v.vt = VT_ARRAY | vt;
        a.v.parray = &a.sa;
    }
}

void MakeVariantArray(Arg& a, fuzz::CBlockReader& in) {
    const uint32_t n = in.Byte() % 64;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, static_cast<int8_t>(in.Byte()), n);
    if (psa == nullptr) return;
    auto* e = static_cast<VARIANT*>(psa->pvData);
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t sel = in.Byte();
        e[k].vt = sel % 5 == 0 ? VT_BSTR : sel % 5 == 1 ? VT_R8 : VT_I4;
        if (e[k].vt == VT_BSTR)
            e[k].bstrVal = SysAllocString(u"12");
        else if (e[k].vt == VT_R8)
            e[k].dblVal = static_cast<int16_t>(in.Word()) * 1.5;
        else
            e[k].lVal = static_cast<int16_t>(in.Word()) * (sel & 0x80 ? 3 : 1);
    }
    a.v.vt = VT_ARRAY | VT_VARIANT;
    a.v.parray = psa;
    a.owns = true;
}

void MakeArg(Arg& a, fuzz::CBlockReader& in, IDispatch* engine, IDispatch* settings, CBadRecord& bad) {
    const uint8_t kind = in.Byte();
    const bool byRef = kind & 0x80;
    const uint16_t w = in.Word();
    // Values that fit 32 bits stay in the range of real rates and counts
    // (an array rate of hundreds of MHz makes the converter's output, and
    // its memory, grow without limit); the wide types overflow instead.
    a.scalar = static_cast<int16_t>(w);
    switch (kind % 24) {
        case 0: a.v.vt = VT_EMPTY; break;
        case 1: a.v.vt = VT_NULL; break;
        case 2: VariantSetMissing(&a.v); break;
        case 3: a.v.vt = VT_I1; a.v.cVal = static_cast<int8_t>(w); break;
        case 4: a.v.vt = VT_UI1; a.v.bVal = static_cast<uint8_t>(w); break;
        case 5: a.v.vt = VT_I2; a.v.iVal = static_cast<int16_t>(w); break;
        case 6: a.v.vt = VT_UI2; a.v.uiVal = w; break;
        case 7: {
            static constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 6000, 192000};
            const uint16_t hi = in.Word();
            a.v.vt = VT_I4;
            a.v.lVal = (hi & 0x8000) ? kRates[hi % std::size(kRates)] : static_cast<int16_t>(w);
            break;
        }
        case 8: a.v.vt = VT_UI4; a.v.ulVal = static_cast<uint32_t>(a.scalar); break;
        case 9:
            a.v.vt = VT_I8;
            a.v.llVal = (kind & 0x40) ? static_cast<int64_t>(static_cast<uint64_t>(a.scalar) << 33) : a.scalar;
            break;
        case 10: a.v.vt = VT_UI8; a.v.ullVal = static_cast<uint64_t>(a.scalar) << 40; break;
        case 11: a.v.vt = VT_R8; a.v.dblVal = a.scalar / 3.0; break;
        case 12: a.v.vt = VT_BOOL; a.v.boolVal = static_cast<VARIANT_BOOL>(w); break;
        case 13: {
            size_t length = 0;
            std::unique_ptr<uint8_t[]> text;
            std::u16string s;
            if (in.NextBlock(text, length, 256))
                for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char16_t>(text[i]));
            a.text = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
            a.v.vt = VT_BSTR;
            a.v.bstrVal = a.text;
            break;
        }
        case 14: MakeArray(a, in, VT_UI1, byRef); break;
        case 15: MakeArray(a, in, VT_I2, byRef); break;
        case 16: MakeArray(a, in, VT_I4, byRef); break;
        case 17: MakeVariantArray(a, in); break;
        case 18: a.v.vt = VT_DISPATCH; a.v.pdispVal = (w & 1) ? engine : settings; break;
        case 19: a.v.vt = VT_UNKNOWN; a.v.punkVal = nullptr; break;
        case 20:
            a.record.wFormatTag = static_cast<int16_t>(w & 0x3F);
            a.record.nChannels = static_cast<int16_t>(in.Byte() % 4);
            a.record.nSamplesPerSec = 8000;
            a.record.nBlockAlign = static_cast<int16_t>(in.Byte());
            a.record.wBitsPerSample = static_cast<int16_t>(in.Byte() % 17);
            a.record.cbSize = static_cast<int16_t>(in.Byte());
            a.v.vt = VT_RECORD;
            a.v.record.pvRecord = &a.record;
            a.v.record.pRecInfo = (w & 2) ? AcmFormatRecordInfo() : &bad;
            break;
        case 21:
            // A reference to a variant holding a plain value.
            a.inner.vt = VT_I4;
            a.inner.lVal = static_cast<int32_t>(a.scalar);
            a.v.vt = VT_VARIANT | VT_BYREF;
            a.v.pvarVal = &a.inner;
            break;
        case 22:
            a.v.vt = VT_I4 | VT_BYREF;
            a.v.plVal = (w & 1) ? nullptr : reinterpret_cast<int32_t*>(&a.scalar);
            break;
        default: a.v.vt = static_cast<VARTYPE>(w); break;  // any tag at all
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CBlockReader in(data, size);
    IDispatch* engine = New(CLSID_Zanthe2);
    IDispatch* settings = New(CLSID_Zanthe2LameEnc);
    if (engine == nullptr || settings == nullptr) return 0;
    CBadRecord bad;

    for (int call = 0; call < 48 && !in.AtEnd(); ++call) {
        const uint8_t op = in.Byte();
        IDispatch* target = (op & 0x80) ? settings : engine;
        const uint8_t idByte = in.Byte();
        const DISPID id = idByte < 240 ? idByte % 40 : static_cast<int8_t>(idByte);
        static constexpr uint16_t kFlags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
                                              DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUTREF, 0};
        const uint16_t flags = kFlags[(op >> 2) % std::size(kFlags)];
        const uint32_t argc = in.Byte() % 9;
        const uint32_t named = argc ? in.Byte() % (argc + 1) : 0;
        std::vector<Arg> args(argc);
        std::vector<VARIANT> block(argc);
        std::vector<DISPID> names(named);
        for (uint32_t k = 0; k < argc; ++k) {
            MakeArg(args[k], in, engine, settings, bad);
            block[k] = args[k].v;
        }
        for (uint32_t k = 0; k < named; ++k) {
            const uint8_t b = in.Byte();
            names[k] = b == 0xFD ? DISPID_PROPERTYPUT : static_cast<int8_t>(b) % 9;
        }
        if (flags == DISPATCH_PROPERTYPUT && argc == 1 && named == 0 && (op & 1)) {
            names.push_back(DISPID_PROPERTYPUT);
        }
        DISPPARAMS params{argc ? block.data() : nullptr, names.empty() ? nullptr : names.data(), argc,
                          static_cast<uint32_t>(names.size())};
        VARIANT result;
        VariantInit(&result);
        uint32_t argErr = 0;
        target->Invoke(id, IID_NULL, 0, flags, (op & 2) ? &params : nullptr, (op & 0x40) ? nullptr : &result,
                       nullptr, &argErr);
        VariantClear(&result);

        if ((op & 0x3C) == 0x3C) {
            // Now and then a name look-up with parameter names.
            const OLECHAR* lookup[] = {u"SetFormatPCM", u"BitsPerSample", u"nosuch"};
            DISPID ids[3];
            target->GetIDsOfNames(IID_NULL, lookup, 1 + in.Byte() % 3, 0, ids);
        }
    }
    settings->Release();
    engine->Release();
    return 0;
}
