// The main window's camera video test: "Test" and "Check" set up the viewer by member name and
// connect it to the device in the settings panel.
#include "tool/CameraVideoTest.h"

#include "common/settings.h"
#include "platform/video/viewer.h"
#include "tool/Module_MAC.h"
#include "tool/form_main.h"

namespace tool {
namespace {

constexpr char kDefaultUser[] = "root";
constexpr char kDefaultPassword[] = "mulk";

// Character `n` (counted from 1) upper-cased, or 0 when the text is shorter.
char CharacterAt(const std::string& text, std::size_t n) {
    if (text.size() < n) return 0;
    char c = text[n - 1];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return c;
}

// The maker's MJPEG configuration codes over HTTP.
void PutMjpegCodes(HostedControl& v) {
    v.PutShort("CamID", 1);
    v.PutShort("ImageSizeIdx", 1);
    v.PutShort("UpdateFreqIdx", 0);
    v.PutShort("NetProtocol", 1);
    v.PutShort("ScriptID", 1);
}

// Stops the earlier stream, connects with the new settings and places the preview.
void Reconnect(HostedControl& v) {
    v.CallByName("Disconnect");
    (void)v.CallBoolByName("Connect");
    v.CallByName("MovePreviewWnd", {com::VariantI2(0), com::VariantI2(0), com::VariantI2(300),
                                    com::VariantI2(225)});
}

}  // namespace

std::string VideoTestUser() {
    return vantrel::ReadSetting("camera_test", "user", kDefaultUser);
}
std::string VideoTestPassword() {
    return vantrel::ReadSetting("camera_test", "password", kDefaultPassword);
}
std::string CheckUser() {
    return vantrel::ReadSetting("camera_check", "user", kDefaultUser);
}
std::string CheckPassword() {
    return vantrel::ReadSetting("camera_check", "password", kDefaultPassword);
}

void form_main::UseVideoViewer() {
    if (VideoViewer.Created()) return;
    VideoViewer.Create(kVideoViewerData,
                       [this](const HostedControlData&, const CLSID&, IDispatch** object) {
                           return video::CreateVideoViewer(Window(), object);
                       });
}

void form_main::cmd_Test_Click() {
    const std::string mac = txt_camera(0).Text();
    // Character 16 "3" is a camera that only "Check" reaches. Hexadecimal letters and a
    // missing character go on like the other digits.
    if (CharacterAt(mac, 16) == '3') {
        Command1_Click();
        return;
    }
    UseVideoViewer();
    HostedControl& v = VideoViewer;
    v.PutBool("Visible", true);
    v.PutText("IP", Trim(txt_camera(2).Text()));
    v.PutText("User", Get<forms::TextBox>("Text1", 1).Text());
    v.PutText("Pass", Get<forms::TextBox>("Text1", 2).Text());
    if (GetVideoType(mac) == kVideoMjpeg) {
        v.PutText("Port", Trim(txt_camera(3).Text()));
        PutMjpegCodes(v);
    } else {
        v.PutText("Port", Get<forms::TextBox>("Text1", 0).Text());
        v.PutShort("NetProtocol", 2);
        v.PutText("RTSPUrlParam", "mp2");
    }
    v.PutShort("SocketType", 1);
    v.PutShort("VidContent", 0);
    v.PutShort("AudContent", 1);
    v.PutBool("DispKeepAspectRatio", false);
    v.PutText("VfwFilenamePrefix", "Rec");
    v.PutBool("VfwAppendExisting", false);
    v.PutBool("VfwOutputLogFile", true);
    v.PutBool("VfwSnapToTimeStamp", false);
    v.PutShort("VfwTotalMB", 13312);
    v.PutShort("VfwSingleMB", 1024);
    v.PutText("VfwSavePath", "C:\\Test1\\");
    v.PutBool("VfwRecycleOldSpace", false);
    v.PutBool("EffOptDispOnIdle", false);
    v.PutShort("DispEnableDecode", 3);
    v.PutShort("DispDecFrmSel", 0);
    com::Variant held;
    v.CallByName("GenericValueSet", {com::VariantI2(82), com::VariantI2(1)}, held.get());
    Reconnect(v);
}

void form_main::Command1_Click() {
    UseVideoViewer();
    HostedControl& v = VideoViewer;
    v.PutText("IP", Trim(txt_camera(2).Text()));
    v.PutText("Port", Trim(txt_camera(3).Text()));
    v.PutText("User", CheckUser());
    v.PutText("Pass", CheckPassword());
    PutMjpegCodes(v);
    v.PutText("VfwFilenamePrefix", "RecFile");
    v.PutBool("VfwAppendExisting", false);
    v.PutBool("VfwOutputLogFile", true);
    v.PutShort("VfwTotalMB", 1024);
    v.PutShort("VfwSingleMB", 120);
    v.PutShort("VfwFrameRate", 30);
    v.PutText("VfwSavePath", "c:\\Test1\\");
    v.PutBool("VfwRecycleOldSpace", true);
    v.PutBool("EffOptDispOnIdle", false);
    v.PutShort("DispEnableDecode", 3);
    Reconnect(v);
}

}  // namespace tool
