/*
 * Turns the library's tables into one IDL text, appended piece by piece to a string. Names are
 * written before they are used: dual interfaces are declared ahead, then come enumerations and
 * records, then the interfaces whose parameters mention them, and last the classes. Each member
 * goes through one of two writers, depending on whether its interface is dual, and both draw their
 * types and parameter lists from the same helpers.
 */
#include "com/TypeLibraryIdl.h"

#include <string_view>

#include "com/Module.h"
#include "com/TypeLibrary.h"

namespace qel {

namespace {

// A GUID as IDL writes it: without braces.
std::string Uuid(const GUID& g) {
    // Cuts the first and last character, so the 38 characters of the braced form become the 36
    // that uuid() takes.
    const std::string s = GuidToString(g);
    return s.substr(1, s.size() - 2);
}

// A type name replaces the base type, so VT_I4 with ChannelsConstants prints as ChannelsConstants.
// VT_DISPATCH is kept out of that shortcut because an interface name still needs its "*".
std::string Scalar(VARTYPE vt, std::string_view typeName) {
    if (!typeName.empty() && vt != VT_DISPATCH) return std::string(typeName);
    switch (vt) {
        case VT_I2: return "short";
        case VT_I4: return "long";
        case VT_UI1: return "unsigned char";
        case VT_BOOL: return "VARIANT_BOOL";
        case VT_BSTR: return "BSTR";
        case VT_DISPATCH: return typeName.empty() ? "IDispatch*" : std::string(typeName) + "*";
        // VT_EMPTY ends here too, so callers have to test for a missing result themselves before
        // they use this text.
        default: return "VARIANT";
    }
}

// The mask removes the array flag and leaves the element: VT_ARRAY | VT_I2 gives
// "SAFEARRAY(short)". A type name is not used for array elements.
std::string Type(VARTYPE vt, std::string_view typeName) {
    if (vt & VT_ARRAY) return "SAFEARRAY(" + Scalar(static_cast<VARTYPE>(vt & VT_TYPEMASK), {}) + ")";
    return Scalar(vt, typeName);
}

// Returns the list without its parentheses, so that Member can still append the result parameter.
// A member without parameters gives an empty string.
std::string Params(const MemberDesc& m) {
    std::string params;
    for (const ParamDesc& p : m.params) {
        if (!params.empty()) params += ", ";
        std::string attrs = p.byRef ? "in, out" : "in";
        if (p.optional) attrs += ", defaultvalue(" + std::to_string(p.defaultValue) + ")";
        params += "[" + attrs + "] " + Type(p.vt, p.typeName) + (p.byRef ? "* " : " ") + std::string(p.name);
    }
    return params;
}

// A dispinterface member as its dispatch view has it: the result is the
// return type, with no HRESULT and no retval parameter.
void DispatchMember(std::string& out, const MemberDesc& m) {
    const std::string id = std::to_string(m.dispid);
    const std::string result = Type(m.resultVt, m.resultType);
    // The property lines put the result type in directly, without the test for VT_EMPTY made for
    // methods, so a property entry must have a real type.
    if (m.kind != MemberKind::Method) {
        out += "        [propget, id(" + id + ")] " + result + " " + std::string(m.name) + "();\n";
        if (m.kind == MemberKind::Property)
            out += "        [propput, id(" + id + ")] void " + std::string(m.name) + "([in] " + result +
                   " newVal);\n";
        return;
    }
    // For VT_EMPTY the text in result is "VARIANT", which is why void is chosen here.
    out += "        [id(" + id + ")] " + (m.resultVt == VT_EMPTY ? std::string("void") : result) + " " +
           std::string(m.name) + "(" + Params(m) + ");\n";
}

// The form for dual interfaces: the return type is HRESULT, and the value comes back through a
// pointer marked [out, retval]. A read-write property yields two lines with one identifier, get
// before put, which also fixes the order of their slots.
void Member(std::string& out, const MemberDesc& m) {
    const std::string id = std::to_string(m.dispid);
    const std::string result = Type(m.resultVt, m.resultType);
    if (m.kind != MemberKind::Method) {
        out += "        [propget, id(" + id + ")] HRESULT " + std::string(m.name) + "([out, retval] " + result +
               "* pVal);\n";
        if (m.kind == MemberKind::Property)
            out += "        [propput, id(" + id + ")] HRESULT " + std::string(m.name) + "([in] " + result +
                   " newVal);\n";
        return;
    }
    std::string params = Params(m);
    // The retval parameter has to come last. The comma is added only when input parameters precede
    // it.
    if (m.resultVt != VT_EMPTY) {
        if (!params.empty()) params += ", ";
        params += "[out, retval] " + result + "* Result";
    }
    out += "        [id(" + id + ")] HRESULT " + std::string(m.name) + "(" + params + ");\n";
}

}  // namespace

std::string TypeLibraryIdl() {
    const LibraryDesc& lib = TypeLibrary();
    std::string out =
        "// Made from the engine's type description (TypeLibraryIdl); the tests\n"
        "// check that the two agree.\n"
        "import \"oaidl.idl\";\n\n";
    out += "[\n    uuid(" + Uuid(lib.libid) + "),\n    version(" + std::to_string(lib.major) + "." +
           std::to_string(lib.minor) + "),\n    helpstring(\"" + std::string(lib.help) + "\")\n]\n";
    out += "library " + std::string(lib.name) + "\n{\n    importlib(\"stdole2.tlb\");\n\n";
    // Dual interfaces only: widl writes a wrong library identifier when a
    // dispinterface is declared ahead beside a dual one.
    for (const InterfaceDesc& itf : lib.interfaces)
        if (itf.dual) out += "    interface " + std::string(itf.name) + ";\n";
    out += "\n";
    for (const EnumDesc& e : lib.enums) {
        out += "    typedef enum " + std::string(e.name) + " {\n";
        // Only the last value goes without a comma. Writing each number out keeps gaps and
        // unordered values as the table has them.
        for (size_t i = 0; i < e.values.size(); ++i)
            out += "        " + std::string(e.values[i].name) + " = " + std::to_string(e.values[i].value) +
                   (i + 1 < e.values.size() ? ",\n" : "\n");
        out += "    } " + std::string(e.name) + ";\n\n";
    }
    for (const RecordDesc& r : lib.records) {
        out += "    typedef [uuid(" + Uuid(r.guid) + ")] struct " + std::string(r.name) + " {\n";
        // Fields are written with their base types alone, so VT_I4 gives long and VT_I2 gives
        // short. The offsets are not written; the layout follows from the order.
        for (const RecordField& f : r.fields) out += "        " + Scalar(f.vt, {}) + " " + std::string(f.name) + ";\n";
        out += "    } " + std::string(r.name) + ";\n\n";
    }
    for (const InterfaceDesc& itf : lib.interfaces) {
        if (itf.dual) {
            out += "    [\n        object,\n        uuid(" + Uuid(itf.iid) + "),\n        version(" +
                   std::to_string(lib.major) + "." + std::to_string(lib.minor) +
                   "),\n        dual,\n        oleautomation,\n        helpstring(\"" + std::string(itf.help) +
                   "\"),\n        pointer_default(unique)\n    ]\n";
            out += "    interface " + std::string(itf.name) + " : IDispatch\n    {\n";
            for (const MemberDesc& m : itf.members) Member(out, m);
            out += "    };\n\n";
        } else {
            // A dispatch-only interface gets no dual or version attribute. The events interface
            // has no members, so its two section headings stand with nothing below them.
            out += "    [\n        uuid(" + Uuid(itf.iid) + "),\n        helpstring(\"" + std::string(itf.help) +
                   "\")\n    ]\n";
            out += "    dispinterface " + std::string(itf.name) + "\n    {\n    properties:\n    methods:\n";
            for (const MemberDesc& m : itf.members) DispatchMember(out, m);
            out += "    };\n\n";
        }
    }
    for (const CoClassDesc& c : lib.coclasses) {
        out += "    [\n        uuid(" + Uuid(c.clsid) + "),\n        helpstring(\"" + std::string(c.help) +
               "\")\n    ]\n";
        out += "    coclass " + std::string(c.name) + "\n    {\n";
        // The keyword must match how the interface was declared above: Zanthe2LameEnc gets
        // "[default] interface", Zanthe2 gets "[default] dispinterface".
        if (c.defaultInterface)
            out += std::string(c.defaultInterface->dual ? "        [default] interface " : "        [default] dispinterface ") +
                   std::string(c.defaultInterface->name) + ";\n";
        if (c.defaultSource)
            out += "        [default, source] dispinterface " + std::string(c.defaultSource->name) + ";\n";
        out += "    };\n\n";
    }
    out += "};\n";
    return out;
}

}  // namespace qel
