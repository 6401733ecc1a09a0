/*
 * Lists the saved device settings in a grid and copies a clicked row into the main window's panel.
 * Form_Initialize opens the form's own connection, Design and Form_Load build the grid and its
 * titles, and Form_Activate reads the table into it. A click then works from the grid's texts
 * alone, without going back to the record set, and unloads the form.
 */
#include "tool/formList.h"

#include <array>
#include <cstddef>
#include <utility>

#include "tool/form_main.h"

namespace tool {
namespace {

constexpr int kClientWidth = 14295;
constexpr int kClientHeight = 6375;

struct ListColumn {
    const char* header;  // nullptr: no header text
    int width;
    const char* field;  // nullptr: not filled from the table
};

// The position in this table is the grid column. The field name drives the filling, so Model keeps
// its title but gets no data.
const std::array<ListColumn, kGridCols> kColumns = {{
    {nullptr, 500, nullptr},  // item number
    {"MAC", 1800, "MAC"},
    {"Name", 1500, "DeviceName"},
    {"Model", 1000, nullptr},
    {"IP", 1500, "IP"},
    {"Port", 500, "HttpPort"},
    {"Subnet Mask", 1500, "SubnetMask"},
    {"Gateway", 1500, "Gateway"},
    {"DNS1", 1500, "DNS1"},
    {"DNS2", 1500, "DNS2"},
    {"DNS3", 1500, "DNS3"},
    {nullptr, 0, "Search"},  // hidden
}};

// The grid column copied into txt_camera(k).
const std::array<int, 10> kPanelColumns = {kColMac,     kColName,    kColIp,   kColPort, kColMask,
                                           kColGateway, kColDns1,    kColDns2, kColDns3, kColSearch};

}  // namespace

formList::formList(form_main& main, std::string folder)
    : Form("formList"), main_(main), folder_(std::move(folder)) {}

formList::~formList() {
    // Unloads while the members of this class, the connection and record set among them, still
    // exist.
    if (Loaded()) Unload();
}

void formList::Form_Initialize() {
    OpenSettingsDatabase(m_Conn, folder_);
}

void formList::Design() {
    SetCaption(kListCaption);
    SetClientSize(kClientWidth, kClientHeight);
    auto& grid = Add<forms::Grid>(*this, "Grid_List");
    grid.SetFont("MS Sans Serif", 8.25);
    grid.Move(0, 0, 14300, kClientHeight);
    grid.SetCols(kGridCols);
    grid.SetRows(2);
    grid.Click = [this] { Grid_List_Click(); };
}

void formList::Form_Load() {
    forms::Grid& grid = Grid_List();
    for (int c = 0; c < kGridCols; ++c) {
        const ListColumn& col = kColumns[static_cast<std::size_t>(c)];
        grid.SetColWidth(c, col.width);
        if (col.header != nullptr) grid.SetTextMatrix(0, c, col.header);
    }
}

void formList::Form_Activate() {
    forms::Grid& grid = Grid_List();
    OpenDataTable(m_Conn, m_Rs);
    const long count = m_Rs.RecordCount();
    // One row more than the records, for the titles in row 0; record i goes to row i + 1.
    grid.SetRows(static_cast<int>(count) + 1);
    // An empty table stands at its end at once and has no first record to move to.
    if (!m_Rs.Eof()) m_Rs.MoveFirst();
    for (long i = 0; i < count; ++i) {
        const int r = static_cast<int>(i) + 1;
        grid.SetTextMatrix(r, kColItem, std::to_string(i + 1));
        // Starts at 1 because column 0 holds the running number set above.
        for (int c = 1; c < kGridCols; ++c) {
            const char* field = kColumns[static_cast<std::size_t>(c)].field;
            if (field != nullptr) grid.SetTextMatrix(r, c, m_Rs.Field(field));
        }
        if (!m_Rs.Eof()) m_Rs.MoveNext();
    }
    // The client area, not the outer window, takes the grid's height, so its last row shows.
    SetClientSize(ClientWidth(), grid.Height());
}

void formList::Grid_List_Click() {
    forms::Grid& grid = Grid_List();
    const int r = grid.Row();
    // The header row is no device: with no data row a click copies nothing.
    if (r < grid.FixedRows() || r >= grid.Rows()) return;
    // Box k takes the grid column named at position k of kPanelColumns, which skips the item
    // number and Model.
    for (int k = 0; k < 10; ++k)
        main_.txt_camera(k).SetText(grid.TextMatrix(r, kPanelColumns[static_cast<std::size_t>(k)]));
    Unload();
}

}  // namespace tool
