// The objects as a C client on the other side of a binary interface sees
// them: methods by slot number through the table pointer, structures by
// offset. A slot or a field out of place here makes a host call the wrong
// function or read the wrong bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "DispatchTestSupport.h"
#include "com/DispIds.h"
#include "com/Module.h"
#include "com/TypeLibrary.h"
#include "platform/automation/TypeInfo.h"

namespace qel {
namespace {

// Compile-time assertions pin structure sizes and offsets for both pointer widths, so a wrong
// field stops the build before a test runs. At run time Slot fetches functions from an object's
// table by index and calls them with the object as explicit first argument. One test walks from
// class factory to engine to type information that way, and another drives two settings objects in
// step, one by slots and one by Invoke, comparing them after each member. The last tests check
// what a SAFEARRAY says about its element type and bounds, and that the engine refuses a
// mismatched one.
constexpr bool k64 = sizeof(void*) == 8;

// Eight bytes of type tag and reserved words come before the union, whose widest member is a pair
// of pointers: 8 + 2 * 8 = 24, or 8 + 2 * 4 = 16.
static_assert(sizeof(VARIANT) == (k64 ? 24 : 16));
static_assert(offsetof(VARIANT, lVal) == 8);
static_assert(offsetof(VARIANT, record.pRecInfo) == 8 + sizeof(void*));
static_assert(sizeof(SAFEARRAY) == (k64 ? 32 : 24));
static_assert(offsetof(SAFEARRAY, cbElements) == 4);
static_assert(offsetof(SAFEARRAY, cLocks) == 8);
// cLocks ends at byte 12, so an 8-byte pointer is padded up to 16 while a 4-byte one follows
// directly.
static_assert(offsetof(SAFEARRAY, pvData) == (k64 ? 16 : 12));
static_assert(offsetof(SAFEARRAY, rgsabound) == (k64 ? 24 : 16));
static_assert(sizeof(SAFEARRAYBOUND) == 8);
static_assert(sizeof(DISPPARAMS) == (k64 ? 24 : 16));
static_assert(offsetof(DISPPARAMS, cArgs) == 2 * sizeof(void*));
static_assert(sizeof(EXCEPINFO) == (k64 ? 64 : 32));
static_assert(offsetof(EXCEPINFO, scode) == (k64 ? 56 : 28));
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(TYPEDESC) == (k64 ? 16 : 8));
static_assert(sizeof(ELEMDESC) == (k64 ? 32 : 16));
static_assert(offsetof(TYPEATTR, typekind) == (k64 ? 44 : 40));
static_assert(offsetof(TYPEATTR, cFuncs) == (k64 ? 48 : 44));
static_assert(offsetof(TYPEATTR, wTypeFlags) == (k64 ? 58 : 54));
static_assert(offsetof(TYPEATTR, tdescAlias) == (k64 ? 64 : 60));
// The two widths differ by 20 bytes: 4 from the one string pointer ahead of typekind, and 8 each
// from the two trailing descriptors, which grow from 8 to 16.
static_assert(sizeof(TYPEATTR) == (k64 ? 96 : 76));
static_assert(offsetof(FUNCDESC, lprgelemdescParam) == (k64 ? 16 : 8));
static_assert(offsetof(FUNCDESC, invkind) == (k64 ? 28 : 16));
static_assert(offsetof(FUNCDESC, cParams) == (k64 ? 36 : 24));
static_assert(offsetof(FUNCDESC, elemdescFunc) == (k64 ? 48 : 32));
static_assert(sizeof(FUNCDESC) == (k64 ? 88 : 52));

// The function at slot `slot` of the object's table, as a C caller finds it.
template <class Fn>
Fn Slot(void* object, size_t slot) {
    // The table pointer is the first word of the interface, so object must be the exact interface
    // pointer the slot numbers are counted on. Neither the slot's range nor Fn is checked: a wrong
    // signature compiles and fails only when called.
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot]);
}

using RefFn = uint32_t (*)(void*);
using CreateInstanceFn = HRESULT (*)(void*, IUnknown*, const IID*, void**);
using LockServerFn = HRESULT (*)(void*, BOOL);
using GetIDsOfNamesFn = HRESULT (*)(void*, const IID*, const OLECHAR* const*, uint32_t, LCID, DISPID*);
using InvokeFn = HRESULT (*)(void*, DISPID, const IID*, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                             uint32_t*);
using GetTypeAttrFn = HRESULT (*)(void*, TYPEATTR**);
using ReleaseTypeAttrFn = void (*)(void*, TYPEATTR*);

TEST(BinaryLayout, ClassObjectAndEngineAnswerByPlatformSlots) {
    void* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Zanthe2, IID_IClassFactory, &factory), S_OK);
    ASSERT_NE(factory, nullptr);
    // IClassFactory: QueryInterface, AddRef, Release, CreateInstance, LockServer.
    EXPECT_EQ(Slot<LockServerFn>(factory, 4)(factory, 1), S_OK);
    // Balances the lock just taken, so the module's lock count ends where it began.
    EXPECT_EQ(Slot<LockServerFn>(factory, 4)(factory, 0), S_OK);
    void* object = nullptr;
    ASSERT_EQ(Slot<CreateInstanceFn>(factory, 3)(factory, nullptr, &IID_IDispatch, &object), S_OK);
    ASSERT_NE(object, nullptr);
    // The created object has its own reference and must keep working once the factory is released.
    Slot<RefFn>(factory, 2)(factory);

    // IDispatch: GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke at 3..6.
    const OLECHAR* name = u"Resampler";
    // Starts at the failure value, so the check after the call proves that an id was written.
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(Slot<GetIDsOfNamesFn>(object, 5)(object, &IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_NE(id, DISPID_UNKNOWN);
    // A property get takes no arguments, so the zeroed structure is the complete parameter list.
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Slot<InvokeFn>(object, 6)(object, id, &IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                         nullptr),
              S_OK);
    EXPECT_NE(result.vt, VT_EMPTY);
    VariantClear(&result);

    // ITypeInfo: GetTypeAttr at 3, ReleaseTypeAttr at 19.
    using GetTypeInfoFn = HRESULT (*)(void*, uint32_t, LCID, void**);
    void* info = nullptr;
    ASSERT_EQ(Slot<GetTypeInfoFn>(object, 4)(object, 0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(Slot<GetTypeAttrFn>(info, 3)(info, &attr), S_OK);
    EXPECT_TRUE(attr->guid == IID_IZanthe2);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // The attribute block belongs to the type information and has to go back through it before its
    // last reference is dropped.
    Slot<ReleaseTypeAttrFn>(info, 19)(info, attr);
    // A count of zero shows that the engine keeps no reference to the type information it handed
    // out.
    EXPECT_EQ(Slot<RefFn>(info, 2)(info), 0u);
    EXPECT_EQ(Slot<RefFn>(object, 2)(object), 0u);
}

using GetI4Fn = HRESULT (*)(void*, int32_t*);
using PutI4Fn = HRESULT (*)(void*, int32_t);
using GetI2Fn = HRESULT (*)(void*, int16_t*);
using PutI2Fn = HRESULT (*)(void*, int16_t);
using BstrFn = HRESULT (*)(void*, BSTR);

// Every property of the settings object, read late-bound.
std::vector<int32_t> PropertiesOf(IDispatch* d) {
    std::vector<int32_t> values;
    for (const MemberDesc& m : Zanthe2LameEncInterface().members) {
        if (m.kind == MemberKind::Method) continue;
        test::CVariant r;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function returns a vector.
        EXPECT_EQ(test::InvokeId(d, m.dispid, DISPATCH_PROPERTYGET, {}, &r), S_OK) << m.name;
        // Values other than VT_I4 are read as 16 bits; a VT_BOOL shares that storage, so true
        // comes out as -1.
        values.push_back(r.v.vt == VT_I4 ? r.v.lVal : r.v.iVal);
    }
    return values;
}

// The settings interface is dual: after IDispatch's seven slots, one for
// each method and accessor in the type library's order, each with the
// library's signature. A call through a slot does what the same call
// through Invoke does on a twin object.
TEST(BinaryLayout, SettingsObjectAnswersThroughItsOwnSlotsInTheLibrarysOrder) {
    void* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Zanthe2LameEnc, IID_IClassFactory, &factory), S_OK);
    void* early = nullptr;
    void* late = nullptr;
    ASSERT_EQ(Slot<CreateInstanceFn>(factory, 3)(factory, nullptr, &IID_IZanthe2LameEnc, &early), S_OK);
    ASSERT_EQ(Slot<CreateInstanceFn>(factory, 3)(factory, nullptr, &IID_IZanthe2LameEnc, &late), S_OK);
    Slot<RefFn>(factory, 2)(factory);
    // A cast from void* adjusts nothing. It holds because the dual interface begins with
    // IDispatch's slots, so the same pointer serves as both.
    auto* twin = static_cast<IDispatch*>(late);

    // Advances by one for a method and by two for a property, getter first, so a single miscounted
    // member shifts all the later calls.
    size_t slot = 7;
    size_t changed = 0, properties = 0;
    for (const MemberDesc& m : Zanthe2LameEncInterface().members) {
        SCOPED_TRACE(std::string(m.name));
        if (m.kind == MemberKind::Method) {
            if (m.dispid == dispid::lame_enc::SetParamsFromCommandLine) {
                test::CVariant line = test::CVariant::Str(u"-V 4 --lowpass 15000");
                EXPECT_EQ(Slot<BstrFn>(early, slot)(early, line.v.bstrVal), S_OK);
                EXPECT_EQ(test::InvokeId(twin, m.dispid, DISPATCH_METHOD, {&line}), S_OK);
            } else {
                const test::CVariant preset = test::CVariant::I2(m.dispid == dispid::lame_enc::SetParamsFromPreset
                                                                     ? 1001
                                                                     : 5);
                EXPECT_EQ(Slot<PutI2Fn>(early, slot)(early, preset.v.iVal), S_OK);
                EXPECT_EQ(test::InvokeId(twin, m.dispid, DISPATCH_METHOD, {&preset}), S_OK);
            }
            // Comparing the whole set, not just what the call was meant to change, also catches
            // side effects on other properties.
            EXPECT_EQ(PropertiesOf(static_cast<IDispatch*>(early)), PropertiesOf(twin));
            ++slot;
            continue;
        }
        // Another member kind would take an unknown number of slots and make the rest of the walk
        // meaningless.
        ASSERT_EQ(m.kind, MemberKind::Property);
        ++properties;
        test::CVariant before;
        ASSERT_EQ(test::InvokeId(twin, m.dispid, DISPATCH_PROPERTYGET, {}, &before), S_OK);
        // A value unlike the current one, in the accessor's own width.
        if (m.resultVt == VT_I4) {
            // 44100 moves to 48000 instead of 44101; other values go up by one, so 128 would
            // become 129.
            const int32_t v = before.v.lVal == 44100 ? 48000 : before.v.lVal + 1;
            const test::CVariant arg = test::CVariant::I4(v);
            // Only equality of the two results is asserted here. A put refused on both sides
            // passes this line but leaves changed one short at the end.
            EXPECT_EQ(Slot<PutI4Fn>(early, slot + 1)(early, v),
                      test::InvokeId(twin, m.dispid, DISPATCH_PROPERTYPUT, {&arg}, nullptr, nullptr,
                                     {DISPID_PROPERTYPUT}));
            int32_t read = 0;
            EXPECT_EQ(Slot<GetI4Fn>(early, slot)(early, &read), S_OK);
            test::CVariant now;
            ASSERT_EQ(test::InvokeId(twin, m.dispid, DISPATCH_PROPERTYGET, {}, &now), S_OK);
            EXPECT_EQ(read, now.v.lVal);
            changed += now.v.lVal != before.v.lVal;
        } else {
            // VARIANT_TRUE is -1, so a boolean is flipped between its two values; adding one to
            // false would give 1, which is neither.
            const int16_t v = m.resultVt == VT_BOOL ? static_cast<int16_t>(before.v.boolVal ? VARIANT_FALSE : VARIANT_TRUE)
                                                    : static_cast<int16_t>(before.v.iVal + 1);
            const test::CVariant arg = m.resultVt == VT_BOOL ? test::CVariant::Bool(v) : test::CVariant::I2(v);
            // VARIANT_BOOL is a 16-bit integer, so one function type serves both the boolean and
            // the short accessors.
            EXPECT_EQ(Slot<PutI2Fn>(early, slot + 1)(early, v),
                      test::InvokeId(twin, m.dispid, DISPATCH_PROPERTYPUT, {&arg}, nullptr, nullptr,
                                     {DISPID_PROPERTYPUT}));
            int16_t read = 0;
            EXPECT_EQ(Slot<GetI2Fn>(early, slot)(early, &read), S_OK);
            test::CVariant now;
            ASSERT_EQ(test::InvokeId(twin, m.dispid, DISPATCH_PROPERTYGET, {}, &now), S_OK);
            EXPECT_EQ(read, m.resultVt == VT_BOOL ? now.v.boolVal : now.v.iVal);
            changed += (m.resultVt == VT_BOOL ? now.v.boolVal != before.v.boolVal : now.v.iVal != before.v.iVal);
        }
        EXPECT_EQ(PropertiesOf(static_cast<IDispatch*>(early)), PropertiesOf(twin));
        // The pointer's declared width does not matter here, since the getter must reject null
        // before writing.
        EXPECT_EQ(Slot<GetI4Fn>(early, slot)(early, nullptr), E_POINTER);
        slot += 2;
    }
    // Each put changed its property, so a slot bound to another member
    // would have shown as a difference between the twins.
    EXPECT_EQ(changed, properties);
    // Three methods take one slot each: with 10 properties the walk would end at 7 + 3 + 20 = 30.
    EXPECT_EQ(slot, 7u + 3u + 2u * properties);
    EXPECT_EQ(Slot<RefFn>(early, 2)(early), 0u);
    EXPECT_EQ(Slot<RefFn>(late, 2)(late), 0u);
}

TEST(BinaryLayout, ArraysStoreTheirTypeBeforeTheDescriptorAndBoundsLastDimensionFirst) {
    // Each pair is a count and a lower bound, so the dimensions run 1..3 and -2..2.
    const SAFEARRAYBOUND bounds[2] = {{3, 1}, {5, -2}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_TRUE(psa->fFeatures & FADF_HAVEVARTYPE);
    uint32_t stored = 0;
    // The type is kept in the four bytes just ahead of the address SafeArrayCreate returns.
    std::memcpy(&stored, reinterpret_cast<const uint8_t*>(psa) - 4, 4);
    EXPECT_EQ(stored, VT_I2);
    // The rightmost dimension's bound is the first one in the descriptor.
    const SAFEARRAYBOUND* raw = psa->rgsabound;
    EXPECT_EQ(raw[0].cElements, 5u);
    EXPECT_EQ(raw[1].cElements, 3u);
    // The API numbers dimensions from 1, left to right, the reverse of the raw order: dimension 1
    // is raw[1].
    int32_t lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lo), S_OK);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(SafeArrayGetLBound(psa, 3, &lo), DISP_E_BADINDEX);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(copy, 2, &hi), S_OK);
    // -2 + 5 - 1 = 2, so the copy kept both the count and the lower bound.
    EXPECT_EQ(hi, 2);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_I2);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    // A host's own descriptor stores no type: only an interface or record
    // array tells its type by the feature bits, as the platform reads them.
    SAFEARRAY host{};
    // No type is stored ahead of this stack descriptor, so without FADF_HAVEVARTYPE the bytes
    // before it must not be read.
    host.cDims = 1;
    EXPECT_EQ(SafeArrayGetVartype(&host, &vt), E_INVALIDARG);
    // The variant bit by itself is not enough to name a type.
    host.fFeatures = FADF_VARIANT;
    EXPECT_EQ(SafeArrayGetVartype(&host, &vt), E_INVALIDARG);
    host.fFeatures = FADF_HAVEIID | FADF_DISPATCH;
    EXPECT_EQ(SafeArrayGetVartype(&host, &vt), S_OK);
    EXPECT_EQ(vt, VT_DISPATCH);
}

TEST(BinaryLayout, AStoredElementTypeThatDisagreesWithTheVariantIsRefused) {
    auto d = test::NewEngine();
    // VT_I4 and VT_R4 are both four bytes wide, so a check on element size alone would let this
    // array through.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 4);
    ASSERT_NE(psa, nullptr);
    // Same element size as the variant claims, other type.
    test::CVariant a;
    a.v.vt = VT_ARRAY | VT_R4;
    a.v.parray = psa;
    // Preset to a value the call should replace; the 0 expected afterwards is the index of the
    // sole argument.
    uint32_t argErr = 99;
    EXPECT_EQ(test::Call(d.get(), u"EncodeArray", {&a}, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
}

}  // namespace
}  // namespace qel
