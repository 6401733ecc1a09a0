/*
 * Answers automation calls from static member descriptions, and makes such calls on behalf of
 * hosts. On the serving side a name is turned into a DISPID, then DescInvoke matches DISPID and
 * flags to a member, coerces the arguments and hands them to an implementation found by the lookup
 * callback. InvokeMember and GetMemberId are the calling side and build the argument layout that
 * DescInvoke unpacks. Arguments run last to first in DISPPARAMS and in declaration order
 * elsewhere. Descriptions are borrowed by pointer and must stay alive while type infos refer to
 * them.
 */
#include "platform/com/typelib.h"

#include <atomic>
#include <new>

#include "platform/com/text.h"

namespace com {

namespace {

// Wraps either an interface or a class description; the NewTypeInfo overloads leave the other
// pointer null, so callers test what they get.
class TypeInfo final : public ITypeInfo {
  public:
    TypeInfo(const InterfaceDesc* i, const CoClassDesc* c) : interface_(i), coclass_(c) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_ITypeInfo)) return E_NOINTERFACE;
        *ppv = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    const InterfaceDesc* GetInterfaceDesc() override { return interface_; }
    const CoClassDesc* GetCoClassDesc() override { return coclass_; }

  private:
    ~TypeInfo() = default;
    // Starts at one: the creator owns the first reference and ends it with Release, which alone
    // can delete the object.
    std::atomic<ULONG> refs_{1};
    const InterfaceDesc* interface_;
    const CoClassDesc* coclass_;
};

// Safe to run on partly filled lists as long as each element was initialised, since clearing an
// empty variant frees nothing.
void ClearAll(std::vector<VARIANT>& v) {
    for (auto& a : v) VariantClear(&a);
}

}  // namespace

const ParamDesc* MemberDesc::Retval() const {
    for (const auto& p : params) {
        if (p.retval) return &p;
    }
    return nullptr;
}

// For parameters a, b and a retval this gives 2, the exact number of arguments DescInvoke demands.
std::size_t MemberDesc::InCount() const {
    return params.size() - (Retval() != nullptr ? 1 : 0);
}

// The kind is part of the key because a property's get and put may share one DISPID.
const MemberDesc* InterfaceDesc::Find(DISPID id, MemberKind kind) const {
    for (const auto& m : members) {
        if (m.id == id && m.kind == kind) return &m;
    }
    return nullptr;
}

const MemberDesc* InterfaceDesc::FindByName(std::string_view name) const {
    for (const auto& m : members) {
        if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
}

// names[0] is the member and the rest are its parameters, whose ids are their zero-based
// positions. Each id is preset to DISPID_UNKNOWN, so after a failure the caller can see which
// names were not found.
HRESULT DescGetIDsOfNames(const InterfaceDesc& desc, REFIID iid, LPOLESTR* names, UINT count,
                          DISPID* ids) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return E_INVALIDARG;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
    const MemberDesc* m = desc.FindByName(WideToAnsi(names[0]));
    if (m == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = m->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        const std::string name = names[i] != nullptr ? WideToAnsi(names[i]) : std::string();
        for (std::size_t k = 0; k < m->params.size(); ++k) {
            if (EqualsNoCase(m->params[k].name, name)) ids[i] = static_cast<DISPID>(k);
        }
        // The loop goes on after an unknown parameter, so the other ids are still filled in.
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DescInvoke(const InterfaceDesc& desc, const MemberLookup& lookup, DISPID id, REFIID iid,
                   WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT* argErr) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr) return E_POINTER;
    const MemberDesc* m = nullptr;
    // A put flag outranks the others. Otherwise a method is tried before a property get, which
    // settles calls that carry both flags.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        m = desc.Find(id, MemberKind::PropertyPut);
    } else {
        if (flags & DISPATCH_METHOD) m = desc.Find(id, MemberKind::Method);
        if (m == nullptr && (flags & DISPATCH_PROPERTYGET))
            m = desc.Find(id, MemberKind::PropertyGet);
    }
    if (m == nullptr) return DISP_E_MEMBERNOTFOUND;

    if (m->kind == MemberKind::PropertyPut) {
        // A put must name exactly one argument, DISPID_PROPERTYPUT; the other kinds take
        // positional arguments only.
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    } else if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    const std::size_t inCount = m->InCount();
    if (params->cArgs > inCount) return DISP_E_BADPARAMCOUNT;
    if (params->cArgs < inCount) return DISP_E_PARAMNOTOPTIONAL;
    if (params->cArgs > 0 && params->rgvarg == nullptr) return E_POINTER;

    std::vector<VARIANT> args(inCount);
    // Initialised before any conversion, so ClearAll works if a later argument fails.
    for (auto& a : args) VariantInit(&a);
    std::size_t k = 0;
    for (const auto& p : m->params) {
        if (p.retval) continue;
        // Maps declaration order to the reversed array: with three arguments, k = 0 reads
        // rgvarg[2]. This index is also what argErr reports.
        const UINT position = params->cArgs - 1 - static_cast<UINT>(k);
        const VARIANT& src = params->rgvarg[position];
        HRESULT hr;
        // This error value is how automation callers mark an omitted argument. No parameter is
        // optional here, so it is refused even where VT_VARIANT would take any value.
        if (src.vt == VT_ERROR && src.scode == DISP_E_PARAMNOTFOUND) {
            hr = DISP_E_PARAMNOTOPTIONAL;
        } else if (p.type == VT_VARIANT) {
            hr = VariantCopy(&args[k], &src);
        } else {
            hr = VariantChangeType(&args[k], &src, 0, p.type);
        }
        if (FAILED(hr)) {
            ClearAll(args);
            if (argErr != nullptr) *argErr = position;
            return hr;
        }
        ++k;
    }

    // The implementation is looked up only after the arguments convert, so a bad argument is
    // reported ahead of a missing implementation.
    const MemberCall call = lookup ? lookup(*m) : MemberCall();
    if (!call) {
        ClearAll(args);
        return DISP_E_MEMBERNOTFOUND;
    }
    VARIANT ret;
    VariantInit(&ret);
    const HRESULT hr = call(args.data(), &ret);
    ClearAll(args);
    const ParamDesc* rv = m->Retval();
    // The implementation need only fill the value; the tag comes from the declaration. It is set
    // before the clean-up below, so VariantClear knows what to free.
    if (rv != nullptr && rv->type != VT_VARIANT) ret.vt = rv->type;
    // On success ownership moves to *result, which is overwritten without being cleared, so it
    // must not own anything on entry.
    if (FAILED(hr) || result == nullptr) {
        VariantClear(&ret);
    } else {
        *result = ret;
    }
    return hr;
}

ITypeInfo* NewTypeInfo(const InterfaceDesc* desc) {
    // Gives null when memory runs out instead of throwing.
    return new (std::nothrow) TypeInfo(desc, nullptr);
}

ITypeInfo* NewTypeInfo(const CoClassDesc* desc) {
    return new (std::nothrow) TypeInfo(nullptr, desc);
}

}  // namespace com

namespace com {

HRESULT InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result) {
    // Initialises without freeing, so result must not own a value when passed in.
    if (result != nullptr) VariantInit(result);
    if (object == nullptr) {
        ClearAll(args);
        return E_POINTER;
    }
    // A shallow copy: both vectors hold the same strings and objects. Only args is cleared
    // afterwards; clearing both would free them twice.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // The single named id applies to rgvarg[0], which after the reversal is the last element of
    // args.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    UINT argErr = 0;
    const HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &argErr);
    ClearAll(args);
    return hr;
}

HRESULT GetMemberId(IDispatch* object, std::string_view name, DISPID* id) {
    if (object == nullptr || id == nullptr) return E_POINTER;
    // GetIDsOfNames takes non-const text, so the name needs a writable buffer that lives through
    // the call.
    std::u16string wide = AnsiToWide(name);
    LPOLESTR names[] = {wide.data()};
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

}  // namespace com
