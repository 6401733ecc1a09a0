// A small control that exercises the automation layer through the real loader.
#pragma once

#include <memory>

#include "platform/com/com.h"

class QTimer;

// Built twice: the second library has its own ids and ProgIDs, so that two libraries can be
// registered at the same time.
#ifdef VANTREL_COMTEST_SECOND
#define COMTEST_GUID(n) "{6F1C2A1" #n "-3B4D-4E5F-8A9B-0C1D2E3F4A5C}"
#define COMTEST_PROGID "VantrelTest.SecondCtrl"
#else
// The digit n ends the first group, so argument 0 gives a text starting with 6F1C2A10. The result
// must stay a plain string literal, because module.cpp joins it into its registry script.
#define COMTEST_GUID(n) "{6F1C2A1" #n "-3B4D-4E5F-8A9B-0C1D2E3F4A5B}"
#define COMTEST_PROGID "VantrelTest.TestCtrl"
#endif

inline constexpr CLSID CLSID_TestCtrl = com::Guid(COMTEST_GUID(0));
inline constexpr IID IID_ITestCtrl = com::Guid(COMTEST_GUID(1));
inline constexpr IID DIID__ITestCtrlEvents = com::Guid(COMTEST_GUID(2));
inline constexpr GUID LIBID_TESTCTRLLib = com::Guid(COMTEST_GUID(3));

// Without extern, a const at namespace scope would be private to each source file; the class below
// also takes two of these as template arguments.
extern const com::InterfaceDesc kITestCtrl;
extern const com::InterfaceDesc kITestCtrlEvents;
extern const com::CoClassDesc kTestCtrlClass;
extern const com::TypeLibDesc kTestCtrlLib;

// For a dual interface the order of these functions is the vtable layout that direct callers bind
// to, so inserting or reordering one breaks callers that are not rebuilt.
struct ITestCtrl : IDispatch {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    virtual HRESULT Echo(BSTR text, BSTR* out) = 0;
    virtual HRESULT IsPositive(LONG value, VARIANT_BOOL* out) = 0;
    virtual HRESULT GetBytes(LONG count, VARIANT* out) = 0;
    virtual HRESULT Finish(LONG* out) = 0;
    virtual HRESULT get_Mode(LONG* value) = 0;
    virtual HRESULT put_Mode(LONG value) = 0;
    virtual HRESULT StartEvents(LONG count, LONG* out) = 0;
    virtual HRESULT Fail(LONG* out) = 0;
    virtual HRESULT Scale(LONG value, VARIANT_BOOL negate, LONG* out) = 0;
    virtual HRESULT FireNow(LONG index) = 0;

  protected:
    // Protected and not virtual, so nobody can delete the object through an interface pointer;
    // clients give it up with Release.
    ~ITestCtrl() = default;
};

class CTestCtrl : public com::ObjectRoot,
                  public com::DispatchImpl<CTestCtrl, ITestCtrl, kITestCtrl>,
                  public com::ConnectionPointContainerImpl<CTestCtrl>,
                  public com::SupportErrorInfoImpl<IID_ITestCtrl>,
                  public com::ProvideClassInfo2Impl<kTestCtrlClass>,
                  public com::ObjectSafetyImpl<INTERFACESAFE_FOR_UNTRUSTED_CALLER |
                                               INTERFACESAFE_FOR_UNTRUSTED_DATA>,
                  public IViewObject {
  public:
    // The entries with two names answer a base interface through the derived one the class
    // implements, such as IDispatch through ITestCtrl.
    BEGIN_COM_MAP(CTestCtrl)
    COM_INTERFACE_ENTRY(ITestCtrl)
    COM_INTERFACE_ENTRY2(IDispatch, ITestCtrl)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IObjectSafety)
    END_COM_MAP()

    static std::vector<const IID*> ConnectionPointIids() {
        // Fire_Tick raises its event on the second of these ids.
        return {&IID_IPropertyNotifySink, &DIID__ITestCtrlEvents};
    }
    static const com::DispatchMap<CTestCtrl>& GetDispatchMap();

    CTestCtrl();
    ~CTestCtrl() override;

    HRESULT Add(LONG a, LONG b, LONG* sum) override;
    HRESULT Echo(BSTR text, BSTR* out) override;
    HRESULT IsPositive(LONG value, VARIANT_BOOL* out) override;
    HRESULT GetBytes(LONG count, VARIANT* out) override;
    HRESULT Finish(LONG* out) override;
    HRESULT get_Mode(LONG* value) override;
    HRESULT put_Mode(LONG value) override;
    HRESULT StartEvents(LONG count, LONG* out) override;
    HRESULT Fail(LONG* out) override;
    HRESULT Scale(LONG value, VARIANT_BOOL negate, LONG* out) override;
    HRESULT FireNow(LONG index) override;
    HRESULT Draw(ui::DrawSurface* surface, const ui::Rect& bounds) override;

  private:
    void Fire_Tick(LONG index, const std::string& text);

    LONG mode_ = 0;
    // Holds the count as StartEvents received it, so it can be negative; the timer callback treats
    // zero and below as finished.
    LONG ticksLeft_ = 0;
    // Number of the last tick in the current run, sent as the event's index.
    LONG ticksFired_ = 0;
    // Null until the first StartEvents, then reused for later runs. The callback captures this, so
    // the timer must not outlive the object.
    std::unique_ptr<QTimer> timer_;
};
