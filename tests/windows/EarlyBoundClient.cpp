// A client that binds early: it calls the settings interface through the
// slots of the header made from the type library's IDL, and checks each
// answer against the same call made late-bound on a twin object.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "QelZanthe2.h"

namespace {

int g_failures = 0;

// A failed check does not stop the run, so one run reports on the checks after it as well.
void Check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++g_failures;
}

// The lookup's result code is dropped: the id starts as DISPID_UNKNOWN, and the callers judge by
// the result of the Invoke they make with it.
DISPID IdOf(IDispatch* d, const wchar_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Converting to VT_I4 lets an enum, a short and a VARIANT_BOOL be compared as one type;
// VARIANT_TRUE arrives as -1. A failed read gives -999999, so the comparison fails instead of
// passing on a zero.
long LateGet(IDispatch* d, const wchar_t* name) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    if (FAILED(d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r, nullptr,
                         nullptr)) ||
        FAILED(VariantChangeType(&r, &r, 0, VT_I4)))
        return -999999;
    return r.lVal;
}

// The argument is only lent through DISPPARAMS: nothing here clears it, so a BSTR inside stays the
// caller's to free.
HRESULT LateCall(IDispatch* d, const wchar_t* name, VARIANT arg) {
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                     nullptr);
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    IZanthe2LameEnc* early = nullptr;
    IDispatch* twin = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(Zanthe2LameEnc), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IZanthe2LameEnc),
                                reinterpret_cast<void**>(&early))) ||
        FAILED(CoCreateInstance(__uuidof(Zanthe2LameEnc), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&twin)))) {
        std::printf("FAILED creating the settings objects\n");
        return 1;
    }

    Check(SUCCEEDED(early->put_Bitrate(BR_192_KBPS)), "put_Bitrate");
    BitrateConstants rate = BR_NONE;
    Check(SUCCEEDED(early->get_Bitrate(&rate)) && rate == BR_192_KBPS, "get_Bitrate reads what put_Bitrate set");
    // Reading through Invoke on the same object, not the twin, shows that both routes reach one
    // stored value.
    Check(LateGet(early, L"Bitrate") == 192, "Invoke reads the Bitrate put through the slot");
    Check(early->get_Bitrate(nullptr) == E_POINTER, "get_Bitrate without a place is E_POINTER");

    Check(SUCCEEDED(early->put_VbrQuality(3)), "put_VbrQuality");
    short quality = -1;
    Check(SUCCEEDED(early->get_VbrQuality(&quality)) && quality == LateGet(early, L"VbrQuality"),
          "get_VbrQuality agrees with Invoke");

    VARIANT_BOOL header = VARIANT_TRUE;
    Check(SUCCEEDED(early->get_WritingVBRHeader(&header)), "get_WritingVBRHeader");
    // The new value is the opposite of the one just read, so a put that does nothing cannot pass.
    // The comparison runs on -1 and 0, the two VARIANT_BOOL values widened to long.
    const VARIANT_BOOL flipped = header ? VARIANT_FALSE : VARIANT_TRUE;
    Check(SUCCEEDED(early->put_WritingVBRHeader(flipped)) && LateGet(early, L"WritingVBRHeader") == flipped,
          "put_WritingVBRHeader changes what Invoke reads");

    // A method through its slot and late-bound on the twin: the same settings.
    BSTR line = SysAllocString(L"-V 4 --lowpass 15000");
    Check(SUCCEEDED(early->SetParamsFromCommandLine(line)), "SetParamsFromCommandLine");
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    // The VARIANT borrows `line`, which SysFreeString frees once after both calls; a VariantClear
    // on `arg` as well would free it twice.
    arg.bstrVal = line;
    Check(SUCCEEDED(LateCall(twin, L"SetParamsFromCommandLine", arg)), "SetParamsFromCommandLine late-bound");
    SysFreeString(line);
    long lowPass = 0;
    Check(SUCCEEDED(early->get_LowPassFrequency(&lowPass)) && lowPass == LateGet(twin, L"LowPassFrequency"),
          "SetParamsFromCommandLine through the slot does what Invoke does");
    Mp3LameMethodConstants method = VBR_NONE;
    Check(SUCCEEDED(early->get_VbrCodingMethod(&method)) && method == LateGet(twin, L"VbrCodingMethod"),
          "the coding method agrees with the twin's");

    Check(SUCCEEDED(early->SetParamsFromPreset(1001)), "SetParamsFromPreset");
    // Overwriting the tag and value is enough, since the string is already freed and the VARIANT
    // owns nothing.
    arg.vt = VT_I2;
    arg.iVal = 1001;
    Check(SUCCEEDED(LateCall(twin, L"SetParamsFromPreset", arg)), "SetParamsFromPreset late-bound");
    Check(SUCCEEDED(early->get_Bitrate(&rate)) && rate == LateGet(twin, L"Bitrate"),
          "SetParamsFromPreset through the slot does what Invoke does");

    // Both references go before CoUninitialize, as the objects must not be called once COM is shut
    // down for the thread.
    twin->Release();
    early->Release();
    CoUninitialize();
    std::printf("%s\n", g_failures == 0 ? "early-bound: done" : "early-bound: failures");
    return g_failures == 0 ? 0 : 1;
}
