// The main window: the camera and NVR tabs with their grids, the settings panel, the search
// button, the action buttons and the hidden controls (SDC, Davrix, Inet1, DeviceTree, ...).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/http/internet_transfer.h"
#include "tool/HostedControl.h"
#include "tool/ModuleCGI.h"
#include "tool/Module_Database.h"

namespace tool {

// DISPIDs of the locator control (SDC).
namespace sdc {
inline constexpr DISPID kSearch = 1;
inline constexpr DISPID kGetCounts = 2;
inline constexpr DISPID kGetMacString = 3;
inline constexpr DISPID kGetIPString = 4;
inline constexpr DISPID kGetPort = 6;
inline constexpr DISPID kGetGatewayString = 7;
inline constexpr DISPID kGetSubnetString = 9;
inline constexpr DISPID kGetDNS1 = 11;
inline constexpr DISPID kGetDNS2 = 12;
inline constexpr DISPID kGetDNS3 = 13;
inline constexpr DISPID kSet = 18;
inline constexpr DISPID kReset = 19;
}  // namespace sdc

// DISPIDs of the discovery control (Davrix).
namespace davrix {
inline constexpr DISPID kStartSearch = 1;
inline constexpr DISPID kGetIPAdd = 2;
inline constexpr DISPID kSearchDestroy = 3;
inline constexpr DISPID kGetNetMask = 4;
inline constexpr DISPID kGetModelEx = 10;
inline constexpr DISPID kGetHttpPortEx = 11;
inline constexpr DISPID kGetMAC = 13;
inline constexpr DISPID kSearchDeviceMode = 14;
inline constexpr LONG kSearchModeNvr = 2;
}  // namespace davrix

// Grid columns.
enum : int {
    kColItem = 0,
    kColMac = 1,
    kColName = 2,
    kColModel = 3,
    kColIp = 4,
    kColPort = 5,
    kColMask = 6,
    kColGateway = 7,
    kColDns1 = 8,
    kColDns2 = 9,
    kColDns3 = 10,
    kColSearch = 11,
    kGridCols = 12
};

inline constexpr char kWindowCaption[] = " ~ Vantrel ver 1.0.2.3 ~";
inline constexpr char kTabTipCamera[] = "Search Camera";
inline constexpr char kTabTipNvr[] = "Search NVR''";
extern const char kNvrNote[];

class form_main : public forms::Form {
  public:
    // `folder` holds data.mdb; by default the program's folder.
    explicit form_main(std::string folder = ProgramFolder());
    ~form_main() override;

    // Operations of the window.
    void SetButtonTips(std::int16_t tab);
    void cmd_search_Click();
    void mnu_search_Click();
    void SSTab1_Click(int previousTab);
    void RestoreFromDatabase(const std::string& mac);
    void SaveToDatabase();

    // The action buttons (0 Set, 1 Save, 2 Restore, 3 Open Web, 4 Exit), the grids' clicks and
    // pop-up menu, the logo's double click and the hidden Command2.
    void cmd_Run_Click(std::int16_t Index);
    void Grid_List_Click();
    void Grid_List_MouseDown(std::int16_t Button, std::int16_t Shift, float X, float Y);
    void Grid_NVR_Click();
    void mnu_open_web_Click();
    void mnu_restor_setting_Click();
    void Image1_DblClick();
    void Command2_Click();

    // The camera video test: "Test" and "Check".
    void cmd_Test_Click();
    void Command1_Click();

    // The device class tree: fills DeviceTree, handles a node click, lists one class's cameras.
    void TreeList();
    void DeviceTree_NodeClick(forms::Node& node);
    void ListClassDevices(std::int16_t cls);
    std::int16_t ParseModelClass(const std::string& code);

    // Controls, valid while the window is loaded.
    forms::TabControl& SSTab1() const { return Get<forms::TabControl>("SSTab1"); }
    forms::Grid& Grid_List() const { return Get<forms::Grid>("Grid_List"); }
    forms::Grid& Grid_NVR() const { return Get<forms::Grid>("Grid_NVR"); }
    forms::Label& lbNote() const { return Get<forms::Label>("lbNote"); }
    forms::Image& Image1() const { return Get<forms::Image>("Image1"); }
    forms::CommandButton& cmd_search() const { return Get<forms::CommandButton>("cmd_search"); }
    forms::CommandButton& cmd_Run(int i) const { return Get<forms::CommandButton>("cmd_Run", i); }
    forms::TextBox& txt_camera(int i) const { return Get<forms::TextBox>("txt_camera", i); }
    forms::Label& lb_Camera(int i) const { return Get<forms::Label>("lb_Camera", i); }
    forms::TreeView& DeviceTree() const { return Get<forms::TreeView>("DeviceTree"); }

    // The hosted controls and the Internet transfer control.
    HostedControl SDC;
    HostedControl Davrix;
    // The live-video viewer of the camera test, made at the first test.
    HostedControl VideoViewer;
    http::InternetTransfer Inet1;

    // The NVR's settings as the last NVR row click read them.
    NvrNetInfo m_NvrNet;

    // Database connection and record set of this window.
    db::Connection m_Conn;
    db::Recordset m_Rs;

    // Device classes (read by the class tree): names and counts per class, the class of each
    // locator device, the class of the last clicked node.
    std::vector<std::string> m_ClassName = std::vector<std::string>(11);
    std::array<std::int16_t, 11> m_ClassCount{};
    std::vector<std::int16_t> m_DevClass;
    std::int16_t m_SelClass = 0;

  protected:
    void Form_Initialize() override;
    void Design() override;
    void Form_Load() override;
    void Form_Activate() override;
    void Form_Unload() override;

  private:
    void DesignGrid(forms::Grid& grid);
    void CameraSearch();
    void NvrSearch();
    void ShowSavedName(const std::string& mac, const std::string& name);
    void CameraSet(forms::ResumeNext& rn);
    void NvrSet(forms::ResumeNext& rn);
    void UseVideoViewer();

    std::string folder_;
};

}  // namespace tool
