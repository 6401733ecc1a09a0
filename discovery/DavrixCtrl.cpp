/*
 * Implements a COM control that searches the network for devices in two ways and hands out the
 * results by index. StartSearch runs a modal dialog and its records are read through the dialog's
 * search key. StartSearchService returns at once; its completion callback copies the records into
 * a table shared by the whole process, and a window timer separately raises the ReceiveDevice
 * event. The address getters follow the kind of search asked for last, while the other getters are
 * tied to one source each. Both searches need the engine, which engineHeld keeps started once per
 * control.
 */
#include "discovery/DavrixCtrl.h"

#include "common/text.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "discovery/SearchProgressDialog.h"

using com::MemberKind;

// The numbers are the dispatch ids and must agree with GetDispatchMap. Id 14 stands twice, once
// for reading and once for writing the property. Parameters marked true are the ones the methods
// write through.
const com::InterfaceDesc kIDavrixCtrl{
    IID_IDavrixCtrl,
    "IDavrixCtrl",
    "IDavrixCtrl Interface",
    com::InterfaceKind::Dual,
    {
        {1,
         "StartSearch",
         MemberKind::Method,
         "method StartSearch",
         {{"lBrand", VT_I4}, {"plOut", VT_I4, true}}},
        {2,
         "GetIPAdd",
         MemberKind::Method,
         "method GetIPAdd",
         {{"DeviceID", VT_INT}, {"pOut", VT_BSTR, true}}},
        {3, "SearchDestroy", MemberKind::Method, "method SearchDestroy", {{"plOut", VT_I4, true}}},
        {4,
         "GetNetMask",
         MemberKind::Method,
         "method GetNetMask",
         {{"DeviceID", VT_INT}, {"plOut", VT_BSTR, true}}},
        {5,
         "GetManufactory",
         MemberKind::Method,
         "method GetManufactory",
         {{"DeviceID", VT_INT}, {"plOut", VT_BSTR, true}}},
        {6,
         "GetModel",
         MemberKind::Method,
         "method GetModel",
         {{"DeviceID", VT_INT}, {"plOut", VT_BSTR, true}}},
        {7,
         "GetHttpPort",
         MemberKind::Method,
         "method GetHttpPort",
         {{"DeviceID", VT_INT}, {"plOut", VT_I4, true}}},
        {8,
         "GetDeviceType",
         MemberKind::Method,
         "method GetDeviceType",
         {{"DeviceID", VT_INT}, {"plOut", VT_I4, true}}},
        {9,
         "GetManufactoryEx",
         MemberKind::Method,
         "method GetManufactoryEx",
         {{"DeviceID", VT_INT}, {"Out", VT_BSTR, true}}},
        {10,
         "GetModelEx",
         MemberKind::Method,
         "method GetModelEx",
         {{"DeviceID", VT_INT}, {"Out", VT_BSTR, true}}},
        {11,
         "GetHttpPortEx",
         MemberKind::Method,
         "method GetHttpPortEx",
         {{"DeviceID", VT_INT}, {"Out", VT_I4, true}}},
        {12,
         "GetDeviceTypeEx",
         MemberKind::Method,
         "method GetDeviceTypeEx",
         {{"DeviceID", VT_INT}, {"Out", VT_I4, true}}},
        {13,
         "GetMAC",
         MemberKind::Method,
         "method GetMAC",
         {{"DeviceID", VT_INT}, {"plOut", VT_BSTR, true}}},
        {14,
         "SearchDeviceMode",
         MemberKind::PropertyGet,
         "property SearchDeviceMode",
         {{"pVal", VT_I4, true}}},
        {14,
         "SearchDeviceMode",
         MemberKind::PropertyPut,
         "property SearchDeviceMode",
         {{"newVal", VT_I4}}},
        {15,
         "StartSearchService",
         MemberKind::Method,
         "method StartSearchService",
         {{"pVal", VT_I4, true}}},
        {16,
         "GetDeviceName",
         MemberKind::Method,
         "method GetDeviceName",
         {{"DeviceID", VT_INT}, {"plOut", VT_BSTR, true}}},
    }};

// The id 1 here is the one Fire_ReceiveDevice passes to Fire.
const com::InterfaceDesc kIDavrixCtrlEvents{
    DIID__IDavrixCtrlEvents,
    "_IDavrixCtrlEvents",
    "_IDavrixCtrlEvents Interface",
    com::InterfaceKind::DispInterface,
    {{1, "ReceiveDevice", MemberKind::Method, "method ReceiveDevice", {{"DeviceCount", VT_I4}}}}};

const com::CoClassDesc kDavrixCtrlClass{CLSID_DavrixCtrl, "DavrixCtrl", "DavrixCtrl Class",
                                        &kIDavrixCtrl, &kIDavrixCtrlEvents};

// The descriptions refer to each other by address, so they all need to live as long as the module;
// Davrix.cpp passes this one to the module's entry points.
const com::TypeLibDesc kDavrixLib{LIBID_DAVRIXLib,
                                  "DAVRIXLib",
                                  1,
                                  0,
                                  "Davrix 1.0 Type Library",
                                  {&kIDavrixCtrl, &kIDavrixCtrlEvents},
                                  {&kDavrixCtrlClass}};

// The table belongs to the process, not to a control: the completion callback gets no control
// pointer, so service searches of several controls write to the same slots.
DeviceRecord serviceDeviceTable[kServiceDeviceCapacity];
// Atomic, so that OnTimer can read it without taking serviceTableLock.
std::atomic<std::uint32_t> serviceDeviceCount{0};
// Guards the records of serviceDeviceTable, which the completion writes and the getters read.
std::mutex serviceTableLock;

namespace {

constexpr char kDesignText[] = "ATL 3.0 : DavrixCtrl";

// A text field of a record; it ends at its first NUL or at the end of the field.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// A null out is skipped, so a caller may leave out the result; the other Put helpers do the same.
template <std::size_t N>
void PutText(BSTR* out, const char (&field)[N]) {
    if (out != nullptr) *out = com::AnsiToNewBstr(FieldText(field));
}

void PutEmpty(BSTR* out) {
    if (out != nullptr) *out = com::AnsiToNewBstr("");
}

void PutNumber(LONG* out, LONG value) {
    if (out != nullptr) *out = value;
}

std::string MacText(const std::uint8_t (&mac)[6]) {
    return vantrel::FormatMacText(mac);
}

}  // namespace

// The bound is the table's capacity, not serviceDeviceCount: true means that the slot exists, not
// that the latest search filled it. The record is copied under the lock, so a completion cannot
// change it halfway.
bool ReadServiceDevice(int index, DeviceRecord* out) {
    if (index < 0 || index >= kServiceDeviceCapacity) return false;
    std::lock_guard guard(serviceTableLock);
    *out = serviceDeviceTable[index];
    return true;
}

// Built once, at the first call, and shared by all controls. The two entries for id 14 are told
// apart by their member kind.
const com::DispatchMap<DavrixCtrl>& DavrixCtrl::GetDispatchMap() {
    static const com::DispatchMap<DavrixCtrl> map{
        {1, &DavrixCtrl::StartSearch},
        {2, &DavrixCtrl::GetIPAdd},
        {3, &DavrixCtrl::SearchDestroy},
        {4, &DavrixCtrl::GetNetMask},
        {5, &DavrixCtrl::GetManufactory},
        {6, &DavrixCtrl::GetModel},
        {7, &DavrixCtrl::GetHttpPort},
        {8, &DavrixCtrl::GetDeviceType},
        {9, &DavrixCtrl::GetManufactoryEx},
        {10, &DavrixCtrl::GetModelEx},
        {11, &DavrixCtrl::GetHttpPortEx},
        {12, &DavrixCtrl::GetDeviceTypeEx},
        {13, &DavrixCtrl::GetMAC},
        {14, &DavrixCtrl::get_SearchDeviceMode, MemberKind::PropertyGet},
        {14, &DavrixCtrl::put_SearchDeviceMode, MemberKind::PropertyPut},
        {15, &DavrixCtrl::StartSearchService},
        {16, &DavrixCtrl::GetDeviceName},
    };
    return map;
}

DavrixCtrl::DavrixCtrl() : window_([this](int id) { OnTimer(id); }) {
    // The control always has its window (window_), which its timer needs.
    engineHeld = false;
    serviceSearch = nullptr;
    // The control takes one hold on the engine here; engineHeld records it, so that
    // ReleaseSearches gives it back once.
    SearchEngineStart();
    std::memset(&threadDesc, 0, sizeof threadDesc);
    // Only a thread that is not yet registered gets registered. The descriptor is a member because
    // the registration goes on using it after the constructor returns.
    if (!netlib::IsThreadRegistered()) {
        threadRegisterStatus = netlib::ThreadRegister(nullptr, &threadDesc, &hostThread);
    }
    engineHeld = true;
}

// The timer goes first, so no tick is left to raise an event from a control being torn down. The
// registration is undone only when this runs on the thread that made it, as unregistering acts on
// the calling thread.
DavrixCtrl::~DavrixCtrl() {
    window_.KillTimer(kServiceTimerId);
    ReleaseSearches();
    // The registration's descriptor lives in this object: it ends with it.
    if (hostThread != nullptr && netlib::ThreadThis() == hostThread) netlib::ThreadUnregister();
}

// Searches are released before the engine is stopped. The engineHeld test makes a second call do
// nothing, which matters when the destructor runs after SearchDestroy.
void DavrixCtrl::ReleaseSearches() {
    if (!engineHeld) return;
    if (searchDialog.searchKey != nullptr) SearchRelease(searchDialog.searchKey);
    if (serviceSearch != nullptr) SearchRelease(serviceSearch);
    SearchEngineStop();
    engineHeld = false;
}

// Lets a control search again after SearchDestroy has stopped its engine; while the hold is still
// there, nothing happens.
void DavrixCtrl::HoldEngine() {
    if (engineHeld) return;
    SearchEngineStart();
    engineHeld = true;
}

// Null is turned into an empty text, since a string_view cannot be built from a null pointer.
BSTR DavrixCtrl::AnsiToBstr(const char* text) {
    return com::AnsiToNewBstr(text != nullptr ? std::string_view(text) : std::string_view());
}

// Succeeds only for an index from 0 to modalDeviceCount - 1 and once the dialog has a search key;
// with a count of 3, index 3 is refused without asking the engine.
bool DavrixCtrl::ModalRecord(LONG index, DeviceRecord* out) const {
    if (index < 0 || index >= modalDeviceCount.load()) return false;
    if (searchDialog.searchKey == nullptr) return false;
    return SearchGetDevice(searchDialog.searchKey, index, out) == 0;
}

// Used by the IP address, mask and MAC getters, whose answer for the same index therefore changes
// with the kind of search asked for last.
bool DavrixCtrl::SourceRecord(LONG index, DeviceRecord* out) const {
    return resultSource == RESULT_SOURCE_SERVICE ? ReadServiceDevice(index, out)
                                                 : ModalRecord(index, out);
}

// The brand is ignored; searchDeviceMode alone selects what is searched, and it must reach the
// dialog before DoModal, which returns only when the dialog closes. The count is read after that.
HRESULT DavrixCtrl::StartSearch(LONG /*lBrand*/, LONG* plOut) {
    HoldEngine();
    searchDialog.SetDeviceMode(searchDeviceMode);
    resultSource = RESULT_SOURCE_MODAL;
    searchDialog.DoModal();
    PutNumber(plOut, modalDeviceCount.load());
    return S_OK;
}

// S_FALSE is a success code, so a caller testing with SUCCEEDED sees no error. The 1 is written
// even when there was nothing to release.
HRESULT DavrixCtrl::SearchDestroy(LONG* plOut) {
    ReleaseSearches();
    PutNumber(plOut, 1);
    return S_FALSE;
}

HRESULT DavrixCtrl::StartSearchService(LONG* pVal) {
    HoldEngine();
    // Set before the search is attempted, so the address getters read the service table even when
    // the start is refused.
    resultSource = RESULT_SOURCE_SERVICE;
    const DeviceTypeMask mask = SearchModeMask(searchDeviceMode);
    if (SearchStart(&serviceSearch, kServiceSearchSeconds, &DavrixCtrl::OnServiceSearchDone,
                    mask) != 0) {
        // A refusal is told through pVal, with S_OK as the result. The timer and serviceTicks are
        // left alone, so a countdown already running goes on.
        PutNumber(pVal, kServiceBusy);
        return S_OK;
    }
    window_.SetTimer(kServiceTimerId, kServiceTimerPeriodMs);
    // The countdown to the event starts afresh with each search that was accepted.
    serviceTicks = 0;
    PutNumber(pVal, 1);
    return S_OK;
}

// Copies the results out of the search, because the getters read the table and not the key. An
// error flag makes the count 0 and leaves the slots as they were.
int DavrixCtrl::OnServiceSearchDone(SearchKey* key, std::uint16_t deviceCount,
                                    std::uint16_t /*failureCount*/, std::int16_t errorFlag) {
    const std::uint32_t count = errorFlag != 0 ? 0 : deviceCount;
    {
        // Held over the count and all the copies, so a getter on another thread waits until the
        // new records are in place.
        std::lock_guard guard(serviceTableLock);
        serviceDeviceCount.store(count);
        // Only the copying is limited to the table's size; the count above is stored as the engine
        // reported it.
        const std::uint32_t n = count < static_cast<std::uint32_t>(kServiceDeviceCapacity)
                                    ? count
                                    : kServiceDeviceCapacity;
        for (std::uint32_t i = 0; i < n; ++i) {
            DeviceRecord record{};
            if (SearchGetDevice(key, static_cast<int>(i), &record) == 0)
                serviceDeviceTable[i] = record;
        }
    }
    // Comes last, since the loop above reads the records through the key.
    return SearchRelease(key);
}

// The event depends on ticks alone and carries the count stored at that moment. If
// kServiceLastTick were 3, the first three ticks would only count and the fourth would raise the
// event.
void DavrixCtrl::OnTimer(int id) {
    if (id != kServiceTimerId) return;
    if (serviceTicks < kServiceLastTick) {
        ++serviceTicks;
        return;
    }
    // The timer stops before the event, so nothing here runs after a sink's call.
    window_.KillTimer(kServiceTimerId);
    Fire_ReceiveDevice(static_cast<LONG>(serviceDeviceCount.load()));
}

void DavrixCtrl::Fire_ReceiveDevice(LONG count) {
    Fire(DIID__IDavrixCtrlEvents, 1, {com::VariantI4(count)});
}

// An index without a record gives an empty text and still S_OK, so the caller has to test the
// text; the other text getters do the same.
HRESULT DavrixCtrl::GetIPAdd(LONG DeviceID, BSTR* pOut) {
    DeviceRecord r{};
    if (SourceRecord(DeviceID, &r)) {
        PutText(pOut, r.ipAddress);
    } else {
        PutEmpty(pOut);
    }
    return S_OK;
}

HRESULT DavrixCtrl::GetNetMask(LONG DeviceID, BSTR* plOut) {
    DeviceRecord r{};
    if (SourceRecord(DeviceID, &r)) {
        PutText(plOut, r.subnetMask);
    } else {
        PutEmpty(plOut);
    }
    return S_OK;
}

HRESULT DavrixCtrl::GetMAC(LONG DeviceID, BSTR* plOut) {
    DeviceRecord r{};
    if (SourceRecord(DeviceID, &r)) {
        // The record holds six raw bytes, so a MAC of zeros comes out as "00-00-00-00-00-00",
        // which differs from the empty text for a missing record.
        if (plOut != nullptr) *plOut = com::AnsiToNewBstr(MacText(r.macAddress));
    } else {
        PutEmpty(plOut);
    }
    return S_OK;
}

// Reads the service table whichever search ran last, as do GetModel, GetHttpPort and
// GetDeviceType; the Ex methods read the dialog's search instead.
HRESULT DavrixCtrl::GetManufactory(LONG DeviceID, BSTR* plOut) {
    DeviceRecord r{};
    if (ReadServiceDevice(DeviceID, &r)) {
        PutText(plOut, r.manufacturer);
    } else {
        PutEmpty(plOut);
    }
    return S_OK;
}

HRESULT DavrixCtrl::GetModel(LONG DeviceID, BSTR* plOut) {
    DeviceRecord r{};
    if (ReadServiceDevice(DeviceID, &r)) {
        PutText(plOut, r.model);
    } else {
        PutEmpty(plOut);
    }
    return S_OK;
}

// 0 stands for a missing record, so it cannot be told from a record whose port is 0.
HRESULT DavrixCtrl::GetHttpPort(LONG DeviceID, LONG* plOut) {
    DeviceRecord r{};
    PutNumber(plOut, ReadServiceDevice(DeviceID, &r) ? r.httpPort : 0);
    return S_OK;
}

HRESULT DavrixCtrl::GetDeviceType(LONG DeviceID, LONG* plOut) {
    DeviceRecord r{};
    PutNumber(plOut, ReadServiceDevice(DeviceID, &r) ? static_cast<LONG>(r.deviceType) : 0);
    return S_OK;
}

// Needs a dialog search first: until the dialog has a key, every index gives an empty text.
HRESULT DavrixCtrl::GetManufactoryEx(LONG DeviceID, BSTR* Out) {
    DeviceRecord r{};
    if (ModalRecord(DeviceID, &r)) {
        PutText(Out, r.manufacturer);
    } else {
        PutEmpty(Out);
    }
    return S_OK;
}

HRESULT DavrixCtrl::GetModelEx(LONG DeviceID, BSTR* Out) {
    DeviceRecord r{};
    if (ModalRecord(DeviceID, &r)) {
        PutText(Out, r.model);
    } else {
        PutEmpty(Out);
    }
    return S_OK;
}

HRESULT DavrixCtrl::GetHttpPortEx(LONG DeviceID, LONG* Out) {
    DeviceRecord r{};
    PutNumber(Out, ModalRecord(DeviceID, &r) ? r.httpPort : 0);
    return S_OK;
}

HRESULT DavrixCtrl::GetDeviceTypeEx(LONG DeviceID, LONG* Out) {
    DeviceRecord r{};
    PutNumber(Out, ModalRecord(DeviceID, &r) ? static_cast<LONG>(r.deviceType) : 0);
    return S_OK;
}

// Reads the dialog's search although its name has no Ex; a service search alone gives it nothing
// to return.
HRESULT DavrixCtrl::GetDeviceName(LONG DeviceID, BSTR* plOut) {
    DeviceRecord r{};
    if (ModalRecord(DeviceID, &r)) {
        PutText(plOut, r.deviceName);
    } else {
        PutEmpty(plOut);
    }
    return S_OK;
}

HRESULT DavrixCtrl::get_SearchDeviceMode(LONG* pVal) {
    PutNumber(pVal, searchDeviceMode);
    return S_OK;
}

// The value is stored as given and takes effect at the next StartSearch or StartSearchService; a
// search already running keeps its mode.
HRESULT DavrixCtrl::put_SearchDeviceMode(LONG newVal) {
    searchDeviceMode = newVal;
    return S_OK;
}

HRESULT DavrixCtrl::Draw(ui::DrawSurface* surface, const ui::Rect& bounds) {
    return OnDraw(surface, bounds);
}

// The text is placed at the middle of the bounds: left 10 and right 110 give x = 60. The vertical
// middle is the baseline, so the letters stand mostly above it.
HRESULT DavrixCtrl::OnDraw(ui::DrawSurface* surface, const ui::Rect& bounds) {
    if (surface == nullptr) return E_POINTER;
    surface->DrawRectangle(bounds);
    surface->DrawTextCentredBaseline((bounds.left + bounds.right) / 2,
                                     (bounds.top + bounds.bottom) / 2, kDesignText);
    return S_OK;
}
