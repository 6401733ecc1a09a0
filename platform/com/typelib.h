// The type library: a description compiled into each control library that serves
// GetIDsOfNames, Invoke and the registration of the library alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace com {

enum class MemberKind { Method, PropertyGet, PropertyPut };
enum class InterfaceKind { Dual, DispInterface };

struct ParamDesc {
    const char* name;
    VARTYPE type;         // VT_VARIANT takes any value
    bool retval = false;  // [out, retval]: delivered as the result of Invoke
};

struct MemberDesc {
    DISPID id;
    const char* name;
    MemberKind kind;
    const char* helpString;
    std::vector<ParamDesc> params;

    const ParamDesc* Retval() const;
    std::size_t InCount() const;  // parameters other than the [out, retval] one
};

struct InterfaceDesc {
    IID iid;
    const char* name;
    const char* helpString;
    InterfaceKind kind;
    std::vector<MemberDesc> members;

    // Member by DISPID and kind; null when there is none.
    const MemberDesc* Find(DISPID id, MemberKind kind) const;
    // First member of that name (letter case ignored); null when there is none.
    const MemberDesc* FindByName(std::string_view name) const;
};

struct CoClassDesc {
    CLSID clsid;
    const char* name;
    const char* helpString;
    const InterfaceDesc* defaultInterface;
    const InterfaceDesc* defaultSource;  // may be null
};

struct TypeLibDesc {
    GUID libid;
    const char* name;
    WORD majorVersion;
    WORD minorVersion;
    const char* helpString;
    std::vector<const InterfaceDesc*> interfaces;
    std::vector<const CoClassDesc*> coclasses;
};

// Arguments as the implementing function sees them: already coerced to the parameter types,
// in declaration order, without the [out, retval] one.
using MemberCall = std::function<HRESULT(VARIANT* args, VARIANT* retval)>;
// Finds the implementation of a member; empty when the object has none.
using MemberLookup = std::function<MemberCall(const MemberDesc&)>;

HRESULT DescGetIDsOfNames(const InterfaceDesc& desc, REFIID iid, LPOLESTR* names, UINT count,
                          DISPID* ids);
// Picks the member by DISPID and flags, checks the named and positional arguments (count;
// type by VariantChangeType, the failing position in *argErr), calls it, and stores the
// [out, retval] value typed as declared in *result (freed when result is null).
HRESULT DescInvoke(const InterfaceDesc& desc, const MemberLookup& lookup, DISPID id, REFIID iid,
                   WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   UINT* argErr);

// A new reference-counted ITypeInfo over a description (which must outlive it).
ITypeInfo* NewTypeInfo(const InterfaceDesc* desc);
ITypeInfo* NewTypeInfo(const CoClassDesc* desc);

}  // namespace com

namespace com {

// Late-bound calls for hosts. args are in declaration order; they are taken and cleared.
// A property put passes its value as the named DISPID_PROPERTYPUT argument.
HRESULT InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result);
// The DISPID of a member by name (letter case ignored), through GetIDsOfNames.
HRESULT GetMemberId(IDispatch* object, std::string_view name, DISPID* id);

}  // namespace com
