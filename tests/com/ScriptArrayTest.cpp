// A script host's own array object (what JScript passes for [1, 2, 3]) is
// read as the array it is: the same bytes as the SAFEARRAY of the values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DispatchTestSupport.h"

namespace qel {
namespace {

// An object answering "length" and "0".."n-1" by name, as script arrays do.
class CScriptArray final : public IDispatch {
public:
    // With hasLength false the elements can still be read by name but "length" is unknown, which
    // makes the object no array to its reader.
    explicit CScriptArray(std::vector<int32_t> values, bool hasLength = true)
        : m_values(std::move(values)), m_hasLength(hasLength) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            // No reference is counted here, in keeping with the fixed counts below: the object
            // lives on the test's stack and must outlive the call it is passed to.
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks at the first name only. An element gets its own index as identifier, so "2" becomes 2,
    // and "length" gets 1000000, far above the index of any element in these tests.
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, uint32_t, LCID, DISPID* ids) override {
        const std::string name = Utf16ToUtf8(names[0]);
        if (name == "length") {
            *ids = m_hasLength ? 1000000 : DISPID_UNKNOWN;
            return m_hasLength ? S_OK : DISP_E_UNKNOWNNAME;
        }
        // Any name but "length" has to be a decimal number, since std::stoi throws on other text.
        // An index past the end is an unknown name.
        const int k = std::stoi(name);
        if (k < 0 || k >= static_cast<int>(m_values.size())) return DISP_E_UNKNOWNNAME;
        *ids = k;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   uint32_t*) override {
        VariantInit(result);
        // Values always go out as 32-bit integers, so the check for the 16-bit sample range falls
        // to the code that reads them.
        result->vt = VT_I4;
        result->lVal = id == 1000000 ? static_cast<int32_t>(m_values.size()) : m_values[static_cast<size_t>(id)];
        return S_OK;
    }

private:
    std::vector<int32_t> m_values;
    bool m_hasLength;
};

// Encodes the samples to A-law with a fresh engine and returns the bytes, or an empty vector on
// failure. Only the result of EncodeArray reaches hr; a failing set-up call is reported on the
// spot. The array format and the target format are both set before InitEncoder.
std::vector<uint8_t> EncodeAlaw(const test::CVariant& samples, HRESULT& hr) {
    auto d = test::NewEngine();
    auto rate = test::CVariant::I4(8000), mono = test::CVariant::I4(1), wav = test::CVariant::I4(1);
    EXPECT_EQ(test::Call(d.get(), u"SetFormatArray", {&rate, &mono}), S_OK);
    EXPECT_EQ(test::Call(d.get(), u"SetFormatALAW", {&rate, &mono}), S_OK);
    EXPECT_EQ(test::Call(d.get(), u"InitEncoder", {&wav}), S_OK);
    test::CVariant r;
    hr = test::Call(d.get(), u"EncodeArray", {&samples}, &r);
    return Succeeded(hr) ? r.Elements<uint8_t>(VT_UI1) : std::vector<uint8_t>{};
}

TEST(ScriptArray, ScriptArraysAreReadAsTheirValues) {
    // Holds zero, both signs and the two limits of a 16-bit sample, all of which must pass
    // unchanged.
    const std::vector<int32_t> values = {0, 1000, -1000, 32767, -32768, 5, 77, -8000};
    std::vector<int16_t> words(values.begin(), values.end());
    HRESULT hr = E_FAIL;
    const auto viaSafeArray = EncodeAlaw(test::CVariant::Samples(words), hr);
    ASSERT_EQ(hr, S_OK);
    // A-law takes one byte for each sample, so 8 values give 8 bytes and nothing is added around
    // them.
    ASSERT_EQ(viaSafeArray.size(), values.size());
    CScriptArray script(values);
    EXPECT_EQ(EncodeAlaw(test::CVariant::Object(&script), hr), viaSafeArray);
    EXPECT_EQ(hr, S_OK);
}

// A sample must fit 16 bits, -32768 to 32767. The value 40000 stands second in its row, so a valid
// first element does not save the array.
TEST(ScriptArray, ObjectsThatAreNoArrayOrHoldValuesOutOfRangeAreRefused) {
    struct Row {
        const char* what;
        std::vector<int32_t> values;
        bool hasLength;
        HRESULT expected;
    } rows[] = {
        {"no length", {1, 2}, false, DISP_E_TYPEMISMATCH},
        {"a sample above 16 bits", {1, 40000}, true, DISP_E_OVERFLOW},
        {"a sample below 16 bits", {-40000}, true, DISP_E_OVERFLOW},
    };
    for (const Row& row : rows) {
        CScriptArray script(row.values, row.hasLength);
        // EncodeAlaw overwrites this, so the start value S_OK cannot satisfy a row: each one
        // expects an error.
        HRESULT hr = S_OK;
        EncodeAlaw(test::CVariant::Object(&script), hr);
        EXPECT_EQ(hr, row.expected) << row.what;
    }
}

}  // namespace
}  // namespace qel
