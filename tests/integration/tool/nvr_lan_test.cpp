// The NVR tab on the test LAN: a simulated NVR that answers SSDP, serves its UPnP description and
// the parameter script is found by the "Search NVR" search; selecting it asks for the login and
// reads its settings, and Set writes a new address that the NVR reports in the next search.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/forms/testing.h"
#include "platform/ui/messagebox.h"
#include "tests/integration/tool/lan_fixture.h"
#include "tests/integration/tool/process.h"
#include "tests/unit/tool/login_answer.h"
#include "tool/Module_Parameter.h"
#include "tool/formAccount.h"
#include "tool/form_main.h"

namespace tooltest {
namespace {

class NvrLanTest : public LanWindowTest {
  protected:
    NvrLanTest() : LanWindowTest("/tmp/vantrel-nvr-lan-XXXXXX") {}

    void SetUp() override {
        LanWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CreateDatabase(
            "INSERT INTO Data (MAC, DeviceName, SubnetMask, Gateway, DNS1, DNS2) VALUES "
            "('02-37-4E-00-00-02', 'Depot', '255.255.0.0', '10.61.0.254', '10.61.0.53', "
            "'');\n");
        ui::SetMessageBoxHook([this](const ui::MessageBoxCall& c) {
            boxes_.push_back(c.text);
            return ui::IDOK;
        });
    }
    void TearDown() override {
        ui::SetMessageBoxHook({});
        LanWindowTest::TearDown();
    }

    std::vector<std::string> Row(forms::Grid& grid, int r) const {
        std::vector<std::string> out;
        for (int c = 0; c < grid.Cols(); ++c) out.push_back(grid.TextMatrix(r, c));
        return out;
    }

    std::vector<std::string> boxes_;
};

TEST_F(NvrLanTest, SearchListsTheNvrAndSetWritesTheAddressItThenReports) {
    const std::string ip1 = std::getenv("VT_LAN_DEV_IP_1");
    const std::string ip2 = std::getenv("VT_LAN_DEV_IP_2");
    // Two NVRs (UPnP description and parameter script) and a UPnP camera, which the NVR search
    // leaves out.
    Simulator first, second, camera;
    // The first NVR's login has blanks around the user name; it reports port 81 and a DNS 1 of
    // its own, which the selection takes over.
    ASSERT_TRUE(first.Start(VANTREL_DEVICESIM, 1,
                            {"--proto", "upnp", "--proto", "nvr", "--ip", ip1, "--mask",
                             "255.255.0.0", "--mac", "02:37:4e:00:00:01", "--model", "N16",
                             "--name", "Yard", "--port", "8080", "--opt", "user= admin ", "--opt",
                             "pass=pw", "--opt", "svr.network.httpport=81", "--opt",
                             "svr.network.staticdnsserver1=10.61.0.53"}));
    ASSERT_TRUE(second.Start(VANTREL_DEVICESIM, 2,
                             {"--proto", "upnp", "--proto", "nvr", "--ip", ip2, "--mask",
                              "255.255.0.0", "--mac", "02:37:4e:00:00:02", "--model", "N32",
                              "--name", "Gate", "--port", "8081"}));
    ASSERT_TRUE(camera.Start(VANTREL_DEVICESIM, 3,
                             {"--proto", "upnp", "--ip", std::getenv("VT_LAN_DEV_IP_3"), "--opt",
                              "upnp-kind=camera"}));

    auto form = std::make_unique<tool::form_main>(folder_);
    ASSERT_TRUE(form->Load());
    form->SSTab1().SetTab(1);
    forms::test::Click(form->cmd_search());
    forms::Grid& grid = form->Grid_NVR();
    ASSERT_EQ(grid.Rows(), 3);
    int yard = 0, depot = 0;
    for (int r = 1; r <= 2; ++r) {
        if (grid.TextMatrix(r, 4) == ip1) yard = r;
        if (grid.TextMatrix(r, 4) == ip2) depot = r;
    }
    ASSERT_GT(yard, 0);
    ASSERT_GT(depot, 0);
    // Item, MAC upper-cased, saved name, model, IP, port, mask, gateway, DNS 1 and 2 of the
    // saved row (the NVR reports no mask); the hidden columns stay empty.
    EXPECT_EQ(Row(grid, yard), (std::vector<std::string>{std::to_string(yard), "02-37-4E-00-00-01",
                                                          "", "N16", ip1, "8080", "", "", "", "",
                                                          "", ""}));
    EXPECT_EQ(Row(grid, depot),
              (std::vector<std::string>{std::to_string(depot), "02-37-4E-00-00-02", "Depot", "N32",
                                        ip2, "8081", "255.255.0.0", "10.61.0.254", "10.61.0.53",
                                        "", "", ""}));

    // Selecting the NVR asks for the login (sent as typed) and reads its settings: its port,
    // mask, gateway and DNS 1 win over the row's, while the NVR stays addressed as it was found.
    form->txt_camera(2).SetBackColor(0x00C0C0C0);
    form->txt_camera(9).SetBackColor(0x00C0C0C0);
    {
        LoginAnswer login(" admin ", "pw");
        forms::test::ClickGridCell(grid, yard, 4);
        EXPECT_EQ(login.shown, 1);
    }
    ASSERT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(form->m_NvrNet.status, 1);
    EXPECT_EQ(g_NvrUser, " admin ");
    EXPECT_EQ(g_NvrHost, ip1);
    EXPECT_EQ(g_NvrPort, 8080);
    std::vector<std::string> boxes;
    for (int k = 0; k < 10; ++k) boxes.push_back(form->txt_camera(k).Text());
    EXPECT_EQ(boxes, (std::vector<std::string>{"02-37-4E-00-00-01", "", ip1, "81", "255.255.0.0",
                                               "10.61.0.254", "10.61.0.53", "", "N16", ""}));
    EXPECT_EQ(Row(grid, yard),
              (std::vector<std::string>{std::to_string(yard), "02-37-4E-00-00-01", "", "N16", ip1,
                                        "81", "255.255.0.0", "10.61.0.254", "10.61.0.53", "", "",
                                        ""}));
    EXPECT_EQ(form->lb_Camera(8).Caption(), "Model :");
    for (int k = 0; k <= 8; ++k) EXPECT_EQ(form->txt_camera(k).BackColor(), 0x00FFFFFFu) << k;
    EXPECT_EQ(form->txt_camera(9).BackColor(), 0x00C0C0C0u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(form->cmd_Run(i).Enabled()) << i;
    EXPECT_TRUE(form->Get<forms::CommandButton>("cmd_Test").Enabled());

    // Set writes a new address; the NVR reports it from then on.
    const std::string newIp = "10.61.77.7";
    form->txt_camera(2).SetText(newIp);
    form->txt_camera(3).SetText("8080");
    forms::test::Click(form->cmd_Run(0));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("The setting is transferred"), std::string::npos) << boxes_[0];
    boxes_.clear();

    forms::test::Click(form->cmd_search());
    ASSERT_EQ(grid.Rows(), 3);
    bool moved = false;
    for (int r = 1; r <= 2; ++r) {
        if (grid.TextMatrix(r, 1) == "02-37-4E-00-00-01") {
            moved = true;
            EXPECT_EQ(grid.TextMatrix(r, 4), newIp);
            EXPECT_EQ(grid.TextMatrix(r, 5), "8080");
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(boxes_.empty());
    form.reset();

}

}  // namespace
}  // namespace tooltest

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
