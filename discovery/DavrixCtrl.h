// The discovery control: modal and background device searches on the discovery engine, and the
// devices found, served by index.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "discovery/Search/Search.h"
#include "discovery/SearchMode.h"
#include "discovery/SearchObject.h"
#include "discovery/guids.h"
#include "netlib/thread.h"
#include "platform/com/com.h"
#include "platform/ui/hidden_window.h"

// Defined elsewhere, since the class below uses the descriptors as template arguments and needs no
// more than their declarations. Their contents must describe the same interface and class as the
// C++ declarations here.
extern const com::InterfaceDesc kIDavrixCtrl;
extern const com::InterfaceDesc kIDavrixCtrlEvents;
extern const com::CoClassDesc kDavrixCtrlClass;
extern const com::TypeLibDesc kDavrixLib;

// By the rules of COM the order of these methods is the vtable layout that compiled callers rely
// on. Adding a method in the middle, reordering or changing a signature moves or breaks slots for
// those callers. BSTR results pass to the caller, who frees them.
struct IDavrixCtrl : IDispatch {
    virtual HRESULT StartSearch(LONG lBrand, LONG* plOut) = 0;
    virtual HRESULT GetIPAdd(LONG DeviceID, BSTR* pOut) = 0;
    virtual HRESULT SearchDestroy(LONG* plOut) = 0;
    virtual HRESULT GetNetMask(LONG DeviceID, BSTR* plOut) = 0;
    virtual HRESULT GetManufactory(LONG DeviceID, BSTR* plOut) = 0;
    virtual HRESULT GetModel(LONG DeviceID, BSTR* plOut) = 0;
    virtual HRESULT GetHttpPort(LONG DeviceID, LONG* plOut) = 0;
    virtual HRESULT GetDeviceType(LONG DeviceID, LONG* plOut) = 0;
    virtual HRESULT GetManufactoryEx(LONG DeviceID, BSTR* Out) = 0;
    virtual HRESULT GetModelEx(LONG DeviceID, BSTR* Out) = 0;
    virtual HRESULT GetHttpPortEx(LONG DeviceID, LONG* Out) = 0;
    virtual HRESULT GetDeviceTypeEx(LONG DeviceID, LONG* Out) = 0;
    virtual HRESULT GetMAC(LONG DeviceID, BSTR* plOut) = 0;
    virtual HRESULT get_SearchDeviceMode(LONG* pVal) = 0;
    virtual HRESULT put_SearchDeviceMode(LONG newVal) = 0;
    virtual HRESULT StartSearchService(LONG* pVal) = 0;
    virtual HRESULT GetDeviceName(LONG DeviceID, BSTR* plOut) = 0;

  protected:
    // Protected and non-virtual, so code holding an interface pointer cannot delete through it;
    // lifetime goes through reference counting.
    ~IDavrixCtrl() = default;
};

// Records of the last background search, library-wide. The worker thread fills the table and
// the count under serviceTableLock; readers take a copy of an entry under the same lock.
inline constexpr int kServiceDeviceCapacity = 256;
extern DeviceRecord serviceDeviceTable[kServiceDeviceCapacity];
// Being atomic, the count can be read without the lock, but a count read that way may not match
// the table at that moment. Hold serviceTableLock when both have to agree.
extern std::atomic<std::uint32_t> serviceDeviceCount;
extern std::mutex serviceTableLock;
// A copy of entry `index`; false outside 0 to 255.
bool ReadServiceDevice(int index, DeviceRecord* out);

class DavrixCtrl : public com::ObjectRoot,
                   public com::DispatchImpl<DavrixCtrl, IDavrixCtrl, kIDavrixCtrl>,
                   public IViewObject,
                   public com::SupportErrorInfoImpl<IID_IDavrixCtrl>,
                   public com::ConnectionPointContainerImpl<DavrixCtrl>,
                   public com::ProvideClassInfo2Impl<kDavrixCtrlClass>,
                   public com::ObjectSafetyImpl<INTERFACESAFE_FOR_UNTRUSTED_CALLER |
                                                INTERFACESAFE_FOR_UNTRUSTED_DATA> {
  public:
    static constexpr int kServiceTimerId = 1;
    // Nine ticks of 1000 ms come to about 9 seconds, 3 more than the 6 of kServiceSearchSeconds.
    // Change the three values together, or that margin goes.
    static constexpr unsigned kServiceTimerPeriodMs = 1000;
    static constexpr int kServiceLastTick = 9;
    static constexpr int kServiceSearchSeconds = 6;
    static constexpr LONG kServiceBusy = 100;

    // QueryInterface answers from this map, so a new interface base also needs an entry here. The
    // two ENTRY2 lines name the base that serves an interface reached by inheritance: IDispatch
    // through IDavrixCtrl, IProvideClassInfo through IProvideClassInfo2.
    BEGIN_COM_MAP(DavrixCtrl)
    COM_INTERFACE_ENTRY(IDavrixCtrl)
    COM_INTERFACE_ENTRY2(IDispatch, IDavrixCtrl)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IObjectSafety)
    END_COM_MAP()

    static std::vector<const IID*> ConnectionPointIids() {
        // Two kinds of sink can be connected: one for property changes and one for the control's
        // own events.
        return {&IID_IPropertyNotifySink, &DIID__IDavrixCtrlEvents};
    }
    static const com::DispatchMap<DavrixCtrl>& GetDispatchMap();

    DavrixCtrl();
    ~DavrixCtrl() override;

    HRESULT StartSearch(LONG lBrand, LONG* plOut) override;
    HRESULT GetIPAdd(LONG DeviceID, BSTR* pOut) override;
    HRESULT SearchDestroy(LONG* plOut) override;
    HRESULT GetNetMask(LONG DeviceID, BSTR* plOut) override;
    HRESULT GetManufactory(LONG DeviceID, BSTR* plOut) override;
    HRESULT GetModel(LONG DeviceID, BSTR* plOut) override;
    HRESULT GetHttpPort(LONG DeviceID, LONG* plOut) override;
    HRESULT GetDeviceType(LONG DeviceID, LONG* plOut) override;
    HRESULT GetManufactoryEx(LONG DeviceID, BSTR* Out) override;
    HRESULT GetModelEx(LONG DeviceID, BSTR* Out) override;
    HRESULT GetHttpPortEx(LONG DeviceID, LONG* Out) override;
    HRESULT GetDeviceTypeEx(LONG DeviceID, LONG* Out) override;
    HRESULT GetMAC(LONG DeviceID, BSTR* plOut) override;
    HRESULT get_SearchDeviceMode(LONG* pVal) override;
    HRESULT put_SearchDeviceMode(LONG newVal) override;
    HRESULT StartSearchService(LONG* pVal) override;
    HRESULT GetDeviceName(LONG DeviceID, BSTR* plOut) override;

    // IViewObject: the design-time picture.
    HRESULT Draw(ui::DrawSurface* surface, const ui::Rect& bounds) override;
    HRESULT OnDraw(ui::DrawSurface* surface, const ui::Rect& bounds);

    // The completion of a background search, on the engine's worker thread.
    static int OnServiceSearchDone(SearchKey* key, std::uint16_t deviceCount,
                                   std::uint16_t failureCount, std::int16_t errorFlag);

    // Static, as the conversion needs nothing from the control. The BSTR is a separate allocation
    // that has to be freed as one.
    static BSTR AnsiToBstr(const char* text);

    // Test support.
    ui::HiddenWindow& Window() { return window_; }
    int ServiceTicks() const { return serviceTicks; }
    bool EngineHeld() const { return engineHeld; }
    ResultSource Source() const { return resultSource; }

  private:
    void OnTimer(int id);
    void ReleaseSearches();
    // Takes an engine reference again after SearchDestroy.
    void HoldEngine();
    void Fire_ReceiveDevice(LONG count);
    // The bool result tells whether the record was delivered, so check it before reading `out`.
    bool ModalRecord(LONG index, DeviceRecord* out) const;
    // The record the mode-following getters read, by resultSource.
    bool SourceRecord(LONG index, DeviceRecord* out) const;

    // Starts at the modal source, so before a background search the mode-following getters look at
    // the modal results.
    ResultSource resultSource = RESULT_SOURCE_MODAL;
    bool engineHeld = false;
    // Null until a background search has been started.
    SearchKey* serviceSearch = nullptr;
    int serviceTicks = 0;
    // Kept as a member so that the descriptor's storage lasts as long as the control, not just for
    // the call that uses it.
    netlib::ThreadDesc threadDesc{};
    int threadRegisterStatus = 0;
    netlib::Thread* hostThread = nullptr;
    CSearchObject searchObject;
    // The value behind the SearchDeviceMode property; camera mode applies until a caller sets
    // another.
    std::int32_t searchDeviceMode = SEARCH_MODE_CAMERA;
    // Declared last, so it is constructed last and destroyed first: the window is gone before
    // searchObject and the fields above are torn down. Keep it at the end.
    ui::HiddenWindow window_;
};
