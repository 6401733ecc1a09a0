// What the main window keeps with its design besides its controls' placement: the hosted
// controls' class names and class ids, and the maker's web address.
#pragma once

namespace tool {

struct HostedControlData {
    const char* name;       // the control's name on the form
    const char* className;  // library and class, for messages
    const char* clsid;      // braced class id text, read when the form is loaded
};

inline constexpr HostedControlData kSdcData{"SDC",
                                            "TESMARSEARCHDEVICELibCtl.TesmarSearchDeviceCtrl",
                                            "{FFBAA305-F4F4-4B76-9A38-C6019B064D0F}"};
inline constexpr HostedControlData kDavrixData{"Davrix", "DAVRIXLibCtl.DavrixCtrl",
                                               "{AF6E7997-546C-4D6B-AA41-139FBEED5599}"};
inline constexpr HostedControlData kVideoViewerData{"VideoViewer", "VideoViewer",
                                                    "{5C0F7E1A-3B9D-4C62-9E47-8A1D2B6F0C35}"};

// The maker's web site, named in the logo's tool tip and opened by a double click on it; a plain
// http://HOST:PORT address, the only form the browser opener takes.
inline constexpr char kMakerWebAddress[] = "http://www.orvane.example:80";

}  // namespace tool
