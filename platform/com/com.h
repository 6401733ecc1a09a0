// The automation layer in one include.
//
// A control class, its type library and its library entry points look like this:
//
//   // ---- the description (one per library), e.g. in MyCtrl.cpp ----
//   constexpr IID IID_IMyCtrl = com::Guid("{...}");
//   constexpr IID DIID__IMyCtrlEvents = com::Guid("{...}");
//   constexpr CLSID CLSID_MyCtrl = com::Guid("{...}");
//   extern const com::InterfaceDesc kIMyCtrl;  // declared before the class uses it
//   const com::InterfaceDesc kIMyCtrl{IID_IMyCtrl, "IMyCtrl", "IMyCtrl Interface",
//       com::InterfaceKind::Dual, {
//           {1, "GetCount", com::MemberKind::Method, "method GetCount",
//            {{"plOut", VT_I4, true}}},                        // [out, retval] long*
//           {2, "GetName", com::MemberKind::Method, "method GetName",
//            {{"lId", VT_I4}, {"pOut", VT_BSTR, true}}},
//           {3, "Mode", com::MemberKind::PropertyGet, "property Mode", {{"pVal", VT_I4, true}}},
//           {3, "Mode", com::MemberKind::PropertyPut, "property Mode", {{"newVal", VT_I4}}},
//       }};
//   const com::InterfaceDesc kIMyCtrlEvents{DIID__IMyCtrlEvents, "_IMyCtrlEvents",
//       "_IMyCtrlEvents Interface", com::InterfaceKind::DispInterface,
//       {{1, "Changed", com::MemberKind::Method, "method Changed", {{"Count", VT_I4}}}}};
//   const com::CoClassDesc kMyCtrlClass{CLSID_MyCtrl, "MyCtrl", "MyCtrl Class",
//                                       &kIMyCtrl, &kIMyCtrlEvents};
//   const com::TypeLibDesc kMyLib{com::Guid("{...}"), "MYLib", 1, 0, "My 1.0 Type Library",
//                                 {&kIMyCtrl, &kIMyCtrlEvents}, {&kMyCtrlClass}};
//
//   // ---- the class ----
//   struct IMyCtrl : IDispatch {              // the dual interface's own slots
//       virtual HRESULT GetCount(LONG* plOut) = 0;
//       virtual HRESULT GetName(LONG lId, BSTR* pOut) = 0;
//       virtual HRESULT get_Mode(LONG* pVal) = 0;
//       virtual HRESULT put_Mode(LONG newVal) = 0;
//   };
//   class CMyCtrl : public com::ObjectRoot,
//                   public com::DispatchImpl<CMyCtrl, IMyCtrl, kIMyCtrl>,
//                   public com::ConnectionPointContainerImpl<CMyCtrl>,
//                   public com::ProvideClassInfo2Impl<kMyCtrlClass>,
//                   public IViewObject {
//   public:
//       BEGIN_COM_MAP(CMyCtrl)                // QueryInterface answers in this order
//           COM_INTERFACE_ENTRY(IMyCtrl)
//           COM_INTERFACE_ENTRY2(IDispatch, IMyCtrl)
//           COM_INTERFACE_ENTRY(IViewObject)
//           COM_INTERFACE_ENTRY(IConnectionPointContainer)
//           COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
//           COM_INTERFACE_ENTRY(IProvideClassInfo2)
//       END_COM_MAP()
//       static std::vector<const IID*> ConnectionPointIids() { return {&DIID__IMyCtrlEvents}; }
//       static const com::DispatchMap<CMyCtrl>& GetDispatchMap() {
//           static const com::DispatchMap<CMyCtrl> map{
//               {1, &CMyCtrl::GetCount}, {2, &CMyCtrl::GetName},
//               {3, &CMyCtrl::get_Mode, com::MemberKind::PropertyGet},
//               {3, &CMyCtrl::put_Mode, com::MemberKind::PropertyPut}};
//           return map;
//       }
//       HRESULT GetCount(LONG* plOut) override;   // ... and the other members
//       HRESULT Draw(ui::DrawSurface* surface, const ui::Rect& bounds) override;  // IViewObject
//       void Fire_Changed(LONG n) { Fire(DIID__IMyCtrlEvents, 1, {com::VariantI4(n)}); }
//   };
//
//   // ---- the library: object map and entry points ----
//   const char kMyCtrlRgs[] = R"(HKCR { ... InprocServer32 = s '%MODULE%' ... })";
//   VANTREL_COM_MODULE(kMyLib, VANTREL_COM_OBJECT(CLSID_MyCtrl, CMyCtrl, kMyCtrlRgs))
//
// Interface methods take LONG (32-bit) for long and INT, VARIANT_BOOL for BOOL, BSTR; the
// last parameter, a pointer, receives the [out, retval] value. Hosts create objects with
// com::CreateInstanceByProgId or CoCreateInstance and call them with com::InvokeMember.
// A caller's buffer is presented as a VT_ARRAY|VT_UI1 value without allocating through a
// VartypedSafeArray (variant.h: element type just before the descriptor); VariantCopy of such
// a value gives the receiver its own array.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/loader.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "platform/com/registry.h"
#include "platform/com/rgs.h"
#include "platform/com/typelib.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"
