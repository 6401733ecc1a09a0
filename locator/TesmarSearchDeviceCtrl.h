// TesmarSearchDeviceCtrl: the locator's automation control. A search collects the cameras that
// answer either locator protocol into a device list read by index; a set writes new network
// settings into one camera and waits for it to confirm them. Invisible at run time.
#pragma once

#include "locator/DeviceList.h"
#include "locator/ExchangeDialog.h"
#include "locator/guids.h"
#include "platform/com/com.h"

// These are passed to the class below as template arguments, which needs objects with linkage but
// not their definitions, so a declaration is enough here.
extern const com::InterfaceDesc kITesmarSearchDeviceCtrl;
extern const com::InterfaceDesc kITesmarSearchDeviceCtrlEvents;
extern const com::CoClassDesc kTesmarSearchDeviceCtrlClass;
extern const com::TypeLibDesc kTesmarSearchDeviceLib;

// Hosts that bind early call these methods by their place in the vtable. Inserting or reordering
// one shifts each later slot while the IID stays the same, so such hosts would call the wrong
// method.
struct ITesmarSearchDeviceCtrl : IDispatch {
    // A VARIANT_BOOL holds -1 for true, so compare *pbOK with VARIANT_FALSE, not with 1.
    virtual HRESULT Search(VARIANT_BOOL* pbOK) = 0;
    virtual HRESULT GetCounts(LONG* plCounts) = 0;
    // By the COM rule for out parameters, the caller owns a returned BSTR and frees it with
    // SysFreeString.
    virtual HRESULT GetMacString(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetIPString(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetIPVal(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetPort(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetGatewayString(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetGatewayVal(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetSubnetString(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetSubnetVal(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetDNS1(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetDNS2(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetDNS3(LONG lId, BSTR* pOut) = 0;
    virtual HRESULT GetDNS1Val(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetDNS2Val(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetDNS3Val(LONG lId, LONG* pOut) = 0;
    virtual HRESULT GetMacByteArray(LONG lId, VARIANT* pOut) = 0;
    // Seven BSTR arguments stand in a row, so the compiler can't catch two that are swapped. The
    // subnet comes before the gateway here, while the getters above list the gateway first.
    virtual HRESULT Set(BSTR MacString, BSTR IPString, BSTR SubnetString, BSTR GatewayString,
                        BSTR DNS1String, BSTR DNS2String, BSTR DNS3String, LONG Port, LONG Protocol,
                        LONG* pOutVal) = 0;
    virtual HRESULT Reset(LONG* plOut) = 0;
    virtual HRESULT GetProtocol(LONG lId, LONG* plOut) = 0;

  protected:
    // Protected and not virtual, so nobody can delete the control through an interface pointer;
    // its lifetime is ruled by Release.
    ~ITesmarSearchDeviceCtrl() = default;
};

class TesmarSearchDeviceCtrl
    : public com::ObjectRoot,
      public com::DispatchImpl<TesmarSearchDeviceCtrl, ITesmarSearchDeviceCtrl,
                               kITesmarSearchDeviceCtrl>,
      public IViewObject,
      public com::SupportErrorInfoImpl<IID_ITesmarSearchDeviceCtrl>,
      public com::ConnectionPointContainerImpl<TesmarSearchDeviceCtrl>,
      public com::ProvideClassInfo2Impl<kTesmarSearchDeviceCtrlClass> {
  public:
    static constexpr const char* kDrawText = "ATL 3.0 : TesmarSearchDeviceCtrl";
    static constexpr unsigned kProgressPeriodMs = 200;

    // QueryInterface answers from this map, so a new base interface needs an entry here too. The
    // ENTRY2 lines reach a base interface through the derived one named second.
    BEGIN_COM_MAP(TesmarSearchDeviceCtrl)
    COM_INTERFACE_ENTRY(ITesmarSearchDeviceCtrl)
    COM_INTERFACE_ENTRY2(IDispatch, ITesmarSearchDeviceCtrl)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    static std::vector<const IID*> ConnectionPointIids() {
        // Both ids have static storage, so the pointers stay valid after the vector is copied or
        // destroyed.
        return {&IID_IPropertyNotifySink, &DIID__ITesmarSearchDeviceCtrlEvents};
    }
    static const com::DispatchMap<TesmarSearchDeviceCtrl>& GetDispatchMap();

    TesmarSearchDeviceCtrl() = default;
    ~TesmarSearchDeviceCtrl() override;

    HRESULT Search(VARIANT_BOOL* pbOK) override;
    HRESULT GetCounts(LONG* plCounts) override;
    HRESULT GetMacString(LONG lId, BSTR* pOut) override;
    HRESULT GetIPString(LONG lId, BSTR* pOut) override;
    HRESULT GetIPVal(LONG lId, LONG* pOut) override;
    HRESULT GetPort(LONG lId, LONG* pOut) override;
    HRESULT GetGatewayString(LONG lId, BSTR* pOut) override;
    HRESULT GetGatewayVal(LONG lId, LONG* pOut) override;
    HRESULT GetSubnetString(LONG lId, BSTR* pOut) override;
    HRESULT GetSubnetVal(LONG lId, LONG* pOut) override;
    HRESULT GetDNS1(LONG lId, BSTR* pOut) override;
    HRESULT GetDNS2(LONG lId, BSTR* pOut) override;
    HRESULT GetDNS3(LONG lId, BSTR* pOut) override;
    HRESULT GetDNS1Val(LONG lId, LONG* pOut) override;
    HRESULT GetDNS2Val(LONG lId, LONG* pOut) override;
    HRESULT GetDNS3Val(LONG lId, LONG* pOut) override;
    HRESULT GetMacByteArray(LONG lId, VARIANT* pOut) override;
    HRESULT Set(BSTR MacString, BSTR IPString, BSTR SubnetString, BSTR GatewayString,
                BSTR DNS1String, BSTR DNS2String, BSTR DNS3String, LONG Port, LONG Protocol,
                LONG* pOutVal) override;
    HRESULT Reset(LONG* plOut) override;
    HRESULT GetProtocol(LONG lId, LONG* plOut) override;

    // IViewObject: the design-time picture.
    HRESULT Draw(ui::DrawSurface* surface, const ui::Rect& bounds) override;
    HRESULT OnDraw(ui::DrawSurface* surface, const ui::Rect& bounds);

    // The exchange's reports, reached through ForwardExchangeNotify.
    int OnExchangeNotify(CExchangeDialog* dialog, const ExchangeNotify* notify);

    // Keeps the first record of each MAC, in order; the later ones are destroyed.
    void RemoveDuplicateMacs();

    // Returns the control's own list, not a copy. Adding or removing records through it can change
    // which camera an lId names.
    CDeviceList& DeviceList() { return deviceList_; }

  private:
    // The record at lId, or null when lId is out of range.
    const CServerProp* RecordAt(LONG lId) const;
    // The member pointer selects which 32-bit field of the record is read, so one helper can serve
    // several address getters.
    HRESULT AddressText(LONG lId, std::uint32_t CServerProp::*field, BSTR* pOut) const;
    // LONG is signed, so a field with its top bit set comes out negative: a plain cast of
    // 0xC0A80001 gives -1062731775.
    HRESULT AddressValue(LONG lId, std::uint32_t CServerProp::*field, LONG* pOut) const;

    // Held by value, so the records live no longer than the control. A pointer from RecordAt is
    // borrowed from here and must not be kept across RemoveDuplicateMacs, which destroys records.
    CDeviceList deviceList_;
};

// ExchangeCallback whose context is the control.
int ForwardExchangeNotify(void* context, CExchangeDialog* dialog, ExchangeNotify* notify);
