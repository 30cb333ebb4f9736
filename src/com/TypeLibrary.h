// The type description of the module: the library, its two classes, the
// three interfaces with every member, identifier and parameter, the
// enumerations and the ACMFormat record. The dispatch layer binds names and
// arguments from it, and the C interface hands it on to foreign callers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/automation/Automation.h"
#include "qelzanthe2/ClassIds.h"
#include "qelzanthe2/Zanthe2LameEnc.h"

namespace qel {

// {6F1C2A90-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr IID IID_IZanthe2 = {0x6F1C2A90, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};
// {6F1C2A91-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr IID DIID__IZanthe2Events = {
    0x6F1C2A91, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};
// {6F1C2A92-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr GUID LIBID_QelZANTHE2Lib = {
    0x6F1C2A92, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};
// {6F1C2A93-3B4D-4E51-9A27-5C0D8B1E7F42}
inline constexpr GUID GUID_ACMFormat = {0x6F1C2A93, 0x3B4D, 0x4E51, {0x9A, 0x27, 0x5C, 0x0D, 0x8B, 0x1E, 0x7F, 0x42}};

enum class MemberKind : uint8_t {
    Method,
    ReadOnlyProperty,  // get only
    Property,          // get and put
};

struct ParamDesc {
    std::string_view name;
    VARTYPE vt;                 // VT_I4, VT_I2, VT_BSTR, VT_DISPATCH, VT_RECORD, VT_ARRAY | element
    std::string_view typeName;  // the enumeration, record or interface name, else empty
    bool optional;
    int32_t defaultValue;  // for optional integer parameters
    bool byRef;
};

struct MemberDesc {
    std::string_view name;
    DISPID dispid;
    MemberKind kind;
    VARTYPE resultVt;  // VT_EMPTY for none
    std::string_view resultType;
    std::span<const ParamDesc> params;
};

struct InterfaceDesc {
    std::string_view name;
    IID iid;
    bool dual;  // false: a dispatch-only interface
    std::string_view help;
    std::span<const MemberDesc> members;
};

struct EnumValue {
    std::string_view name;
    int32_t value;
};

struct EnumDesc {
    std::string_view name;
    std::span<const EnumValue> values;
};

struct RecordField {
    std::string_view name;
    VARTYPE vt;
    uint32_t offset;
};

struct RecordDesc {
    std::string_view name;
    GUID guid;
    uint32_t size;
    std::span<const RecordField> fields;
};

struct CoClassDesc {
    std::string_view name;
    CLSID clsid;
    std::string_view help;
    const InterfaceDesc* defaultInterface;
    const InterfaceDesc* defaultSource;  // nullptr when the class sends no events
};

struct LibraryDesc {
    std::string_view name;
    GUID libid;
    std::string_view help;
    uint16_t major;
    uint16_t minor;
    std::span<const InterfaceDesc> interfaces;
    std::span<const CoClassDesc> coclasses;
    std::span<const EnumDesc> enums;
    std::span<const RecordDesc> records;
};

const LibraryDesc& TypeLibrary();
const InterfaceDesc& Zanthe2Interface();
const InterfaceDesc& Zanthe2LameEncInterface();
const RecordDesc& AcmFormatRecord();

const MemberDesc* FindMember(const InterfaceDesc& itf, DISPID id);
// Names compare without regard to ASCII case.
const MemberDesc* FindMember(const InterfaceDesc& itf, std::u16string_view name);
bool SameNameNoCase(std::string_view a, std::u16string_view b);

}  // namespace qel
