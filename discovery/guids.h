// The fixed ids of the discovery control library: its class, its interfaces and its type
// library. The registry script, the type library and every host use these values.
#pragma once

#include "platform/com/guid.h"

#define DAVRIX_CLSID_TEXT "{AF6E7997-546C-4D6B-AA41-139FBEED5599}"
#define DAVRIX_IID_TEXT "{BDEEABDE-B844-4E59-981F-0242AD0DAC93}"
#define DAVRIX_DIID_EVENTS_TEXT "{CE8EE76A-FE0E-4FB7-8561-C5A5D099DA24}"
#define DAVRIX_LIBID_TEXT "{A3E5B1FE-19A8-41C0-AA1A-98C1F6331796}"

// DavrixCtrl
inline constexpr CLSID CLSID_DavrixCtrl = com::Guid(DAVRIX_CLSID_TEXT);
// IDavrixCtrl
inline constexpr IID IID_IDavrixCtrl = com::Guid(DAVRIX_IID_TEXT);
// _IDavrixCtrlEvents
inline constexpr IID DIID__IDavrixCtrlEvents = com::Guid(DAVRIX_DIID_EVENTS_TEXT);
// DAVRIXLib
inline constexpr GUID LIBID_DAVRIXLib = com::Guid(DAVRIX_LIBID_TEXT);
