/*
 * Holds the non-template half of the object helpers: interface lookup by table, the check of
 * implementation parameters against a member description, and event connections. A ConnectionPoint
 * has no lifetime of its own; it passes AddRef and Release to its container and owns one reference
 * to each connected sink. Advise and Unadvise edit the sink list, and Fire works from a snapshot
 * of it.
 */
#include "platform/com/object.h"

namespace com {

HRESULT QueryFromTable(void* object, const InterfaceEntry* entries, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (entries == nullptr || entries[0].iid == nullptr) return E_NOINTERFACE;
    IUnknown* found = nullptr;
    if (iid == IID_IUnknown) {
        // Using the first entry every time gives one object a single IUnknown pointer, which COM
        // clients compare to test identity.
        found = entries[0].cast(object);
    } else {
        for (const InterfaceEntry* e = entries; e->iid != nullptr; ++e) {
            if (*e->iid == iid) {
                found = e->cast(object);
                break;
            }
        }
    }
    if (found == nullptr) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
}

namespace detail {

// Groups types by the VARIANT field they share: VT_BOOL and VT_I2 both travel in iVal. None is
// carried by no implementation parameter, so a member with such a type never matches.
Slot SlotOf(VARTYPE vt) {
    switch (vt) {
        case VT_I4:
        case VT_INT:
            return Slot::I4;
        case VT_I2:
        case VT_BOOL:
            return Slot::I2;
        case VT_UI1:
            return Slot::UI1;
        case VT_BSTR:
            return Slot::Bstr;
        case VT_DISPATCH:
            return Slot::Dispatch;
        case VT_UNKNOWN:
            return Slot::Unknown;
        case VT_VARIANT:
            return Slot::Variant;
        default:
            return Slot::None;
    }
}

// slots has the retval last, wherever the description puts it: parameters (I4, BSTR, retval BOOL)
// need {I4, Bstr, I2}. The size test keeps k in range.
bool SlotsMatch(const MemberDesc& m, const std::vector<Slot>& slots, bool retval) {
    const ParamDesc* rv = m.Retval();
    if ((rv != nullptr) != retval || m.params.size() != slots.size()) return false;
    std::size_t k = 0;
    for (const auto& p : m.params) {
        if (p.retval) continue;
        if (SlotOf(p.type) != slots[k++]) return false;
    }
    return rv == nullptr || SlotOf(rv->type) == slots.back();
}

}  // namespace detail

// container_ is not AddRefed, since a container owning its points would then keep itself alive
// forever.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
    for (auto& s : sinks_) s.second->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IConnectionPoint)) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG ConnectionPoint::AddRef() {
    return container_->AddRef();
}

ULONG ConnectionPoint::Release() {
    return container_->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) return E_POINTER;
    container_->AddRef();
    *container = container_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie != nullptr) *cookie = 0;
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    void* p = nullptr;
    // The reference gained by this query is the one kept in sinks_, released by Unadvise or the
    // destructor.
    if (FAILED(sink->QueryInterface(iid_, &p)) || p == nullptr) return CONNECT_E_CANNOTCONNECT;
    *cookie = nextCookie_++;
    sinks_.emplace_back(*cookie, static_cast<IUnknown*>(p));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->first == cookie) {
            IUnknown* sink = it->second;
            // Erased before the Release, because that may run sink code that calls back and
            // changes sinks_.
            sinks_.erase(it);
            sink->Release();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

void ConnectionPoint::Fire(DISPID id, std::vector<VARIANT>& args) {
    // Collected first, each with its own reference, so a sink may connect or disconnect during a
    // call without upsetting the loop. One removed midway still gets this event.
    std::vector<IDispatch*> targets;
    for (auto& s : sinks_) {
        void* p = nullptr;
        if (SUCCEEDED(s.second->QueryInterface(IID_IDispatch, &p)) && p != nullptr)
            targets.push_back(static_cast<IDispatch*>(p));
    }
    for (IDispatch* sink : targets) {
        // Invoke wants the last argument first: {a, b, c} is passed as {c, b, a}. These are
        // shallow copies, so the values still belong to args and are not cleared here.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          static_cast<UINT>(reversed.size()), 0};
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                     nullptr);
        sink->Release();
    }
}

}  // namespace com
