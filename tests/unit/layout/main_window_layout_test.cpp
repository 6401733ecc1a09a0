// The main window and the login dialog as their designs place them: a row per control, the
// grids' columns and rows, the window frames, and the keyboard order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTabBar>
#include <QTableWidget>

#include "platform/forms/testing.h"
#include "tests/unit/layout/layout_table.h"
#include "tests/unit/tool/fixture.h"
#include "tool/formAccount.h"
#include "tool/formList.h"

namespace layout {
namespace {

constexpr Font kArial8{"Arial", 8.25, 400};
constexpr Font kArial9{"Arial", 9, 400};
constexpr Font kArialBold{"Arial", 9.75, 700};
constexpr Font kVerdana{"Verdana", 9.75, 400};
constexpr Font kVerdanaNote{"Verdana", 8.25, 400};
constexpr Font kSansSerif{"MS Sans Serif", 8.25, 400};
constexpr std::uint32_t kDark = 0x00404040;
constexpr std::uint32_t kGrey = 0x00E0E0E0;
// Colours are &H00BBGGRR with red in the low byte, so 0x000000FF becomes QColor(255, 0, 0) in Bgr;
// the two greys read the same in either order.
constexpr std::uint32_t kRed = 0x000000FF;

// The table is built once, on the first call, and handed out by reference. Left and top count from
// the container a row names, since CheckRow compares them with the widget's geometry, which is
// relative to its parent.
const std::vector<Row>& MainWindowRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r = {
            {"SSTab1", "form_main", 0, 30, 13815, 4815, "Search Camera|Search NVR", kVerdana, kAny,
             kAny, true, true},
            {"Frame_Search_list", "SSTab1 tab 0", 120, 360, 13575, 4335, "Search List", kArialBold,
             kDark, kAny, true, true},
            {"Grid_List", "Frame_Search_list", 120, 360, 13305, 3855, "", kArial9, kAny, kAny, true,
             true},
            {"frame_NVR", "SSTab1 tab 1", 120, 360, 13575, 4335, "Search List", kArialBold, kDark,
             kAny, true, true},
            {"Grid_NVR", "frame_NVR", 120, 360, 13305, 3855, "", kArial9, kAny, kAny, true, true},
            {"Image1", "form_main", 120, 4800, 2010, 960, "", kArial8, kAny, kAny, true, true},
            {"Frame_Camera_setting", "form_main", 2040, 4920, 11655, 1935, "Setting", kArialBold,
             kDark, kGrey, true, true},
            {"cmd_search", "form_main", 240, 5640, 1575, 1215, "Search", kArialBold, kAny, kAny,
             true, true},
            {"lbNote", "form_main", 120, 6960, 7335, 735, "", kVerdanaNote, kRed, kTransparent,
             false, true},
            {"DeviceTree", "form_main", 3600, 7200, 1335, 1695, "", kArial8, kAny, kAny, false,
             true},
        };
        const char* run[] = {"Set", "Save", "Restore", "Open Web", "Exit"};
        // The buttons step by 1230 twips: 1215 of width and a gap of 15, which is one pixel. Of
        // the five, just index 4 starts enabled.
        const int runLeft[] = {7500, 8730, 9960, 11190, 12420};
        for (int i = 0; i < 5; ++i)
            r.push_back({"cmd_Run(" + std::to_string(i) + ")", "form_main", runLeft[i], 7050, 1215,
                         495, run[i], kArialBold, kAny, kAny, true, i == 4});
        struct Panel {
            const char* caption;
            int labelLeft, labelTop, boxLeft, boxTop;
            const char* text;
        };
        // The position in this array is the control array index of both the label and its box, so
        // the order matters. The entry at 9 is hidden, yet its place and text are still checked.
        const Panel panel[] = {
            {"MAC :", 240, 480, 1800, 480, "02-37-58-00-00-00"},
            {"Device Name :", 240, 960, 1800, 960, "Device name"},
            {"IP Address :", 240, 1440, 1800, 1440, "192.168.0.200"},
            {"Http Port :", 3600, 480, 5160, 480, "80"},
            {"Subnet Mask :", 3600, 960, 5160, 960, "255.255.255.0"},
            {"Gateway :", 4080, 1440, 5160, 1440, "192.168.0.254"},
            {"DNS 1 :", 7440, 480, 8520, 480, "8.8.8.8"},
            {"DNS 2 :", 7440, 960, 8520, 960, "8.8.8.8"},
            {"DNS 3 :", 7440, 1440, 8520, 1440, "8.8.8.8"},
            {"Search :", 10680, 480, 0, 1920, "SDC"},
        };
        // For indexes 0 to 8 the label ends 105 twips (7 pixels) before its box: 240 + 1455 + 105
        // = 1800 for index 0, 4080 + 975 + 105 = 5160 for index 5.
        for (int k = 0; k < 10; ++k) {
            const Panel& p = panel[k];
            const std::string i = "(" + std::to_string(k) + ")";
            r.push_back({"lb_Camera" + i, "Frame_Camera_setting", p.labelLeft, p.labelTop,
                         k <= 4 ? 1455 : 975, 255, p.caption, kArialBold, kDark, kTransparent,
                         k != 9, true});
            // The box at index 0 is shown but disabled. Sizes that are no multiple of 15 are
            // rounded by Px: 1600 twips give 107 pixels and 350 give 23.
            r.push_back({"txt_camera" + i, "Frame_Camera_setting", p.boxLeft, p.boxTop, 1600, 350,
                         p.text, kArial8, kDark, kAny, k != 9, k != 0});
        }
        return r;
    }();
    return rows;
}

class MainWindowLayoutTest : public tooltest::ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        ExpectTestScreen();
        ASSERT_TRUE(LoadForm());
        // The form has to be loaded before it is shown, and the event loop has to run once after
        // that: it lets the pending layout, paint and focus events through before the tests read
        // geometry, colours and focus.
        form->Show();
        QApplication::processEvents();
    }
};

// Checks the window first and then each row of the table. CheckRow asks isHidden() about
// visibility, which a hidden parent page does not change, so the controls of the second tab are
// expected visible while the first is in front.
TEST_F(MainWindowLayoutTest, EveryControlAsDesigned) {
    QWidget* window = form->Window();
    ExpectFixedToolWindow(window, " ~ Vantrel ver 1.0.2.3 ~", 13815, 7680);
    ExpectCentred(window);
    EXPECT_EQ(Hex(window->palette().color(QPalette::Window)), Hex(Bgr(kGrey)));
    ExpectFont(window->font(), kArial8);

    for (const Row& row : MainWindowRows()) CheckRow(*form, row);
    EXPECT_EQ(form->SSTab1().Tab(), 0);
}

// The strip is 921 pixels wide, so the tabs differ by one: integer division gives tab 0 the pixels
// 0 to 459 and tab 1 the pixels 460 to 920. QRect::right() is inclusive, hence width - 1.
TEST_F(MainWindowLayoutTest, TabsShareTheStripAboveTheFrames) {
    QTabBar* bar = form->SSTab1().Bar();
    ASSERT_EQ(bar->count(), 2);
    const int width = Px(13815);
    EXPECT_EQ(bar->tabRect(0).left(), 0);
    EXPECT_EQ(bar->tabRect(0).width(), width / 2);
    EXPECT_EQ(bar->tabRect(1).left(), width / 2);  // "Search NVR" starts at about 460 px
    EXPECT_EQ(bar->tabRect(1).right(), width - 1);
    // The strip ends above the frames at 360 twips and shows its captions whole.
    EXPECT_LE(bar->geometry().bottom(), Px(360) - 1);
    const QFontMetrics metrics(bar->font());
    for (int t = 0; t < 2; ++t) {
        EXPECT_GE(bar->tabRect(t).height(), metrics.height()) << t;
        EXPECT_LT(metrics.horizontalAdvance(bar->tabText(t)), bar->tabRect(t).width()) << t;
    }
}

// Both grids are held against one column table. Their columns have the same numbers and headers
// and differ in the widths, where 0 stands for hidden: Model in the camera grid, DNS3 in the NVR
// grid, and the last column in both.
TEST_F(MainWindowLayoutTest, GridColumnsRowsAndColours) {
    struct Column {
        const char* header;
        int listWidth, nvrWidth;
        const char* widest;  // the longest text the column holds
    };
    const Column columns[] = {
        {"Item", 500, 500, "88"},
        {"MAC", 1700, 1700, "00-1A-2B-3C-4D-5E"},
        {"Name", 2500, 2500, "Loading bay north"},
        {"Model", 0, 1300, "NVR-1600"},
        {"IP", 1500, 1500, "192.168.100.200"},
        {"Port", 500, 500, "8080"},
        {"Subnet Mask", 1300, 1300, "255.255.255.0"},
        {"Gateway", 1300, 1300, "192.168.100.1"},
        {"DNS1", 1300, 1300, "192.168.100.1"},
        {"DNS2", 1300, 1300, "192.168.100.1"},
        {"DNS3", 1300, 0, "192.168.100.1"},
        {"", 0, 0, ""},
    };
    for (forms::Grid* grid : {&form->Grid_List(), &form->Grid_NVR()}) {
        SCOPED_TRACE(grid->Name());
        QTableWidget* table = grid->Table();
        const QFontMetrics metrics(table->font());
        // Row height: the font's height and a small margin, about 17 pixels for Arial 9 pt.
        const int rowHeight = metrics.height() + forms::Grid::kRowMargin;
        EXPECT_GE(rowHeight, 16);
        EXPECT_LE(rowHeight, 18);
        EXPECT_EQ(table->horizontalHeader()->height(), rowHeight);
        EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), rowHeight);
        EXPECT_EQ(table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        EXPECT_EQ(grid->Cols(), 12);
        for (int c = 0; c < 12; ++c) {
            SCOPED_TRACE(c);
            const Column& col = columns[c];
            const int twips = grid == &form->Grid_List() ? col.listWidth : col.nvrWidth;
            EXPECT_EQ(grid->TextMatrix(0, c), col.header);
            EXPECT_EQ(table->isColumnHidden(c), twips == 0);
            if (twips == 0) continue;
            // For the Port column 500 twips become 33 pixels; less the grid line that leaves 32,
            // and both cell margins come off that before the text is measured.
            EXPECT_EQ(table->columnWidth(c), Px(twips));
            // The cell's text area: the column less its grid line and the two margins.
            const int room = Px(twips) - 1 - 2 * forms::Grid::kCellMargin;
            EXPECT_LE(metrics.horizontalAdvance(QString(col.widest)), room) << col.widest;
            EXPECT_LE(metrics.horizontalAdvance(QString(col.header)), room) << col.header;
        }
        // Grid lines and the area below the rows white, header text and the selected row dark
        // grey, the selected text in the highlight-text colour.
        const QPalette palette = table->palette();
        EXPECT_EQ(Hex(palette.color(QPalette::Active, QPalette::Base)), "&H00FFFFFF");
        EXPECT_EQ(Hex(palette.color(QPalette::Active, QPalette::Highlight)), Hex(Bgr(kDark)));
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::HighlightedText),
                  QApplication::palette().color(QPalette::Active, QPalette::HighlightedText));
        // These colours are looked up as style sheet text, so the match depends on the exact
        // spelling, spaces and lower case included.
        const QString style = table->styleSheet();
        EXPECT_TRUE(style.contains("gridline-color: #ffffff")) << style.toStdString();
        EXPECT_TRUE(style.contains("color: #404040")) << style.toStdString();
        EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    // The camera grid shows about 13 rows (header excluded).
    QTableWidget* list = form->Grid_List().Table();
    // The viewport leaves out the header, and the division drops a row that is cut off. The grid
    // is 3855 twips, or 257 pixels, high; with a header and rows of 17 pixels at most 240 / 17 =
    // 14 rows fit.
    const int visibleRows = list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
    EXPECT_GE(visibleRows, 12);
    EXPECT_LE(visibleRows, 15);
}

// TabWalk sends Tab key events to the focused widget and lists each control that takes the focus,
// so the expected lists leave out what Tab passes over: disabled controls and the hidden
// txt_camera(9).
TEST_F(MainWindowLayoutTest, KeyboardOrder) {
    // Designed order: disabled controls are skipped.
    EXPECT_EQ(TabWalk(*form, form->cmd_search()),
              (std::vector<std::string>{"cmd_search", "txt_camera(1)", "txt_camera(2)",
                                        "txt_camera(3)", "txt_camera(4)", "txt_camera(5)",
                                        "txt_camera(6)", "txt_camera(7)", "txt_camera(8)",
                                        "cmd_Run(4)", "SSTab1", "Grid_List"}));
    // Enabling the controls that start disabled shows their places: cmd_Run(0) to (3) and
    // txt_camera(0) fall between cmd_search and txt_camera(1), while cmd_Run(4) stays behind the
    // last box.
    for (int i = 0; i < 4; ++i) form->cmd_Run(i).SetEnabled(true);
    form->txt_camera(0).SetEnabled(true);
    EXPECT_EQ(TabWalk(*form, form->cmd_search()),
              (std::vector<std::string>{
                  "cmd_search", "cmd_Run(0)", "cmd_Run(1)", "cmd_Run(2)", "cmd_Run(3)",
                  "txt_camera(0)", "txt_camera(1)", "txt_camera(2)", "txt_camera(3)",
                  "txt_camera(4)", "txt_camera(5)", "txt_camera(6)", "txt_camera(7)",
                  "txt_camera(8)", "cmd_Run(4)", "SSTab1", "Grid_List"}));
    // On the NVR tab its grid takes the camera grid's place.
    form->SSTab1().SetTab(1);
    // The walk starts at cmd_Run(4) so that the tab control and its grid come right after it. Just
    // these three entries are compared; the order of the other controls is covered by the walks
    // above.
    const std::vector<std::string> order = TabWalk(*form, form->cmd_Run(4));
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"cmd_Run(4)", "SSTab1", "Grid_NVR"}));
}

// --- the restore list ----------------------------------------------------------------------------

TEST_F(MainWindowLayoutTest, RestoreListAsDesigned) {
    // The row goes in before the list is created, so that the grid holds the header and this one
    // record when it is checked.
    InsertRow({"00-1A-2B-3C-4D-5E", "Loading bay north", "192.168.100.200", "8080",
               "255.255.255.0", "192.168.100.1", "192.168.100.1", "192.168.100.1", "192.168.100.1",
               "SDC"});
    tool::formList list(*form, folder);
    list.Show();
    QApplication::processEvents();
    ExpectFixedToolWindow(list.Window(), " Restore List", 14295, 6375);
    // The grid fills the window: its 14300 twips round to 953 pixels, the same as the window's
    // 14295, and both are 425 pixels high.
    CheckRow(list, {"Grid_List", "formList", 0, 0, 14300, 6375, "", kSansSerif, kAny, kAny, true,
                    true});
    ASSERT_EQ(list.Controls().size(), 1u);  // the grid is the window's one control

    forms::Grid& grid = list.Grid_List();
    QTableWidget* table = grid.Table();
    const QFontMetrics metrics(table->font());
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(),
              metrics.height() + forms::Grid::kRowMargin);
    struct Column {
        const char* header;
        int width;
    };
    const Column columns[] = {{"", 500},       {"MAC", 1800},  {"Name", 1500},        {"Model", 1000},
                              {"IP", 1500},    {"Port", 500},  {"Subnet Mask", 1500}, {"Gateway", 1500},
                              {"DNS1", 1500},  {"DNS2", 1500}, {"DNS3", 1500},        {"", 0}};
    // Two rows: the header and the saved record. The counts are asserted, so the loop below does
    // not run into cells that are not there.
    ASSERT_EQ(grid.Rows(), 2);
    ASSERT_EQ(grid.Cols(), 12);
    for (int c = 0; c < 12; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(grid.TextMatrix(0, c), columns[c].header);
        EXPECT_EQ(table->isColumnHidden(c), columns[c].width == 0);
        if (columns[c].width == 0) continue;
        EXPECT_EQ(table->columnWidth(c), Px(columns[c].width));
        // The saved row's texts are whole in their columns.
        const int room = Px(columns[c].width) - 1 - 2 * forms::Grid::kCellMargin;
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(grid.TextMatrix(1, c))), room)
            << grid.TextMatrix(1, c);
        EXPECT_LE(metrics.horizontalAdvance(QString(columns[c].header)), room);
    }
    EXPECT_EQ(grid.TextMatrix(1, 1), "00-1A-2B-3C-4D-5E");
    list.Unload();
}

// --- the login dialog ----------------------------------------------------------------------------

TEST(LoginDialogLayout, EveryControlAsDesigned) {
    // This test stands outside the fixture, so it checks the screen, loads the dialog and shows it
    // by itself. FormAccount() hands out a reference, and the Unload at the end pairs with the
    // Load here.
    ExpectTestScreen();
    formAccount& dialog = FormAccount();
    ASSERT_TRUE(dialog.Load());
    dialog.Show();
    QApplication::processEvents();
    QWidget* window = dialog.Window();
    ExpectFixedToolWindow(window, "NVR Login", 4560, 1800);
    ExpectCentred(window);
    ExpectFont(window->font(), kVerdana);

    const std::vector<Row> rows = {
        {"lbAccount(0)", "formAccount", 120, 360, 1215, 255, "User Name :", kSansSerif, kAny, kAny,
         true, true},
        {"lbAccount(1)", "formAccount", 120, 840, 1215, 255, "Password :", kSansSerif, kAny, kAny,
         true, true},
        {"txtAccount(0)", "formAccount", 1440, 240, 3015, 405, "", kSansSerif, kAny, kAny, true,
         true},
        {"txtAccount(1)", "formAccount", 1440, 720, 3015, 405, "", kSansSerif, kAny, kAny, true,
         true},
        {"Command1", "formAccount", 3480, 1200, 975, 495, "Submit", kSansSerif, kAny, kAny, true,
         true},
    };
    for (const Row& row : rows) CheckRow(dialog, row);

    // The user-name box has the focus; the password box shows "*" for every character.
    EXPECT_EQ(FocusedControl(dialog), "txtAccount(0)");
    // TabWalk sets the focus on its first control itself, so the starting focus has to be checked
    // before it.
    EXPECT_EQ(TabWalk(dialog, dialog.Get<forms::TextBox>("txtAccount", 0)),
              (std::vector<std::string>{"txtAccount(0)", "txtAccount(1)", "Command1"}));
    auto& password = dialog.Get<forms::TextBox>("txtAccount", 1);
    password.SetFocus();
    forms::test::Type(password, "s3cret");
    EXPECT_EQ(password.Text(), "s3cret");
    // The cast relies on the box's widget being a QLineEdit. displayText() is what the user sees,
    // six asterisks for six characters, while Text() still returns the typed word.
    auto* edit = static_cast<QLineEdit*>(password.Widget());
    EXPECT_EQ(edit->displayText().toStdString(), "******");
    dialog.Unload();
}

}  // namespace
}  // namespace layout
