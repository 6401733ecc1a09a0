/*
 * Implements the variant and one-dimensional array primitives that carry automation values. A
 * variant's tag decides what it owns: strings, arrays and object references are freed, duplicated
 * or counted, while by-reference variants only borrow. Conversions first strip the reference, then
 * build a separate result, and replace the destination only on success. Arrays come from one
 * allocator that stores the element type just before the descriptor, and copying, type queries and
 * destruction rely on that layout. Locks block destruction, so access and release calls must be
 * paired.
 */
#include "platform/com/variant.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/interfaces.h"
#include "platform/com/text.h"

namespace {

constexpr std::size_t kVartypeSlot = 8;  // keeps the descriptor 8-byte aligned
// Arrays with any of these flags live in storage that belongs to someone else, so SafeArrayDestroy
// leaves them alone.
constexpr USHORT kNotOwned = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

// Zero marks an element type that arrays here do not support; NewVector refuses it. Strings and
// objects are among these, so copying and freeing elements needs no per-element work.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_INT:
            return 4;
        default:
            return 0;
    }
}

// Makes two blocks: one with the type slot and descriptor, one with the zeroed elements. Gives
// null for an unsupported type or when memory runs out.
SAFEARRAY* NewVector(VARTYPE vt, LONG lbound, ULONG count) {
    const ULONG size = ElementSize(vt);
    if (size == 0) return nullptr;
    char* block = static_cast<char*>(std::calloc(1, kVartypeSlot + sizeof(SAFEARRAY)));
    if (block == nullptr) return nullptr;
    // An empty array still gets one element of storage, so a null from calloc means failure only.
    // calloc also refuses a product of count and size that would overflow.
    void* data = std::calloc(count == 0 ? 1 : count, size);
    if (data == nullptr) {
        std::free(block);
        return nullptr;
    }
    const DWORD vt32 = vt;
    // The type fills the four bytes right before the descriptor, offsets 4 to 7 of the block,
    // where SafeArrayGetVartype reads it back.
    std::memcpy(block + kVartypeSlot - sizeof(DWORD), &vt32, sizeof vt32);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kVartypeSlot);
    psa->cDims = 1;
    psa->fFeatures = FADF_HAVEVARTYPE;
    psa->cbElements = size;
    psa->cLocks = 0;
    psa->pvData = data;
    psa->rgsabound[0].cElements = count;
    psa->rgsabound[0].lLbound = lbound;
    return psa;
}

// The copy gets fresh flags and no locks, whatever the source has, so it can be destroyed even
// when the source is locked or not owned.
HRESULT CopyVector(const SAFEARRAY* src, VARTYPE vt, SAFEARRAY** out) {
    *out = nullptr;
    // The element size must agree with the type, because the copy is sized by the type and filled
    // by the source's size.
    if (src->cDims != 1 || src->cbElements != ElementSize(vt)) return E_INVALIDARG;
    const ULONG count = src->rgsabound[0].cElements;
    SAFEARRAY* copy = NewVector(vt, src->rgsabound[0].lLbound, count);
    if (copy == nullptr) return E_OUTOFMEMORY;
    if (count > 0) {
        if (src->pvData == nullptr) {
            SafeArrayDestroy(copy);
            return E_INVALIDARG;
        }
        std::memcpy(copy->pvData, src->pvData, std::size_t{count} * src->cbElements);
    }
    *out = copy;
    return S_OK;
}

// VT_BOOL is left out because its conversions follow rules of their own in Convert.
bool IsIntegerType(VARTYPE vt) {
    return vt == VT_I2 || vt == VT_I4 || vt == VT_INT || vt == VT_UI1;
}

// Reads the value of a by-reference variant into a plain, non-owning one.
bool Dereference(const VARIANT& src, VARIANT* plain) {
    VariantInit(plain);
    // Dropping the flag leaves the type pointed at; an array keeps its VT_ARRAY bit and is handled
    // before the switch.
    const VARTYPE base = src.vt & ~VT_BYREF;
    if (src.byref == nullptr) return false;
    plain->vt = base;
    if (base & VT_ARRAY) {
        plain->parray = *src.pparray;
        return true;
    }
    switch (base) {
        case VT_UI1:
            plain->bVal = *src.pbVal;
            return true;
        case VT_I2:
            plain->iVal = *src.piVal;
            return true;
        case VT_BOOL:
            plain->boolVal = *src.pboolVal;
            return true;
        case VT_I4:
            plain->lVal = *src.plVal;
            return true;
        case VT_INT:
            plain->intVal = *src.pintVal;
            return true;
        case VT_BSTR:
            // Only the pointer is taken, with no new string or reference, so the plain variant
            // must not be cleared.
            plain->bstrVal = *src.pbstrVal;
            return true;
        case VT_DISPATCH:
            plain->pdispVal = *src.ppdispVal;
            return true;
        case VT_UNKNOWN:
            plain->punkVal = *src.ppunkVal;
            return true;
        default:
            return false;
    }
}

// Types not listed give 0, which is how an empty variant converts to zero. Convert checks the type
// before calling.
std::int64_t IntegerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_BOOL:
            return v.boolVal;
        case VT_I4:
            return v.lVal;
        case VT_INT:
            return v.intVal;
        default:
            return 0;
    }
}

using com::EqualsNoCase;

// Decimal integer text with optional sign and surrounding blanks.
HRESULT ParseInteger(const std::string& text, std::int64_t* out) {
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
    std::string t = text.substr(b, e - b + 1);
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return DISP_E_TYPEMISMATCH;
    for (std::size_t k = i; k < t.size(); ++k) {
        if (t[k] < '0' || t[k] > '9') return DISP_E_TYPEMISMATCH;
    }
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    *out = v;
    return S_OK;
}

// Range-checks for the target type: 300 does not fit VT_UI1 and 40000 does not fit VT_I2. The tag
// is set last, so a failure leaves an empty variant that can be cleared.
HRESULT FitInteger(std::int64_t v, VARTYPE vt, VARIANT* out) {
    VariantInit(out);
    switch (vt) {
        case VT_UI1:
            if (v < 0 || v > 255) return DISP_E_OVERFLOW;
            out->bVal = static_cast<BYTE>(v);
            break;
        case VT_I2:
            if (v < std::numeric_limits<SHORT>::min() || v > std::numeric_limits<SHORT>::max())
                return DISP_E_OVERFLOW;
            out->iVal = static_cast<SHORT>(v);
            break;
        case VT_I4:
        case VT_INT:
            if (v < std::numeric_limits<LONG>::min() || v > std::numeric_limits<LONG>::max())
                return DISP_E_OVERFLOW;
            // VT_INT and VT_I4 share the same 32-bit storage in the union, so one assignment
            // serves both.
            out->lVal = static_cast<LONG>(v);
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    out->vt = vt;
    return S_OK;
}

// Converts a plain (not by-reference) value into a new variant of type vt.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    VariantInit(out);
    // The same type needs a true copy, since src may borrow from a by-reference variant. This is
    // also the only way through for arrays and objects.
    if (src.vt == vt) return VariantCopy(out, &src);
    const bool srcNumber = IsIntegerType(src.vt) || src.vt == VT_BOOL || src.vt == VT_EMPTY;
    if (IsIntegerType(vt)) {
        // True is stored as -1, which FitInteger would reject for a byte, so the low eight bits
        // are taken directly and true becomes 255. For VT_I2 it stays -1.
        if (src.vt == VT_BOOL && vt == VT_UI1) {
            out->vt = VT_UI1;
            out->bVal = static_cast<BYTE>(src.boolVal);
            return S_OK;
        }
        if (srcNumber) return FitInteger(IntegerOf(src), vt, out);
        if (src.vt == VT_BSTR) {
            std::int64_t v = 0;
            const HRESULT hr = ParseInteger(com::BstrToAnsi(src.bstrVal), &v);
            if (FAILED(hr)) return hr;
            // Text passes two range checks: 64 bits while parsing, then the target type, so "300"
            // to VT_UI1 parses but overflows here.
            return FitInteger(v, vt, out);
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_BOOL) {
        bool value = false;
        if (srcNumber) {
            value = IntegerOf(src) != 0;
        } else if (src.vt == VT_BSTR) {
            const std::string text = com::BstrToAnsi(src.bstrVal);
            std::int64_t v = 0;
            // The words must match without surrounding blanks, whereas ParseInteger trims them, so
            // " 1 " is true but " true " is a type mismatch.
            if (EqualsNoCase(text, "true")) {
                value = true;
            } else if (EqualsNoCase(text, "false")) {
                value = false;
            } else if (SUCCEEDED(ParseInteger(text, &v))) {
                value = v != 0;
            } else {
                return DISP_E_TYPEMISMATCH;
            }
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_BSTR) {
        std::string text;
        if (src.vt == VT_EMPTY) {
            text.clear();
        } else if (src.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
            text = src.boolVal ? "True" : "False";
        } else if (srcNumber) {
            text = std::to_string(IntegerOf(src));
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        out->bstrVal = com::AnsiToNewBstr(text);
        // The tag is still empty here, so a caller that clears out after this failure finds
        // nothing to free.
        if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

}  // namespace

// Forgets the old content without freeing it, so use it on new storage and VariantClear on a
// variant that holds a value. v must not be null.
void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

// Frees what the variant owns and leaves it empty, so clearing twice does no harm.
HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    // A by-reference variant points at the caller's storage, so only the pointer is dropped.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (v->parray != nullptr) {
                const HRESULT hr = SafeArrayDestroy(v->parray);
                // A locked array cannot be freed. The variant keeps it, and the caller can clear
                // again after unlocking.
                if (FAILED(hr)) return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
            // VT_DISPATCH is released through punkVal too: IDispatch derives from IUnknown and
            // both pointers share the union's storage.
            if (v->punkVal != nullptr) v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

// The new value is complete before dest is touched, so a failure leaves dest as it was.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (dest == src) return S_OK;
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            if (src->parray != nullptr) {
                const HRESULT hr = CopyVector(src->parray, src->vt & VT_TYPEMASK, &copy.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (src->vt == VT_BSTR) {
            if (src->bstrVal != nullptr) {
                // Copying by length keeps embedded zero characters.
                copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
            // Taken before dest is cleared: if dest holds the last reference to the same object,
            // clearing first would destroy it.
            if (src->punkVal != nullptr) src->punkVal->AddRef();
        }
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

// dest keeps its old value when the conversion fails.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    VARIANT plain;
    if (src->vt & VT_BYREF) {
        if (!Dereference(*src, &plain)) return DISP_E_TYPEMISMATCH;
    } else {
        // plain is a borrowed view of src on both paths and is never cleared; Convert makes its
        // own copy of whatever it keeps.
        plain = *src;
    }
    VARIANT result;
    const HRESULT hr = Convert(plain, flags, vt, &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    VariantClear(dest);  // after the conversion, since dest may be src
    *dest = result;
    return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    return NewVector(vt, lLbound, cElements);
}

// Null counts as success. The lock test comes before the ownership test, so a locked array gives
// an error even when it is not owned.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    if (psa->fFeatures & kNotOwned) return S_OK;
    std::free(psa->pvData);
    // The pointer handed out lies eight bytes into the block, so it is moved back to the address
    // calloc returned.
    std::free(reinterpret_cast<char*>(psa) - kVartypeSlot);
    return S_OK;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) {
    if (psa == nullptr || vt == nullptr) return E_INVALIDARG;
    // Without this flag nothing says that a type is stored before the descriptor, so those bytes
    // are not read.
    if (!(psa->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
    DWORD stored = 0;
    std::memcpy(&stored, reinterpret_cast<const char*>(psa) - sizeof(DWORD), sizeof stored);
    *vt = static_cast<VARTYPE>(stored);
    return S_OK;
}

// Needs an array that records its element type. A null psa is caught by SafeArrayGetVartype, with
// *out already null.
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    VARTYPE vt = VT_EMPTY;
    const HRESULT hr = SafeArrayGetVartype(psa, &vt);
    if (FAILED(hr)) return hr;
    return CopyVector(psa, vt, out);
}

UINT SafeArrayGetDim(const SAFEARRAY* psa) {
    return psa == nullptr ? 0 : psa->cDims;
}

UINT SafeArrayGetElemsize(const SAFEARRAY* psa) {
    return psa == nullptr ? 0 : psa->cbElements;
}

// Dimensions count from 1, and only one-dimensional arrays are answered.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT dim, LONG* out) {
    if (psa == nullptr || out == nullptr) return E_INVALIDARG;
    if (dim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
    *out = psa->rgsabound[0].lLbound;
    return S_OK;
}

// The upper bound is inclusive: lower bound 0 with 5 elements gives 4, and an empty array gives
// one less than its lower bound. The sum is done in 64 bits because the count is unsigned.
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT dim, LONG* out) {
    if (psa == nullptr || out == nullptr) return E_INVALIDARG;
    if (dim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
    *out = static_cast<LONG>(psa->rgsabound[0].lLbound +
                             static_cast<std::int64_t>(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

// Locks are counted, so each needs its own unlock before the array can be destroyed or a variant
// holding it cleared.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    // Refusing here keeps the count from wrapping below zero, which would leave the array locked.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// Takes a lock along with the pointer; pair it with SafeArrayUnaccessData once the pointer is no
// longer used.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (psa == nullptr || data == nullptr) return E_INVALIDARG;
    SafeArrayLock(psa);
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

namespace com {

VARIANT VariantI2(SHORT v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}

VARIANT VariantI4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

// Differs from VariantI4 only in the tag, which matters where types are compared exactly.
VARIANT VariantInt(INT v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_INT;
    r.intVal = v;
    return r;
}

VARIANT VariantBool(bool v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BOOL;
    // Automation's true is -1, all bits set, not the 1 a C++ bool converts to.
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

// The caller owns the new string and frees it with VariantClear. If allocation fails, the result
// is still tagged VT_BSTR but holds null.
VARIANT VariantBstr(std::string_view ansi) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = AnsiToNewBstr(ansi);
    return r;
}

}  // namespace com
