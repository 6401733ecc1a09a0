// The device class tree on the stand-in locator: the four class nodes, and a node click that
// lists the cameras of its class in the camera grid.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "tests/unit/tool/fixture.h"

namespace tooltest {
namespace {

class DeviceTreeTest : public ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        for (int i = 0; i < 6; ++i) {
            const std::string n = std::to_string(i);
            sdc.cameras.push_back({"0a-1b-2c-3d-4e-5" + n, "10.0.0." + n, 80 + i, "255.0.0.0",
                                   "10.0.0.254", "1.1.1." + n, "2.2.2." + n, "3.3.3." + n});
        }
        ASSERT_TRUE(LoadForm());
    }

    // A click on node `index` as the tree view reports it.
    void ClickNode(int index) {
        forms::TreeView& tree = form->DeviceTree();
        forms::Node& node = tree.NodeAt(index);
        // The signal is emitted directly because the tree is hidden and a mouse click could not
        // reach it. Node numbers start at 1.
        emit tree.Tree()->itemClicked(node.Item(), 0);
    }
};

TEST_F(DeviceTreeTest, TreeListTwiceGivesTheFourClassNodesOnce) {
    // The index into the counts is not the node number: count 1 shows at node 1, but count 6 shows
    // at node 4.
    form->m_ClassCount[1] = 3;
    form->m_ClassCount[6] = 12;
    form->TreeList();
    // The second call has to replace the nodes, not add four more. The counts below check this in
    // both the wrapper and the Qt tree.
    form->TreeList();
    forms::TreeView& tree = form->DeviceTree();
    EXPECT_EQ(tree.GetImageList(), &form->Get<forms::ImageList>("Image_Product_48"));
    ASSERT_EQ(tree.NodeCount(), 4);
    EXPECT_EQ(tree.Tree()->topLevelItemCount(), 4);
    const struct {
        const char* key;
        const char* text;
    } expected[4] = {{"MJPG_CAM", "MJPEG Camera (3)"},
                     {"MP4_CAM", "MPEG4 Camera (0)"},
                     {"MJPG_Server", "MJPEG Server (0)"},
                     {"MP4_Server", "MPEG4 Server (12)"}};
    for (int i = 0; i < 4; ++i) {
        forms::Node& node = tree.NodeAt(i + 1);
        EXPECT_EQ(node.Key(), expected[i].key);
        EXPECT_EQ(node.Text(), expected[i].text);
        EXPECT_EQ(node.Image(), 0);
        EXPECT_EQ(node.Parent(), nullptr);
    }
    // The tree stays hidden.
    EXPECT_FALSE(tree.Visible());
}

struct ClassCase {
    const char* name;
    std::vector<std::int16_t> classes;  // m_DevClass
    int node;
    std::vector<int> listed;  // locator positions, in row order
};

TEST_F(DeviceTreeTest, NodeClickListsTheCamerasOfItsClass) {
    // In the second case node 2 matches the 2s at positions 0, 4 and 5. Where the class table is
    // shorter than the camera list, positions 3 to 5 have no entry and are left out, not read past
    // its end.
    const std::vector<ClassCase> cases = {
        {"all classes 0, as the search leaves them", {0, 0, 0, 0, 0, 0, 0}, 1, {}},
        {"positions 0, 4, 5", {2, 0, 1, 0, 2, 2, 0}, 2, {0, 4, 5}},
        {"node 4", {4, 4, 0, 0, 0, 4, 0}, 4, {0, 1, 5}},
        {"class table shorter than the locator's list", {1, 1, 1}, 1, {0, 1, 2}},
        {"empty class table", {}, 1, {}},
    };
    form->TreeList();
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with the header and six cameras, so a click that did nothing could not
        // pass the row count below.
        EXPECT_GE(form->Grid_List().Rows(), 7);  // refilled by the search below
        form->m_DevClass = c.classes;
        ClickNode(c.node);
        EXPECT_EQ(form->m_SelClass, c.node);
        forms::Grid& g = form->Grid_List();
        ASSERT_EQ(g.Rows(), static_cast<int>(c.listed.size()) + 1);
        for (std::size_t k = 0; k < c.listed.size(); ++k) {
            const int r = static_cast<int>(k) + 1;
            const int i = c.listed[k];
            const Camera& cam = sdc.cameras[static_cast<std::size_t>(i)];
            // These rows differ from a search's: the number is the locator position plus 1, so
            // position 4 shows "5" even in the second row, the MAC keeps its lower case, and
            // column 11 holds "SDC".
            const std::vector<std::string> cells = {
                std::to_string(i + 1), cam.mac,  "",       "",       cam.ip, std::to_string(cam.port),
                cam.mask,              cam.gateway, cam.dns1, cam.dns2, cam.dns3, "SDC"};
            for (int col = 0; col < 12; ++col) EXPECT_EQ(g.TextMatrix(r, col), cells[col]) << col;
        }
        form->cmd_search_Click();
    }
}

TEST_F(DeviceTreeTest, FailingLocatorCallEndsTheListingKeepingItsRows) {
    form->TreeList();
    form->m_DevClass = {1, 0, 1, 1, 0, 0, 0};
    sdc.failing.insert({4, 2});  // GetIPString of position 2
    ClickNode(1);
    forms::Grid& g = form->Grid_List();
    // Positions 0, 2 and 3 match. Position 0 is complete, position 2 stops after its number and
    // MAC, and position 3 is never reached, which leaves the header and two rows. A search, in
    // contrast, goes on after such a failure.
    ASSERT_EQ(g.Rows(), 3);
    EXPECT_EQ(g.TextMatrix(1, 4), "10.0.0.0");
    EXPECT_EQ(g.TextMatrix(1, 11), "SDC");
    EXPECT_EQ(g.TextMatrix(2, 0), "3");
    EXPECT_EQ(g.TextMatrix(2, 1), "0a-1b-2c-3d-4e-52");
    EXPECT_EQ(g.TextMatrix(2, 4), "");
    EXPECT_EQ(form->m_SelClass, 1);

    sdc.failing = {{2, -1}};  // GetCounts fails: nothing is listed
    ClickNode(1);
    EXPECT_EQ(g.Rows(), 1);
}

TEST_F(DeviceTreeTest, ParseModelClass) {
    // Only the exact text "00" gives 5. "0" and "000" have the same numeric value but give 0, so
    // the code must be compared as text.
    const std::pair<const char*, int> cases[] = {{"00", 5}, {"10", 0}, {"20", 0}, {"40", 0},
                                                 {"0", 0},  {"", 0},   {"000", 0}};
    for (const auto& [code, cls] : cases) EXPECT_EQ(form->ParseModelClass(code), cls) << code;
}

TEST_F(DeviceTreeTest, SearchSizesTheClassTableAndNothingFillsTheTree) {
    EXPECT_EQ(form->m_DevClass, std::vector<std::int16_t>(7, 0));
    // Neither the load nor its search calls TreeList, which is why the tests above call it
    // themselves.
    EXPECT_EQ(form->DeviceTree().NodeCount(), 0);
    EXPECT_TRUE(form->DeviceTree().Enabled());
    for (std::int16_t n : form->m_ClassCount) EXPECT_EQ(n, 0);
    EXPECT_EQ(form->m_ClassName[6], "DOME");
    EXPECT_EQ(form->m_ClassName[7], "");
}

}  // namespace
}  // namespace tooltest
