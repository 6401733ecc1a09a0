// VARIANT and the one-dimensional SAFEARRAY.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct IUnknown;
struct IDispatch;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_INT = 22,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// Descriptor of an array. With FADF_HAVEVARTYPE the element VARTYPE is kept in the four bytes
// just before the descriptor.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// A descriptor that carries its element type where FADF_HAVEVARTYPE says it is: the VARTYPE
// in the four bytes just before the descriptor. (A lone DWORD field before a SAFEARRAY would
// leave padding in between, since the descriptor is pointer-aligned.)
struct VartypedSafeArray {
    DWORD reserved;
    DWORD vt;
    SAFEARRAY array;
};
static_assert(offsetof(VartypedSafeArray, array) == offsetof(VartypedSafeArray, vt) + 4);

enum : USHORT {
    FADF_AUTO = 0x0001,
    FADF_STATIC = 0x0002,
    FADF_EMBEDDED = 0x0004,
    FADF_FIXEDSIZE = 0x0010,
    FADF_HAVEVARTYPE = 0x0080,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        INT intVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        INT* pintVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what v owns (text, array, interface reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy: texts and arrays are duplicated, interfaces AddRef'ed. dest is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// VariantChangeType flag: booleans become "True" / "False" instead of "-1" / "0".
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Converts between the integer, boolean and text types (and from VT_EMPTY); a by-reference
// source is read through. dest may be src. Failure: DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW
// when the value does not fit).
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// Element types: VT_UI1, VT_I2, VT_BOOL, VT_I4, VT_INT. Null for any other type.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt);
UINT SafeArrayGetDim(const SAFEARRAY* psa);
UINT SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT dim, LONG* out);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT dim, LONG* out);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

namespace com {

// Small constructors for argument lists.
VARIANT VariantI2(SHORT v);
VARIANT VariantI4(LONG v);
VARIANT VariantInt(INT v);
VARIANT VariantBool(bool v);
VARIANT VariantBstr(std::string_view ansi);  // owns a new BSTR

// Owns one VARIANT; clears it when it goes.
class Variant {
  public:
    Variant() { VariantInit(&v_); }
    explicit Variant(const VARIANT& take) : v_(take) {}
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT* operator->() { return &v_; }

  private:
    VARIANT v_;
};

}  // namespace com
