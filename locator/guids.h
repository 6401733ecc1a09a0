// The fixed ids of the locator control library: its class, its interfaces and its type
// library. The registry script, the type library and every host use these values.
#pragma once

#include "platform/com/guid.h"

#define LOCATOR_CLSID_TEXT "{FFBAA305-F4F4-4B76-9A38-C6019B064D0F}"
#define LOCATOR_IID_TEXT "{732E8E1C-4712-4E8B-9697-1486D9CB0420}"
#define LOCATOR_DIID_EVENTS_TEXT "{5F4A3681-77BB-4E4A-A471-5B243F6D90F5}"
#define LOCATOR_LIBID_TEXT "{199F2A98-11F5-4D8B-8F22-D56641ABF188}"

// TesmarSearchDeviceCtrl
inline constexpr CLSID CLSID_TesmarSearchDeviceCtrl = com::Guid(LOCATOR_CLSID_TEXT);
// ITesmarSearchDeviceCtrl
inline constexpr IID IID_ITesmarSearchDeviceCtrl = com::Guid(LOCATOR_IID_TEXT);
// _ITesmarSearchDeviceCtrlEvents
inline constexpr IID DIID__ITesmarSearchDeviceCtrlEvents = com::Guid(LOCATOR_DIID_EVENTS_TEXT);
// TESMARSEARCHDEVICELib
inline constexpr GUID LIBID_TESMARSEARCHDEVICELib = com::Guid(LOCATOR_LIBID_TEXT);
