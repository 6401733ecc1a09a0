// The main window's device class view: the class tree and the listing of one class's cameras.
#include <array>
#include <cstddef>

#include "platform/forms/runtime.h"
#include "tool/form_main.h"

namespace tool {
namespace {

struct ClassNode {
    const char* key;
    std::size_t name;   // index into m_ClassName
    std::size_t count;  // index into m_ClassCount
};

const std::array<ClassNode, 4> kClassNodes = {{
    {"MJPG_CAM", 0, 1},
    {"MP4_CAM", 1, 2},
    {"MJPG_Server", 4, 5},
    {"MP4_Server", 5, 6},
}};

}  // namespace

void form_main::TreeList() {
    forms::ResumeNext rn;
    rn([&] { DeviceTree().SetImageList(&Get<forms::ImageList>("Image_Product_48")); });
    rn([&] { DeviceTree().ClearNodes(); });
    for (const ClassNode& n : kClassNodes) {
        rn([&] {
            DeviceTree().AddNode(n.key, m_ClassName.at(n.name) + " (" +
                                            std::to_string(m_ClassCount.at(n.count)) + ")");
        });
    }
}

void form_main::DeviceTree_NodeClick(forms::Node& node) {
    forms::ResumeNext rn;
    rn([&] { Grid_List().SetRows(1); });
    rn([&] {
        if (node.Index() < -32768 || node.Index() > 32767) throw forms::Error("Overflow");
        m_SelClass = static_cast<std::int16_t>(node.Index());
    });
    rn([&] { ListClassDevices(m_SelClass); });
}

void form_main::ListClassDevices(std::int16_t cls) {
    forms::Grid& grid = Grid_List();
    const LONG n = SDC.CallLong(sdc::kGetCounts);
    for (LONG i = 0; i < n; ++i) {
        // The class table may be shorter than the locator's list: the listing ends with it.
        if (static_cast<std::size_t>(i) >= m_DevClass.size()) break;
        if (m_DevClass[static_cast<std::size_t>(i)] != cls) continue;
        const int r = grid.Rows();
        grid.SetRows(r + 1);
        auto text = [&](DISPID id) { return SDC.CallText(id, {com::VariantI4(i)}); };
        grid.SetTextMatrix(r, kColItem, std::to_string(i + 1));
        grid.SetTextMatrix(r, kColMac, text(sdc::kGetMacString));
        grid.SetTextMatrix(r, kColName, "");
        grid.SetTextMatrix(r, kColModel, "");
        grid.SetTextMatrix(r, kColIp, text(sdc::kGetIPString));
        grid.SetTextMatrix(r, kColPort,
                           std::to_string(SDC.CallLong(sdc::kGetPort, {com::VariantI4(i)})));
        grid.SetTextMatrix(r, kColMask, text(sdc::kGetSubnetString));
        grid.SetTextMatrix(r, kColGateway, text(sdc::kGetGatewayString));
        grid.SetTextMatrix(r, kColDns1, text(sdc::kGetDNS1));
        grid.SetTextMatrix(r, kColDns2, text(sdc::kGetDNS2));
        grid.SetTextMatrix(r, kColDns3, text(sdc::kGetDNS3));
        grid.SetTextMatrix(r, kColSearch, "SDC");
    }
}

// "10", "20" and "40" name classes of their own that are not settled; they give 0 as well.
std::int16_t form_main::ParseModelClass(const std::string& code) {
    return code == "00" ? 5 : 0;
}

}  // namespace tool
