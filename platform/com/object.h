// Helpers that make a control class short to write: reference counting and aggregation,
// QueryInterface tables, IDispatch over the type library, connection points, class info,
// error-info and safety answers.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/typelib.h"

namespace com {

namespace detail {
// Objects and locks alive in this shared object (each library has its own count).
__attribute__((visibility("hidden"))) inline std::atomic<long>& ModuleLocks() {
    static std::atomic<long> locks{0};
    return locks;
}
}  // namespace detail

// One line of a QueryInterface table: the IID and how to reach that interface.
struct InterfaceEntry {
    const IID* iid;
    IUnknown* (*cast)(void* object);
};

// Answers from the table in its order; IID_IUnknown gives the first entry. AddRefs the result.
HRESULT QueryFromTable(void* object, const InterfaceEntry* entries, REFIID iid, void** ppv);

// Base of every object class: the reference count and the outer unknown when aggregated.
class ObjectRoot {
  public:
    static constexpr bool kAggregatable = true;
    virtual ~ObjectRoot() = default;
    HRESULT FinalConstruct() { return S_OK; }  // called once the object is complete
    void FinalRelease() {}                     // called before it goes

    ULONG InternalAddRef() { return ++refs_; }
    ULONG InternalRelease() { return --refs_; }
    // The outer unknown of an aggregate, null when the object stands alone.
    IUnknown* OuterUnknown() const { return outer_; }

  protected:
    std::atomic<ULONG> refs_{0};
    IUnknown* outer_ = nullptr;
};

// The concrete object: gives T its IUnknown, standing alone or aggregated.
template <class T>
class ComObject final : public T {
  public:
    explicit ComObject(IUnknown* outer) {
        this->outer_ = outer;
        inner_.self = this;
        ++detail::ModuleLocks();
    }
    ~ComObject() override {
        this->FinalRelease();
        --detail::ModuleLocks();
    }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (this->outer_ != nullptr) return this->outer_->QueryInterface(iid, ppv);
        return InnerQueryInterface(iid, ppv);
    }
    ULONG AddRef() override {
        return this->outer_ != nullptr ? this->outer_->AddRef() : this->InternalAddRef();
    }
    ULONG Release() override {
        if (this->outer_ != nullptr) return this->outer_->Release();
        return ReleaseInner();
    }

    HRESULT InnerQueryInterface(REFIID iid, void** ppv) {
        if (this->outer_ != nullptr && iid == IID_IUnknown) {
            if (ppv == nullptr) return E_POINTER;
            *ppv = static_cast<IUnknown*>(&inner_);
            inner_.AddRef();
            return S_OK;
        }
        return QueryFromTable(static_cast<T*>(this), T::InterfaceEntries(), iid, ppv);
    }
    ULONG ReleaseInner() {
        const ULONG n = this->InternalRelease();
        if (n == 0) delete this;
        return n;
    }
    // The non-delegating unknown that an aggregating outer object holds.
    IUnknown* Inner() { return &inner_; }

  private:
    struct InnerUnknown final : IUnknown {
        ComObject* self = nullptr;
        HRESULT QueryInterface(REFIID iid, void** ppv) override {
            return self->InnerQueryInterface(iid, ppv);
        }
        ULONG AddRef() override { return self->InternalAddRef(); }
        ULONG Release() override { return self->ReleaseInner(); }
    };
    InnerUnknown inner_;
};

// Creates a T: aggregated (outer non-null, iid must be IID_IUnknown) or standing alone.
template <class T>
HRESULT CreateComObject(IUnknown* outer, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && (!T::kAggregatable || !(iid == IID_IUnknown)))
        return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) ComObject<T>(outer);
    if (object == nullptr) return E_OUTOFMEMORY;
    object->InternalAddRef();  // keeps it alive through FinalConstruct
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->InnerQueryInterface(iid, ppv);
    object->ReleaseInner();
    return hr;
}

// ---- IDispatch over the type library ----------------------------------------------------

namespace detail {

enum class Slot { I4, I2, UI1, Bstr, Dispatch, Unknown, Variant, None };

Slot SlotOf(VARTYPE vt);

template <class A>
struct InArg;
template <>
struct InArg<LONG> {
    static constexpr Slot slot = Slot::I4;
    static LONG Get(VARIANT& v) { return v.lVal; }
};
template <>
struct InArg<SHORT> {
    static constexpr Slot slot = Slot::I2;
    static SHORT Get(VARIANT& v) { return v.iVal; }
};
template <>
struct InArg<BYTE> {
    static constexpr Slot slot = Slot::UI1;
    static BYTE Get(VARIANT& v) { return v.bVal; }
};
template <>
struct InArg<BSTR> {
    static constexpr Slot slot = Slot::Bstr;
    static BSTR Get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct InArg<IDispatch*> {
    static constexpr Slot slot = Slot::Dispatch;
    static IDispatch* Get(VARIANT& v) { return v.pdispVal; }
};
template <>
struct InArg<IUnknown*> {
    static constexpr Slot slot = Slot::Unknown;
    static IUnknown* Get(VARIANT& v) { return v.punkVal; }
};
template <>
struct InArg<const VARIANT&> {
    static constexpr Slot slot = Slot::Variant;
    static const VARIANT& Get(VARIANT& v) { return v; }
};

template <class A>
struct RetArg {
    static constexpr bool is = false;
};
template <>
struct RetArg<LONG*> {
    static constexpr bool is = true;
    static constexpr Slot slot = Slot::I4;
    static LONG* Get(VARIANT* r) { return &r->lVal; }
};
template <>
struct RetArg<SHORT*> {
    static constexpr bool is = true;
    static constexpr Slot slot = Slot::I2;
    static SHORT* Get(VARIANT* r) { return &r->iVal; }
};
template <>
struct RetArg<BYTE*> {
    static constexpr bool is = true;
    static constexpr Slot slot = Slot::UI1;
    static BYTE* Get(VARIANT* r) { return &r->bVal; }
};
template <>
struct RetArg<BSTR*> {
    static constexpr bool is = true;
    static constexpr Slot slot = Slot::Bstr;
    static BSTR* Get(VARIANT* r) { return &r->bstrVal; }
};
template <>
struct RetArg<IDispatch**> {
    static constexpr bool is = true;
    static constexpr Slot slot = Slot::Dispatch;
    static IDispatch** Get(VARIANT* r) { return &r->pdispVal; }
};
template <>
struct RetArg<VARIANT*> {
    static constexpr bool is = true;
    static constexpr Slot slot = Slot::Variant;
    static VARIANT* Get(VARIANT* r) { return r; }
};

template <class... A>
struct Signature {
    static constexpr std::size_t count = sizeof...(A);
    using Last = std::tuple_element_t<count - 1, std::tuple<A...>>;
};
template <>
struct Signature<> {
    static constexpr std::size_t count = 0;
    using Last = void;
};

template <class... A>
constexpr bool HasRetval() {
    if constexpr (sizeof...(A) == 0) {
        return false;
    } else {
        return RetArg<typename Signature<A...>::Last>::is;
    }
}

template <std::size_t I, bool Retval, std::size_t N, class A>
decltype(auto) ArgAt(VARIANT* args, VARIANT* ret) {
    if constexpr (Retval && I == N - 1) {
        return RetArg<A>::Get(ret);
    } else {
        return InArg<A>::Get(args[I]);
    }
}

template <class T, class... A, std::size_t... I>
HRESULT CallMember(T* self, HRESULT (T::*f)(A...), VARIANT* args, VARIANT* ret,
                   std::index_sequence<I...>) {
    constexpr bool retval = HasRetval<A...>();
    return (self->*f)(ArgAt<I, retval, sizeof...(A), A>(args, ret)...);
}

template <std::size_t I, bool Retval, std::size_t N, class A>
constexpr Slot SlotAt() {
    if constexpr (Retval && I == N - 1) {
        return RetArg<A>::slot;
    } else {
        return InArg<A>::slot;
    }
}

template <class... A, std::size_t... I>
std::vector<Slot> SlotsOf(std::index_sequence<I...>) {
    constexpr bool retval = HasRetval<A...>();
    return {SlotAt<I, retval, sizeof...(A), A>()...};
}

// Whether the parameter slots of an implementation (retval last) fit the member.
bool SlotsMatch(const MemberDesc& m, const std::vector<Slot>& paramSlots, bool retval);

}  // namespace detail

// The implementation of one member: a member function whose parameters follow the
// description (LONG for I4 and INT, VARIANT_BOOL for BOOL, BSTR, IDispatch*, IUnknown*,
// const VARIANT&) and whose last parameter, a pointer (LONG*, VARIANT_BOOL*, BSTR*,
// VARIANT*, IDispatch**), receives the [out, retval] value.
template <class T>
struct DispatchEntry {
    template <class... A>
    DispatchEntry(DISPID id_, HRESULT (T::*f)(A...), MemberKind kind_ = MemberKind::Method)
        : id(id_),
          kind(kind_),
          paramSlots(detail::SlotsOf<A...>(std::index_sequence_for<A...>{})),
          retval(detail::HasRetval<A...>()),
          call([f](T* self, VARIANT* args, VARIANT* ret) {
              return detail::CallMember(self, f, args, ret, std::index_sequence_for<A...>{});
          }) {}

    DISPID id;
    MemberKind kind;
    std::vector<detail::Slot> paramSlots;
    bool retval;
    std::function<HRESULT(T*, VARIANT*, VARIANT*)> call;
};

template <class T>
class DispatchMap {
  public:
    DispatchMap(std::initializer_list<DispatchEntry<T>> entries) : entries_(entries) {}

    // The call of member m on self; empty when no entry implements it, or when the entry's
    // parameters do not fit the description (then Invoke answers E_UNEXPECTED).
    MemberCall Bind(T* self, const MemberDesc& m) const {
        for (const auto& e : entries_) {
            if (e.id != m.id || e.kind != m.kind) continue;
            if (!detail::SlotsMatch(m, e.paramSlots, e.retval)) {
                return [](VARIANT*, VARIANT*) { return E_UNEXPECTED; };
            }
            const DispatchEntry<T>* entry = &e;
            return
                [self, entry](VARIANT* args, VARIANT* ret) { return entry->call(self, args, ret); };
        }
        return {};
    }

    // Members of desc without a fitting entry, and entries without a member: empty when the
    // map and the description agree.
    std::vector<std::string> Mismatches(const InterfaceDesc& desc) const {
        std::vector<std::string> out;
        for (const auto& m : desc.members) {
            bool found = false;
            for (const auto& e : entries_) {
                if (e.id == m.id && e.kind == m.kind) {
                    found = true;
                    if (!detail::SlotsMatch(m, e.paramSlots, e.retval))
                        out.push_back(std::string(m.name) + ": parameters differ");
                }
            }
            if (!found) out.push_back(std::string(m.name) + ": not implemented");
        }
        for (const auto& e : entries_) {
            bool found = false;
            for (const auto& m : desc.members) found |= (e.id == m.id && e.kind == m.kind);
            if (!found) out.push_back("DISPID " + std::to_string(e.id) + ": not described");
        }
        return out;
    }

  private:
    std::vector<DispatchEntry<T>> entries_;
};

// IDispatch of the dual interface I of T, described by Desc; T provides
//   static const com::DispatchMap<T>& GetDispatchMap();
template <class T, class I, const InterfaceDesc& Desc>
class DispatchImpl : public I {
  public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        *info = NewTypeInfo(&Desc);
        return *info != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DescGetIDsOfNames(Desc, iid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        T* self = static_cast<T*>(this);
        const MemberLookup lookup = [self](const MemberDesc& m) {
            return T::GetDispatchMap().Bind(self, m);
        };
        return DescInvoke(Desc, lookup, id, iid, flags, params, result, excepInfo, argErr);
    }
};

// ---- connection points ------------------------------------------------------------------

// One outgoing interface of an object: IDispatch sinks in connection order, cookies from 1.
// Its reference count is the container's.
class ConnectionPoint final : public IConnectionPoint {
  public:
    ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint();

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    const IID& Iid() const { return iid_; }
    std::size_t SinkCount() const { return sinks_.size(); }
    // Invokes id as a method on every sink in connection order, each held while called;
    // args in declaration order. Results are not used.
    void Fire(DISPID id, std::vector<VARIANT>& args);

  private:
    IConnectionPointContainer* container_;
    IID iid_;
    std::vector<std::pair<DWORD, IUnknown*>> sinks_;
    DWORD nextCookie_ = 1;
};

// IConnectionPointContainer of T, with one connection point per IID of
//   static std::vector<const IID*> ConnectionPointIids();
template <class T>
class ConnectionPointContainerImpl : public IConnectionPointContainer {
  public:
    ConnectionPointContainerImpl() {
        for (const IID* iid : T::ConnectionPointIids())
            points_.push_back(std::make_unique<ConnectionPoint>(this, *iid));
    }

    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        if (point == nullptr) return E_POINTER;
        *point = nullptr;
        ConnectionPoint* p = Point(iid);
        if (p == nullptr) return CONNECT_E_NOCONNECTION;
        p->AddRef();
        *point = p;
        return S_OK;
    }

    ConnectionPoint* Point(REFIID iid) {
        for (auto& p : points_) {
            if (p->Iid() == iid) return p.get();
        }
        return nullptr;
    }

    // Fires an event of the outgoing interface iid; takes and clears args.
    void Fire(REFIID iid, DISPID id, std::vector<VARIANT> args) {
        if (ConnectionPoint* p = Point(iid)) p->Fire(id, args);
        for (auto& a : args) VariantClear(&a);
    }

  private:
    std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

// ---- class info, error info, safety ----------------------------------------------------

template <const CoClassDesc& Desc>
class ProvideClassInfo2Impl : public IProvideClassInfo2 {
  public:
    HRESULT GetClassInfo(ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        *info = NewTypeInfo(&Desc);
        return *info != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetGUID(DWORD kind, GUID* guid) override {
        if (guid == nullptr) return E_POINTER;
        *guid = GUID_NULL;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || Desc.defaultSource == nullptr)
            return E_INVALIDARG;
        *guid = Desc.defaultSource->iid;
        return S_OK;
    }
};

// Says yes for the one interface Iid.
template <const IID& Iid>
class SupportErrorInfoImpl : public ISupportErrorInfo {
  public:
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == Iid ? S_OK : S_FALSE; }
};

// Reports Supported as supported and nothing as enabled; setting succeeds and stores nothing.
template <DWORD Supported>
class ObjectSafetyImpl : public IObjectSafety {
  public:
    HRESULT GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) override {
        if (supported == nullptr || enabled == nullptr) return E_POINTER;
        *supported = Supported;
        *enabled = 0;
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID, DWORD, DWORD) override { return S_OK; }
};

}  // namespace com

// QueryInterface table of a class, answered in the order written.
#define BEGIN_COM_MAP(Class)                                 \
    using ComMapClass_ = Class;                              \
    static const ::com::InterfaceEntry* InterfaceEntries() { \
        static const ::com::InterfaceEntry entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, I) \
    {&(iid), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<ComMapClass_*>(p)); }},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(IID_##I, I)
// Interface I reached through the base Via (IDispatch of a dual interface).
#define COM_INTERFACE_ENTRY2(I, Via)                                               \
    {&IID_##I, [](void* p) -> IUnknown* {                                          \
         return static_cast<I*>(static_cast<Via*>(static_cast<ComMapClass_*>(p))); \
     }},
#define END_COM_MAP()    \
    { nullptr, nullptr } \
    }                    \
    ;                    \
    return entries;      \
    }
