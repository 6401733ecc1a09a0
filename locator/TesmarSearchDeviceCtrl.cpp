/*
 * Implements a COM control that searches for devices, changes the settings of one, and hands out
 * the found records by index. The descriptions at the top declare the interfaces, and the dispatch
 * map ties the same ids to the methods. Search and Set each run a modal CExchangeDialog; while it
 * is open, its notifications come through ForwardExchangeNotify to OnExchangeNotify, which fills
 * deviceList_ or ends the dialog. The getters then read deviceList_, which keeps growing over
 * several searches until Reset empties it.
 */
#include "locator/TesmarSearchDeviceCtrl.h"

#include <cstring>
#include <memory>

#include "common/text.h"
#include "locator/ByteArrayVariant.h"

using com::MemberKind;

namespace {

// Describes the shape shared by the indexed getters: a record index going in and one result coming
// out, where the trailing true marks the out parameter. Only the result type differs between them.
com::MemberDesc IndexedMethod(DISPID id, const char* name, const char* help, VARTYPE out) {
    return {id, name, MemberKind::Method, help, {{"lId", VT_I4}, {"pOut", out, true}}};
}

}  // namespace

// The ids, parameter order and types here must agree with GetDispatchMap and the method
// signatures. Automation clients may bind to the numbers at build time, so an existing id should
// not be reused or renumbered; a new method takes the next free one, 21.
const com::InterfaceDesc kITesmarSearchDeviceCtrl{
    IID_ITesmarSearchDeviceCtrl,
    "ITesmarSearchDeviceCtrl",
    "ITesmarSearchDeviceCtrl Interface",
    com::InterfaceKind::Dual,
    {
        {1, "Search", MemberKind::Method, "method Search", {{"pbOK", VT_BOOL, true}}},
        {2, "GetCounts", MemberKind::Method, "method GetCounts", {{"plCounts", VT_I4, true}}},
        IndexedMethod(3, "GetMacString", "method GetMacString", VT_BSTR),
        IndexedMethod(4, "GetIPString", "method GetIPString", VT_BSTR),
        IndexedMethod(5, "GetIPVal", "method GetIPVal", VT_I4),
        IndexedMethod(6, "GetPort", "method GetPort", VT_I4),
        IndexedMethod(7, "GetGatewayString", "method GetGatewayString", VT_BSTR),
        IndexedMethod(8, "GetGatewayVal", "method GetGatewayVal", VT_I4),
        IndexedMethod(9, "GetSubnetString", "method GetSubnetString", VT_BSTR),
        IndexedMethod(10, "GetSubnetVal", "method GetSubnetVal", VT_I4),
        IndexedMethod(11, "GetDNS1", "method GetDNS1", VT_BSTR),
        IndexedMethod(12, "GetDNS2", "method GetDNS2", VT_BSTR),
        IndexedMethod(13, "GetDNS3", "method GetDNS3", VT_BSTR),
        IndexedMethod(14, "GetDNS1Val", "method GetDNS1Val", VT_I4),
        IndexedMethod(15, "GetDNS2Val", "method GetDNS2Val", VT_I4),
        IndexedMethod(16, "GetDNS3Val", "method GetDNS3Val", VT_I4),
        IndexedMethod(17, "GetMacByteArray", "method GetMacByteArray", VT_VARIANT),
        {18,
         "Set",
         MemberKind::Method,
         "method Set",
         {{"MacString", VT_BSTR},
          {"IPString", VT_BSTR},
          {"SubnetString", VT_BSTR},
          {"GatewayString", VT_BSTR},
          {"DNS1String", VT_BSTR},
          {"DNS2String", VT_BSTR},
          {"DNS3String", VT_BSTR},
          {"Port", VT_I4},
          {"Protocol", VT_I4},
          {"pOutVal", VT_I4, true}}},
        {19, "Reset", MemberKind::Method, "method Reset", {{"plOut", VT_I4, true}}},
        {20,
         "GetProtocol",
         MemberKind::Method,
         "method GetProtocol",
         {{"lId", VT_I4}, {"plOut", VT_I4, true}}},
    }};

// The event interface has an empty member list, so a client that connects to it finds no event to
// handle.
const com::InterfaceDesc kITesmarSearchDeviceCtrlEvents{DIID__ITesmarSearchDeviceCtrlEvents,
                                                        "_ITesmarSearchDeviceCtrlEvents",
                                                        "_ITesmarSearchDeviceCtrlEvents Interface",
                                                        com::InterfaceKind::DispInterface,
                                                        {}};

// Joins the class id to its two interfaces, the callable one first and the event one second. The
// pointers refer to the static descriptions above, which last as long as the program.
const com::CoClassDesc kTesmarSearchDeviceCtrlClass{
    CLSID_TesmarSearchDeviceCtrl, "TesmarSearchDeviceCtrl", "TesmarSearchDeviceCtrl Class",
    &kITesmarSearchDeviceCtrl, &kITesmarSearchDeviceCtrlEvents};

const com::TypeLibDesc kTesmarSearchDeviceLib{
    LIBID_TESMARSEARCHDEVICELib,
    "TESMARSEARCHDEVICELib",
    1,
    0,
    "TesmarSearchDevice 1.0 Type Library",
    {&kITesmarSearchDeviceCtrl, &kITesmarSearchDeviceCtrlEvents},
    {&kTesmarSearchDeviceCtrlClass}};

const com::DispatchMap<TesmarSearchDeviceCtrl>& TesmarSearchDeviceCtrl::GetDispatchMap() {
    using C = TesmarSearchDeviceCtrl;
    // Built once, on the first call, and shared by all instances of the control. Each id must lead
    // to the method declared under it: 17, for example, is described with a VARIANT result and
    // bound to GetMacByteArray, which takes a VARIANT pointer.
    static const com::DispatchMap<C> map{
        {1, &C::Search},           {2, &C::GetCounts},        {3, &C::GetMacString},
        {4, &C::GetIPString},      {5, &C::GetIPVal},         {6, &C::GetPort},
        {7, &C::GetGatewayString}, {8, &C::GetGatewayVal},    {9, &C::GetSubnetString},
        {10, &C::GetSubnetVal},    {11, &C::GetDNS1},         {12, &C::GetDNS2},
        {13, &C::GetDNS3},         {14, &C::GetDNS1Val},      {15, &C::GetDNS2Val},
        {16, &C::GetDNS3Val},      {17, &C::GetMacByteArray}, {18, &C::Set},
        {19, &C::Reset},           {20, &C::GetProtocol},
    };
    return map;
}

TesmarSearchDeviceCtrl::~TesmarSearchDeviceCtrl() = default;

// Bridges the dialog's plain function pointer to a member call. The cast holds because Search and
// Set both pass `this` as the context, so any further user of this function must pass a
// TesmarSearchDeviceCtrl too.
int ForwardExchangeNotify(void* context, CExchangeDialog* dialog, ExchangeNotify* notify) {
    return static_cast<TesmarSearchDeviceCtrl*>(context)->OnExchangeNotify(dialog, notify);
}

// Blocks until the dialog closes; the records are added meanwhile by OnExchangeNotify. The list is
// not emptied first, so earlier results stay and keep their indexes. When the dialog ends without
// IDOK, records already added remain and the duplicate pass is skipped. The outcome is in pbOK,
// since S_OK is returned either way.
HRESULT TesmarSearchDeviceCtrl::Search(VARIANT_BOOL* pbOK) {
    CExchangeDialog dialog(EXCHANGE_SEARCH, &ForwardExchangeNotify, this, nullptr, 0, nullptr);
    const bool ok = dialog.DoModal() == ui::IDOK;
    if (ok) RemoveDuplicateMacs();
    // Automation represents true as VARIANT_TRUE, which is -1, so a C++ bool must not be stored
    // directly.
    if (pbOK != nullptr) *pbOK = ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::Set(BSTR MacString, BSTR IPString, BSTR SubnetString,
                                    BSTR GatewayString, BSTR DNS1String, BSTR DNS2String,
                                    BSTR DNS3String, LONG Port, LONG Protocol, LONG* pOutVal) {
    // An address, mask or gateway that is no dotted IPv4 text would reach the camera as
    // 255.255.255.255 and leave it unreachable: such a set sends nothing.
    for (BSTR text : {IPString, SubnetString, GatewayString}) {
        if (!vantrel::ParseDotted(com::BstrToAnsi(text))) {
            // A refused input looks to the caller like an exchange that did not succeed: 0 in
            // pOutVal together with S_OK. Callers have to look at pOutVal, not at the HRESULT.
            if (pOutVal != nullptr) *pOutVal = 0;
            return S_OK;
        }
    }
    // Owned by this function and declared before the dialog, so it is destroyed after it; the
    // dialog gets only a raw pointer and hands it back as notify->target.
    auto target = std::make_unique<CServerProp>();
    // Takes the LocatorProtocol numbers, 1 for tagged and 2 for short.
    target->protocol = Protocol;
    target->SetMacText(com::BstrToAnsi(MacString));
    target->SetIpText(com::BstrToAnsi(IPString));
    target->SetSubnetText(com::BstrToAnsi(SubnetString));
    target->SetGatewayText(com::BstrToAnsi(GatewayString));
    target->SetDns1Text(com::BstrToAnsi(DNS1String));
    target->SetDns2Text(com::BstrToAnsi(DNS2String));
    target->SetDns3Text(com::BstrToAnsi(DNS3String));
    target->httpPort = Port;

    CExchangeDialog dialog(EXCHANGE_SET, &ForwardExchangeNotify, this, target.get(), 0, nullptr);
    const bool ok = dialog.DoModal() == ui::IDOK;
    if (pOutVal != nullptr) *pOutVal = ok ? 1 : 0;
    return S_OK;
}

// Decides what each dialog event means for a search or a set. Unknown kinds and codes are ignored,
// and the result is 0 in every case, so it tells the dialog nothing about the outcome.
int TesmarSearchDeviceCtrl::OnExchangeNotify(CExchangeDialog* dialog,
                                             const ExchangeNotify* notify) {
    if (dialog == nullptr || notify == nullptr) return 0;
    if (notify->kind == EXCHANGE_SEARCH) {
        switch (notify->code) {
            case EXCHANGE_CODE_START:
                dialog->SendQueries();
                dialog->StartProgressTimer(kProgressPeriodMs);
                break;
            // Running out of time is the regular end of a search: the number of devices that will
            // answer is not known, so no reply can be the last one. A set treats the same event as
            // a failure.
            case EXCHANGE_CODE_TIMEOUT:
                dialog->FinishExchange();
                break;
            case EXCHANGE_CODE_FAILURE:
                dialog->EndCancelled();
                break;
            case EXCHANGE_CODE_DEVICE:
                if (notify->device != nullptr) {
                    // The list owns a record of its own, added empty and then filled by the
                    // one-argument CopyFrom, which includes the MAC. The dialog stays open for
                    // further devices, and repeated answers are sorted out later by
                    // RemoveDuplicateMacs.
                    const int index = deviceList_.AddRecord(std::make_unique<CServerProp>());
                    deviceList_.GetAt(index)->CopyFrom(*notify->device);
                }
                break;
            default:
                break;
        }
    } else if (notify->kind == EXCHANGE_SET) {
        switch (notify->code) {
            case EXCHANGE_CODE_START:
                dialog->StartProgressTimer(kProgressPeriodMs);
                if (notify->target != nullptr) dialog->SendTargetSet(*notify->target);
                break;
            // A set that times out has had no reply matching the target, so it ends the same way
            // as a failed exchange.
            case EXCHANGE_CODE_TIMEOUT:
            case EXCHANGE_CODE_FAILURE:
                dialog->EndCancelled();
                break;
            case EXCHANGE_CODE_DEVICE:
                // Only a reply that repeats the wanted settings ends the exchange. With a target
                // port of 8080, a reply still showing port 80 is passed over and the wait goes on.
                // As the MAC is compared too, an answer from another device does not count.
                if (notify->device != nullptr && notify->target != nullptr &&
                    CServerProp::SameSettings(*notify->device, *notify->target)) {
                    dialog->FinishExchange();
                }
                break;
            default:
                break;
        }
    }
    return 0;
}

// Keeps the first record of each MAC and removes later ones, preserving the order. A device found
// again in a second search therefore keeps its older record, and Reset is needed before a search
// that should show changed settings.
void TesmarSearchDeviceCtrl::RemoveDuplicateMacs() {
    if (deviceList_.GetCount() < 2) return;
    int i = 1;
    // Records before i have distinct MACs at each pass. For A, B, A, C the second A is removed at
    // i = 2, C moves there, and it is compared with A and B before i advances to 3.
    while (i < deviceList_.GetCount()) {
        const CServerProp* record = deviceList_.GetAt(i);
        bool duplicate = false;
        for (int k = 0; k < i; ++k) {
            if (std::memcmp(deviceList_.GetAt(k)->macAddress, record->macAddress, 6) == 0) {
                duplicate = true;
                break;
            }
        }
        if (duplicate)
            deviceList_.RemoveAt(i);  // the next record moves into position i
        else
            ++i;
    }
}

// Indexes run from 0 to GetCount() - 1, and others give nullptr, which the getters turn into an
// empty or zero result. The pointer is borrowed from the list, so it should not be kept across
// Reset or a new search.
const CServerProp* TesmarSearchDeviceCtrl::RecordAt(LONG lId) const {
    if (lId < 0 || lId >= deviceList_.GetCount()) return nullptr;
    return deviceList_.GetAt(lId);
}

HRESULT TesmarSearchDeviceCtrl::GetCounts(LONG* plCounts) {
    if (plCounts != nullptr) *plCounts = deviceList_.GetCount();
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::GetMacString(LONG lId, BSTR* pOut) {
    // Tested before anything is allocated, so no string is created without a receiver. An invalid
    // index gives an empty string and S_OK; by COM convention the caller frees the BSTR.
    if (pOut == nullptr) return S_OK;
    const CServerProp* r = RecordAt(lId);
    *pOut = com::AnsiToNewBstr(r != nullptr ? r->GetMacText() : std::string());
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::AddressText(LONG lId, std::uint32_t CServerProp::*field,
                                            BSTR* pOut) const {
    if (pOut == nullptr) return S_OK;
    const CServerProp* r = RecordAt(lId);
    *pOut = com::AnsiToNewBstr(r != nullptr ? IpToText(r->*field) : std::string());
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::AddressValue(LONG lId, std::uint32_t CServerProp::*field,
                                             LONG* pOut) const {
    if (pOut == nullptr) return S_OK;
    const CServerProp* r = RecordAt(lId);
    *pOut = r != nullptr ? static_cast<LONG>(r->*field) : 0;
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::GetIPString(LONG lId, BSTR* pOut) {
    return AddressText(lId, &CServerProp::ipAddress, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetIPVal(LONG lId, LONG* pOut) {
    return AddressValue(lId, &CServerProp::ipAddress, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetGatewayString(LONG lId, BSTR* pOut) {
    return AddressText(lId, &CServerProp::gateway, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetGatewayVal(LONG lId, LONG* pOut) {
    return AddressValue(lId, &CServerProp::gateway, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetSubnetString(LONG lId, BSTR* pOut) {
    return AddressText(lId, &CServerProp::subnetMask, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetSubnetVal(LONG lId, LONG* pOut) {
    return AddressValue(lId, &CServerProp::subnetMask, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetDNS1(LONG lId, BSTR* pOut) {
    return AddressText(lId, &CServerProp::dns1, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetDNS2(LONG lId, BSTR* pOut) {
    return AddressText(lId, &CServerProp::dns2, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetDNS3(LONG lId, BSTR* pOut) {
    return AddressText(lId, &CServerProp::dns3, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetDNS1Val(LONG lId, LONG* pOut) {
    return AddressValue(lId, &CServerProp::dns1, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetDNS2Val(LONG lId, LONG* pOut) {
    return AddressValue(lId, &CServerProp::dns2, pOut);
}
HRESULT TesmarSearchDeviceCtrl::GetDNS3Val(LONG lId, LONG* pOut) {
    return AddressValue(lId, &CServerProp::dns3, pOut);
}

HRESULT TesmarSearchDeviceCtrl::GetPort(LONG lId, LONG* pOut) {
    // Unlike the addresses, the port is held in host order and is returned as the plain number; 0
    // is also the answer for an invalid index.
    if (pOut == nullptr) return S_OK;
    const CServerProp* r = RecordAt(lId);
    *pOut = r != nullptr ? r->httpPort : 0;
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::GetProtocol(LONG lId, LONG* plOut) {
    if (plOut == nullptr) return S_OK;
    // 0 is not a LocatorProtocol value, so for records filled by the reply parsers it points to an
    // invalid index.
    const CServerProp* r = RecordAt(lId);
    *plOut = r != nullptr ? r->protocol : 0;
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::GetMacByteArray(LONG lId, VARIANT* pOut) {
    if (pOut == nullptr) return S_OK;
    // Starts as zeros, so an invalid index yields six zero bytes rather than an empty VARIANT.
    BYTE mac[6] = {};
    if (const CServerProp* r = RecordAt(lId)) std::memcpy(mac, r->macAddress, sizeof mac);
    CByteArrayVariant wrapper;
    wrapper.Wrap(mac, sizeof mac);
    // Releases what the caller's VARIANT held, so it must have been initialised before the call.
    // The copy is needed because wrapper is a local and ends with this method.
    VariantClear(pOut);
    VariantCopy(pOut, wrapper.GetVariant());
    return S_OK;
}

// Drops all records, after which every index is invalid until the next search adds some. It
// reports 1 unconditionally, also when the list was already empty.
HRESULT TesmarSearchDeviceCtrl::Reset(LONG* plOut) {
    deviceList_.DeleteAll();
    if (plOut != nullptr) *plOut = 1;
    return S_OK;
}

HRESULT TesmarSearchDeviceCtrl::Draw(ui::DrawSurface* surface, const ui::Rect& bounds) {
    return OnDraw(surface, bounds);
}

HRESULT TesmarSearchDeviceCtrl::OnDraw(ui::DrawSurface* surface, const ui::Rect& bounds) {
    if (surface == nullptr) return E_POINTER;
    surface->DrawRectangle(bounds);
    // Aims at the midpoint of the bounds: left 10 and right 210 give x = 110. The sums are ints,
    // so an odd total loses its half.
    surface->DrawTextCentredBaseline((bounds.left + bounds.right) / 2,
                                     (bounds.top + bounds.bottom) / 2, kDrawText);
    return S_OK;
}
