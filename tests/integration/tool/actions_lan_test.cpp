// Camera Set on the test LAN: a camera row is selected, a new IP address typed and Set pressed;
// the locator writes it with the protocol the MAC asks for, and the search that follows lists the
// camera at its new address.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/forms/testing.h"
#include "platform/ui/messagebox.h"
#include "tests/integration/tool/lan_fixture.h"
#include "tests/integration/tool/process.h"
#include "tool/form_main.h"

namespace tooltest {
namespace {

class ActionsLanTest : public LanWindowTest {
  protected:
    ActionsLanTest() : LanWindowTest("/tmp/vantrel-actions-lan-XXXXXX") {}

    void SetUp() override {
        LanWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CreateDatabase();
        ui::SetMessageBoxHook([this](const ui::MessageBoxCall& c) {
            boxes_.push_back(c.text);
            return ui::IDOK;
        });
    }
    void TearDown() override {
        ui::SetMessageBoxHook({});
        LanWindowTest::TearDown();
    }

    static int RowOf(forms::Grid& grid, const std::string& mac) {
        for (int r = 1; r < grid.Rows(); ++r)
            if (grid.TextMatrix(r, tool::kColMac) == mac) return r;
        return -1;
    }

    std::vector<std::string> boxes_;
};

TEST_F(ActionsLanTest, SetWritesTheNewAddressAndTheSearchShowsIt) {
    Simulator tagged, shortProto;
    ASSERT_TRUE(tagged.Start(VANTREL_DEVICESIM, 1,
                             {"--proto", "tagged", "--mac", "02:37:58:00:00:21", "--ip",
                              std::getenv("VT_LAN_DEV_IP_1"), "--mask", "255.255.0.0"}));
    ASSERT_TRUE(shortProto.Start(VANTREL_DEVICESIM, 2,
                                 {"--proto", "short", "--mac", "0a:1b:2c:3d:4e:02", "--ip",
                                  std::getenv("VT_LAN_DEV_IP_2"), "--mask", "255.255.0.0"}));

    auto form = std::make_unique<tool::form_main>(folder_);
    ASSERT_TRUE(form->Load());
    forms::Grid& list = form->Grid_List();

    // The "02-37" camera answers only the tagged protocol, the other one only the short one:
    // each Set reaches its camera only with the protocol chosen from the MAC.
    struct Case {
        const char* mac;
        const char* newIp;
        const char* newPort;
    };
    const Case cases[] = {{"02-37-58-00-00-21", "10.61.200.21", "8021"},
                          {"0A-1B-2C-3D-4E-02", "10.61.200.22", "8022"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        const int r = RowOf(list, c.mac);
        ASSERT_GE(r, 1);
        forms::test::ClickGridCell(list, r, tool::kColIp);
        ASSERT_EQ(form->txt_camera(0).Text(), c.mac);
        form->txt_camera(2).SetText(std::string(" ") + c.newIp);
        form->txt_camera(3).SetText(c.newPort);
        forms::test::Click(form->cmd_Run(0));

        const int after = RowOf(list, c.mac);
        ASSERT_GE(after, 1);
        EXPECT_EQ(list.TextMatrix(after, tool::kColIp), c.newIp);
        EXPECT_EQ(list.TextMatrix(after, tool::kColPort), c.newPort);
        EXPECT_EQ(list.Rows(), 3);
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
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
