/*
 * Tests a form library that sits on Qt widgets and measures in twips. A typical test hands
 * TestForm a design callback that adds controls and handlers, shows or runs the form, drives it
 * through the forms::test helpers, and compares recorded events with an expected list. The fixture
 * hooks message boxes and end requests, so that boxes are answered without a user and both are
 * kept as data. Those hooks outlive a single test, which is why they are set and cleared around
 * each one. Modal shows and Run block, so tests queue their actions on a zero-delay timer
 * beforehand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/forms/runtime.h"
#include "platform/forms/testing.h"
#include "platform/ui/messagebox.h"

namespace {

using namespace forms;

// Records every message box and end request; boxes are answered with `answer`.
class FormsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The call is copied into `boxes` and `answer` is read at the moment of the call, so a
        // test may change the reply at any point before the box is raised.
        ui::SetMessageBoxHook([this](const ui::MessageBoxCall& call) {
            boxes.push_back(call);
            return answer;
        });
        // Statuses are kept in call order, so a test can check how often an end was requested as
        // well as with which status.
        SetEndHook([this](int status) { ends.push_back(status); });
        // Drops an end request left over from earlier, so EndRequested() reflects this test alone.
        ResetEnd();
    }
    void TearDown() override {
        // The hooks capture `this`, and the fixture object is destroyed after TearDown. A hook
        // left in place would write into a dead object at the next message box or end request.
        ui::SetMessageBoxHook({});
        SetEndHook({});
        // SetUp installs no pop-up hook. Clearing it here keeps one left by a test from answering
        // a menu in the next.
        SetPopupHook({});
        ResetEnd();
    }

    std::vector<ui::MessageBoxCall> boxes;
    std::vector<int> ends;
    int answer = ui::IDOK;
};

// A form whose Design is supplied by the test.
class TestForm : public Form {
  public:
    // The callback is stored here and runs later in Design(). It receives the form as its
    // argument, so a lambda need not capture a form that is still being constructed.
    explicit TestForm(std::function<void(TestForm&)> design = {})
        : Form("form_test"), design_(std::move(design)) {}
    using Form::Add;
    using Form::AddArray;
    using Form::AddMenu;

    // Optional callbacks, to be set before Show or Run. Each is called after its event has been
    // recorded, so a step whose callback throws still appears in `events`.
    std::function<void()> on_initialize, on_load, on_unload;
    // Unloading does not clear this, so a form that is shown twice holds both cycles in one list.
    std::vector<std::string> events;

  protected:
    void Design() override {
        events.push_back("Design");
        // At 15 twips a pixel this is 400 by 300 pixels, the size that the placement and
        // screenshot tests expect.
        SetClientSize(6000, 4500);
        if (design_) design_(*this);
    }
    void Form_Initialize() override {
        events.push_back("Initialize");
        if (on_initialize) on_initialize();
    }
    void Form_Load() override {
        events.push_back("Load");
        if (on_load) on_load();
    }
    void Form_Activate() override { events.push_back("Activate"); }
    void Form_Unload() override {
        events.push_back("Unload");
        if (on_unload) on_unload();
    }

  private:
    std::function<void(TestForm&)> design_;
};

// The events without activations, whose timing is the window system's.
std::vector<std::string> Lifecycle(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e != "Activate") out.push_back(e);
    return out;
}

// --- units and colours ---------------------------------------------------------------------------

TEST(FormsUnits, TwipsToPixelsAtScreenDpi) {
    // The pixel values below hold at 96 dpi only, where a pixel is 1440 / 96 = 15 twips. The
    // assertion stops the test on another setting instead of reporting every row.
    ASSERT_DOUBLE_EQ(ScreenDpi(), 96.0);
    // The last two rows pin the rounding: 8 twips are 0.53 of a pixel and give 1, while 7 are 0.47
    // and give 0. Truncation would fail the first of them.
    struct Case {
        int twips, pixels;
    } cases[] = {{0, 0},       {15, 1},     {30, 2},    {120, 8}, {360, 24},
                 {13815, 921}, {7680, 512}, {1215, 81}, {8, 1},   {7, 0}};
    for (auto c : cases) EXPECT_EQ(TwipsToPixels(c.twips), c.pixels) << c.twips;
    EXPECT_EQ(PixelsToTwips(921), 13815);
}

TEST(FormsUnits, BgrColours) {
    // Red is in the lowest byte and blue in the third, the reverse of the usual RGB notation.
    EXPECT_EQ(ColorFromBgr(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(ColorFromBgr(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(ColorFromBgr(0x00404040), QColor(0x40, 0x40, 0x40));
    // Three different channel values make any swap visible: blue is 0xE0, green 0xC0 and red 0xA0.
    EXPECT_EQ(ColorFromBgr(0x00E0C0A0), QColor(0xA0, 0xC0, 0xE0));
    EXPECT_EQ(BgrFromColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
    // The system colour constants are looked up in the application palette instead of being split
    // into channels.
    EXPECT_EQ(ColorFromBgr(kSysButtonFace), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(ColorFromBgr(kSysHighlightText),
              QApplication::palette().color(QPalette::HighlightedText));
}

TEST_F(FormsTest, ControlsArePlacedInTwipsInsideTheirContainers) {
    TestForm form([](TestForm& f) {
        auto& tabs = f.Add<TabControl>(f, "SSTab1");
        tabs.Move(0, 30, 5400, 3000);
        tabs.SetTabs(2);
        auto& frame = f.Add<Frame>(tabs.Page(1), "frame_NVR");
        frame.Move(120, 360, 4800, 2400);
        f.Add<Grid>(frame, "Grid_NVR").Move(120, 360, 4500, 1500);
    });
    // Load() runs Design without showing the window, which is enough to check geometry.
    ASSERT_TRUE(form.Load());
    auto& grid = form.Get<Grid>("Grid_NVR");
    // The rectangle is relative to the frame: 120 / 15 = 8, 360 / 15 = 24, 4500 / 15 = 300 and
    // 1500 / 15 = 100.
    EXPECT_EQ(grid.Widget()->geometry(), QRect(8, 24, 300, 100));
    // Offsets add up through frame, tab page and tab control: 0+8+8 and 2+24+24 pixels.
    EXPECT_EQ(grid.Widget()->mapTo(form.Window(), QPoint(0, 0)), QPoint(16, 50));
    // The control's own properties read back in twips, although the widget beneath it is placed in
    // pixels.
    EXPECT_EQ(grid.Left(), 120);
    EXPECT_EQ(grid.Width(), 4500);
    EXPECT_EQ(form.Window()->size(), QSize(400, 300));
}

// --- control arrays and events -------------------------------------------------------------------

TEST_F(FormsTest, ControlArrayEventsCarryTheIndex) {
    std::vector<std::string> seen;
    TestForm form([&](TestForm& f) {
        // Handlers belong to the array, not to its elements, and receive the element's index. They
        // are assigned after the elements were added and still apply to them.
        auto& buttons = f.AddArray<CommandButton>("cmd_Run");
        for (int i = 0; i < 5; ++i) buttons.Add(i, f).Move(1215 * i, 0, 1215, 495);
        buttons.Click = [&](int i) { seen.push_back("click " + std::to_string(i)); };
        auto& boxes = f.AddArray<TextBox>("txt_camera");
        for (int i = 0; i < 3; ++i) boxes.Add(i, f).Move(0, 600 + 400 * i, 1600, 350);
        boxes.Change = [&](int i) { seen.push_back("change " + std::to_string(i)); };
        boxes.MouseDown = [&](int i, int button, int, float, float) {
            seen.push_back("down " + std::to_string(i) + " " + std::to_string(button));
        };
    });
    form.Show();
    test::Click(form.Get<CommandButton>("cmd_Run", 3));
    test::Type(form.Get<TextBox>("txt_camera", 2), "x");
    // Setting text from code raises Change just as typing does, provided that the text differs
    // from the current one.
    form.Get<TextBox>("txt_camera", 1).SetText("by code");
    form.Get<TextBox>("txt_camera", 1).SetText("by code");  // unchanged text: no Change
    test::MouseClick(form.Get<TextBox>("txt_camera", 0), vbRightButton);
    EXPECT_EQ(seen, (std::vector<std::string>{"click 3", "change 2", "change 1", "down 0 2"}));

    // The array holds indexes 0 to 4. Control() answers an unknown index with null, whereas Get()
    // throws when the type does not match.
    EXPECT_EQ(form.Control("cmd_Run", 7), nullptr);
    EXPECT_EQ(form.Control("cmd_Run"), nullptr);  // an array element is found only by index
    // Element 3 exists but is a CommandButton, so asking for it as a Label is an error and not a
    // bad cast.
    EXPECT_THROW(form.Get<Label>("cmd_Run", 3), Error);
    form.Unload();
}

TEST_F(FormsTest, DisabledOrLockedTextBoxTakesNoTyping) {
    TestForm form([](TestForm& f) {
        auto& boxes = f.AddArray<TextBox>("txt_camera");
        for (int i = 0; i < 4; ++i) {
            auto& box = boxes.Add(i, f);
            box.Move(0, 400 * i, 1600, 350);
            box.SetText("02-37");
        }
        // Box 0 is disabled, box 1 locked and box 3 limited in length. Box 2 stays plain to show
        // that the typing itself works.
        boxes[0].SetEnabled(false);
        boxes[1].SetLocked(true);
        boxes[3].SetMaxLength(7);
    });
    form.Show();
    for (int i = 0; i < 4; ++i) test::Type(form.Get<TextBox>("txt_camera", i), "-58");
    EXPECT_EQ(form.Get<TextBox>("txt_camera", 0).Text(), "02-37");
    EXPECT_EQ(form.Get<TextBox>("txt_camera", 1).Text(), "02-37");
    EXPECT_EQ(form.Get<TextBox>("txt_camera", 2).Text(), "02-37-58");
    // Five characters are already there and the limit is 7, so of "-58" the first two are accepted
    // and the "8" is dropped.
    EXPECT_EQ(form.Get<TextBox>("txt_camera", 3).Text(), "02-37-5");
    // Code still fills a disabled box.
    form.Get<TextBox>("txt_camera", 0).SetText("02-37-58-00-00-00");
    EXPECT_EQ(form.Get<TextBox>("txt_camera", 0).Text(), "02-37-58-00-00-00");
    form.Unload();
}

// --- tab control ---------------------------------------------------------------------------------

TEST_F(FormsTest, TabClickOnChangeByCodeAndByUserOnly) {
    std::vector<std::pair<int, int>> clicks;  // (previous, current)
    TabControl* tabs = nullptr;
    TestForm form([&](TestForm& f) {
        tabs = &f.Add<TabControl>(f, "SSTab1");
        tabs->Move(0, 30, 5400, 3000);
        tabs->SetTabs(2);
        tabs->SetTabCaption(0, "Search Camera");
        tabs->SetTabCaption(1, "Search NVR");
        tabs->SetTab(1);  // design state; no handler yet
        f.Add<Label>(tabs->Page(0), "on_tab0");
        // Assigned after SetTab(1), so the initial choice is not recorded. When the handler runs,
        // Tab() already gives the new tab and the old one comes in as the argument.
        tabs->Click = [&](int previous) { clicks.emplace_back(previous, tabs->Tab()); };
    });
    form.Show();
    // Showing the form must raise no Click for the tab that is already selected; an extra entry
    // here would shift the list compared below.
    ASSERT_TRUE(clicks.empty());
    tabs->SetTab(0);
    tabs->SetTab(0);  // same tab again: no click
    test::ClickTab(*tabs, 1);
    test::ClickTab(*tabs, 1);
    test::ClickTab(*tabs, 0);
    // Starting on tab 1, SetTab(0) gives {1, 0}, the click on tab 1 gives {0, 1} and the click on
    // tab 0 gives {1, 0}. The two repeats add nothing.
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(tabs->TabCaption(1), "Search NVR");
    EXPECT_TRUE(form.Get<Label>("on_tab0").Widget()->isVisible());
    tabs->SetTab(1);
    // The label is hidden on screen because its page is not the current one.
    EXPECT_FALSE(form.Get<Label>("on_tab0").Widget()->isVisible());
    EXPECT_TRUE(form.Get<Label>("on_tab0").Visible());  // its own property is unchanged
    // With two tabs the valid indexes are 0 and 1.
    EXPECT_THROW(tabs->SetTab(2), Error);
    form.Unload();
}

// --- grid ----------------------------------------------------------------------------------------

struct GridForm : TestForm {
    // The base constructor stores this lambda without running it. That matters because `grid` is
    // initialised to null after the base is built; the lambda sets it later, when the form is
    // loaded, so `grid` must not be used before Show or Load.
    GridForm()
        : TestForm([this](TestForm& f) {
              grid = &f.Add<Grid>(f, "Grid_List");
              grid->Move(0, 0, 6000, 3000);
              grid->SetCols(12);
              // Records the current row beside the row under the pointer, since the two differ
              // when a right click leaves the selection alone.
              grid->MouseDown = [this](int button, int, float, float) {
                  events.push_back("down " + std::to_string(button) + " row " +
                                   std::to_string(grid->Row()) + " mouse " +
                                   std::to_string(grid->MouseRow()));
              };
              grid->Click = [this] { events.push_back("click " + std::to_string(grid->Row())); };
          }) {}
    Grid* grid = nullptr;
};

TEST_F(FormsTest, GridCellsRowsAndHiddenColumns) {
    GridForm form;
    form.Show();
    Grid& g = *form.grid;
    // A new grid has two rows: row 0, the header, and one data row.
    EXPECT_EQ(g.Rows(), 2);
    EXPECT_EQ(g.Cols(), 12);
    g.SetTextMatrix(0, 1, "MAC");
    // Grid row 0 is kept in the table's horizontal header and not among its rows, so grid row r is
    // table row r - 1.
    EXPECT_EQ(g.Table()->horizontalHeaderItem(1)->text(), "MAC");
    g.SetRows(4);
    g.SetTextMatrix(3, 11, "SDC");
    g.SetTextMatrix(1, 0, "1");
    EXPECT_EQ(g.TextMatrix(3, 11), "SDC");
    EXPECT_EQ(g.TextMatrix(2, 5), "");
    g.SetRows(1);  // header row only
    EXPECT_EQ(g.Table()->rowCount(), 0);
    // Header text survives the removal of the data rows.
    EXPECT_EQ(g.TextMatrix(0, 1), "MAC");
    g.SetRows(3);
    EXPECT_EQ(g.TextMatrix(1, 0), "");  // dropped rows come back empty

    // With 3 rows and 12 columns, each pair lies just outside one edge. Reading and writing must
    // both refuse it.
    for (auto [row, col] : std::vector<std::pair<int, int>>{{3, 0}, {-1, 0}, {0, 12}, {0, -1}}) {
        EXPECT_THROW(g.TextMatrix(row, col), Error) << row << "," << col;
        EXPECT_THROW(g.SetTextMatrix(row, col, "x"), Error) << row << "," << col;
    }
    // The header row counts as a row, so the smallest valid count is 1.
    EXPECT_THROW(g.SetRows(0), Error);

    // A width of 0 hides the column and reads back as 0; a later non-zero width shows it again.
    g.SetColWidth(3, 0);
    g.SetColWidth(4, 1500);
    EXPECT_TRUE(g.Table()->isColumnHidden(3));
    EXPECT_EQ(g.ColWidth(3), 0);
    EXPECT_EQ(g.Table()->columnWidth(4), 100);
    g.SetColWidth(3, 1300);
    EXPECT_FALSE(g.Table()->isColumnHidden(3));
    form.Unload();
}

// The columns of a cell's rectangle in the grid's picture that hold text ink, and whether the
// upper half of the text holds ink in the given column.
struct Ink {
    // Positions count from the cell's left edge. Both stay -1 when no dark pixel is found, so
    // callers must check for that before measuring.
    int left = -1, right = -1;
    std::vector<bool> upper;  // per column of the cell
};

Ink InkOf(Grid& g, int row, int col) {
    QTableWidget* t = g.Table();
    // The row passed in is a grid row and the model has no header row, hence the minus one.
    const QRect cell = t->visualRect(t->model()->index(row - 1, col));
    // visualRect() gives viewport coordinates and the viewport alone is grabbed, so the cell's
    // rectangle indexes the picture directly as long as the device pixel ratio is 1.
    const QImage picture = t->viewport()->grab().toImage();
    Ink ink;
    ink.upper.assign(static_cast<std::size_t>(cell.width()), false);
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            // Anything at grey level 160 or lighter counts as background, which drops faint
            // anti-aliased edges. The test therefore has to use dark text on a light cell.
            if (qGray(picture.pixel(x, y)) >= 160) continue;
            // Columns are scanned from left to right, so the first hit fixes `left` and the last
            // one leaves its column in `right`.
            if (ink.left < 0) ink.left = x - cell.left();
            ink.right = x - cell.left();
            // The dots of an ellipsis sit near the baseline, so ink in the upper half shows a real
            // glyph.
            if (y < cell.center().y()) ink.upper[static_cast<std::size_t>(x - cell.left())] = true;
        }
    return ink;
}

TEST_F(FormsTest, GridCellTextStartsAtItsMarginAndIsCutNotElided) {
    GridForm form;
    form.Show();
    Grid& g = *form.grid;
    g.SetFont("Arial", 9);
    g.SetBackColor(0x00FFFFFF);
    g.SetForeColor(0x00000000);
    g.SetRows(3);
    // 500 twips come to 33 pixels, room for the four digits but not for the eight.
    g.SetColWidth(1, 500);
    g.SetColWidth(2, 500);
    g.SetTextMatrix(2, 1, "8080");
    g.SetTextMatrix(2, 2, "88888888");
    // Lets pending layout and repaint events finish before the cells are measured and grabbed.
    QApplication::processEvents();

    const int width = g.Table()->columnWidth(1) - 1;  // less the grid line
    const Ink fits = InkOf(g, 2, 1);
    ASSERT_GE(fits.left, 0) << "no text drawn";
    EXPECT_GE(fits.left, Grid::kCellMargin);
    // One pixel of slack allows for the blank space a font may leave before its first glyph.
    EXPECT_LE(fits.left, Grid::kCellMargin + 1);
    EXPECT_LT(fits.right, width - 1);  // whole, with room to spare
    // A text longer than its cell runs on to the cell's edge, its glyphs whole in height up to
    // there: no ellipsis.
    const Ink cut = InkOf(g, 2, 2);
    EXPECT_GE(cut.right, width - 2);
    bool upperNearEdge = false;
    // One inked column among the last four is enough, because a gap between two digits may fall on
    // some of them.
    for (int x = width - 4; x < width; ++x) upperNearEdge |= cut.upper[static_cast<std::size_t>(x)];
    EXPECT_TRUE(upperNearEdge);
    // Rows are the font's height and the margin.
    EXPECT_EQ(g.Table()->rowHeight(1), QFontMetrics(g.Table()->font()).height() + Grid::kRowMargin);
    form.Unload();
}

TEST_F(FormsTest, GridClickSelectsRowAndRightButtonKeepsIt) {
    GridForm form;
    form.Show();
    Grid& g = *form.grid;
    g.SetRows(5);
    EXPECT_EQ(g.Row(), 1);
    test::ClickGridCell(g, 3, 4);
    EXPECT_EQ(g.Row(), 3);
    EXPECT_EQ(g.RowSel(), 3);
    EXPECT_EQ(g.Col(), 4);
    auto selected = g.Table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 2);  // table row 2 is grid row 3
    // A right click changes MouseRow() but leaves Row() on the selected row, so a handler can tell
    // the two apart.
    test::ClickGridCell(g, 4, 1, vbRightButton);
    EXPECT_EQ(g.Row(), 3);
    EXPECT_EQ(g.MouseRow(), 4);
    g.SetRow(2);
    EXPECT_EQ(g.RowSel(), 2);
    // Five rows make 4 the last valid index.
    EXPECT_THROW(g.SetRow(5), Error);
    g.SetRows(2);  // the current row goes with the rows
    // Row 2 was current and has been dropped, so the current row falls back to the last one left.
    EXPECT_EQ(g.Row(), 1);
    // The left press has already moved the selection when MouseDown runs, hence row 3 in both
    // numbers. The right press yields MouseDown without Click, and the moves made from code add no
    // event.
    std::vector<std::string> expected = {"Initialize",           "Design",  "Load",
                                         "down 1 row 3 mouse 3", "click 3", "down 2 row 3 mouse 4"};
    EXPECT_EQ(Lifecycle(form.events), expected);
    form.Unload();
}

// --- message boxes -------------------------------------------------------------------------------

TEST_F(FormsTest, MsgBoxGoesThroughTheHookWithFlagsAndTitle) {
    SetProgramTitle("Vantrel");
    // An empty title falls back to the program title, and a button set and an icon add up to one
    // value that maps to combined flags.
    struct Case {
        int buttons;
        std::string title;
        unsigned flags;
        std::string caption;
    } cases[] = {
        {vbOKOnly, "", ui::MB_OK, "Vantrel"},
        {vbYesNo + vbQuestion, "Restore", ui::MB_YESNO | ui::MB_ICONQUESTION, "Restore"},
        {vbCritical, "", ui::MB_ICONSTOP, "Vantrel"},
        {vbExclamation, "", ui::MB_ICONEXCLAMATION, "Vantrel"},
        {vbInformation, "", ui::MB_ICONINFORMATION, "Vantrel"},
    };
    // The hook gives this reply whatever buttons the box has, so even an OK-only box must come
    // back as vbYes.
    answer = ui::IDYES;
    for (const auto& c : cases) {
        boxes.clear();
        EXPECT_EQ(MsgBox("Saved !", c.buttons, c.title), vbYes);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Saved !");
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].flags, c.flags);
    }
}

// --- error rules ---------------------------------------------------------------------------------

TEST(FormsResumeNext, SkipsOnlyTheFailingStatement) {
    std::vector<int> ran;
    // Each call on `rn` stands for one statement: an exception ends that lambda, is counted, and
    // the next call runs as usual.
    ResumeNext rn;
    rn([&] { ran.push_back(1); });
    rn([&] {
        throw std::runtime_error("Invalid use of Null");
        ran.push_back(2);
    });
    rn([&] { ran.push_back(3); });
    // A condition that throws counts as true, so the body runs and 4 is recorded. A condition that
    // is plainly false skips its body, so 5 is not.
    if (rn.Cond([&]() -> bool { throw Error("Type mismatch"); })) rn([&] { ran.push_back(4); });
    if (rn.Cond([] { return false; })) rn([&] { ran.push_back(5); });
    rn([] { throw 42; });  // not a std::exception
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
    // The runtime_error, the failed condition and the thrown int each count once.
    EXPECT_EQ(rn.Failures(), 3);
}

TEST_F(FormsTest, FailingHandlerAfterStartUpIsReportedAndProgramGoesOn) {
    SetProgramTitle("Vantrel");
    int clicks = 0;
    TestForm form([&](TestForm& f) {
        auto& b = f.Add<CommandButton>(f, "Command1");
        b.Move(0, 0, 975, 495);
        b.Click = [&] {
            // Counted before the throw, so the first click registers too and the second one takes
            // the path without an error.
            ++clicks;
            if (clicks == 1) throw std::runtime_error("Object required");
        };
    });
    form.Show();
    test::Click(form.Get<CommandButton>("Command1"));
    // The exception does not escape from the click. It is turned into one box with its message as
    // the text and the program title as the caption.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Vantrel");
    EXPECT_EQ(boxes[0].text, "Object required");
    EXPECT_TRUE(ends.empty());
    EXPECT_FALSE(EndRequested());
    test::Click(form.Get<CommandButton>("Command1"));  // the form still works
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(form.Loaded());
    form.Unload();
}

TEST_F(FormsTest, StartUpFailureEndsWithNonZeroStatus) {
    SetProgramTitle("Vantrel");
    // TestForm records an event before its callback runs, so each list ends with the step that
    // failed and shows that later steps were not reached.
    struct Case {
        const char* step;
        std::vector<std::string> events;
    } cases[] = {
        {"Initialize", {"Initialize"}},
        {"Design", {"Initialize", "Design"}},  // a hosted control cannot be created
        {"Load", {"Initialize", "Design", "Load"}},
    };
    for (const auto& c : cases) {
        boxes.clear();
        ends.clear();
        ResetEnd();
        std::string step = c.step;
        // Does nothing unless `here` is the step under test, so one form serves all three cases.
        auto fail = [step](const char* here) {
            if (step == here) throw std::runtime_error("Could not find file 'data.mdb'");
        };
        TestForm form([&](TestForm&) { fail("Design"); });
        form.on_initialize = [&] { fail("Initialize"); };
        form.on_load = [&] { fail("Load"); };
        // The failure is reported twice over: as Run's return value and through the end hook.
        EXPECT_EQ(forms::Run(form), 1) << step;
        EXPECT_EQ(ends, std::vector<int>{1}) << step;
        EXPECT_EQ(form.events, c.events) << step;
        EXPECT_FALSE(form.IsVisible()) << step;
        ASSERT_EQ(boxes.size(), 1u) << step;
        EXPECT_EQ(boxes[0].caption, "Vantrel");
        EXPECT_EQ(boxes[0].text, "Could not find file 'data.mdb'");
        // Start-up must count as over even after a failure, or the state would carry into the next
        // pass.
        EXPECT_FALSE(InStartup());
    }
}

TEST_F(FormsTest, RunEndsWhenTheOnlyFormIsUnloadedByItsCloseBox) {
    TestForm form;
    // Queued before Run because Run blocks. The timer fires once the event loop is turning, when
    // the form is already visible.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(form.IsVisible());
        form.Window()->close();  // the close box
    });
    EXPECT_EQ(forms::Run(form), 0);
    EXPECT_EQ(Lifecycle(form.events),
              (std::vector<std::string>{"Initialize", "Design", "Load", "Unload"}));
    EXPECT_FALSE(form.Loaded());
    // Closing the last form is a normal finish: Run returns 0 and no end request is made.
    EXPECT_TRUE(ends.empty());
}

TEST_F(FormsTest, EndInsideTheLoopReturnsItsStatus) {
    SetEndHook({});  // the real End: leaves Run's loop
    TestForm form;
    QTimer::singleShot(0, [] { End(3); });
    EXPECT_EQ(forms::Run(form), 3);
    // The request remains set after Run has returned; ResetEnd in TearDown clears it.
    EXPECT_TRUE(EndRequested());
    form.Unload();
}

TEST_F(FormsTest, ActivateRunsWhenTheFormBecomesActive) {
    TestForm form;
    form.Show();
    QCoreApplication::processEvents();  // activation is delivered by the window system
    // Compares the unfiltered list, so an Activate that came early, twice or not at all would fail
    // here.
    EXPECT_EQ(form.events, (std::vector<std::string>{"Initialize", "Design", "Load", "Activate"}));
    form.Unload();
}

// --- modal forms ---------------------------------------------------------------------------------

TEST_F(FormsTest, ModalFormIsLoadedAfreshForEveryShow) {
    std::string user;
    TestForm login([&](TestForm& f) {
        auto& boxes = f.AddArray<TextBox>("txtAccount");
        boxes.Add(0, f).Move(1440, 240, 3015, 405);
        auto& submit = f.Add<CommandButton>(f, "Command1");
        submit.Move(3480, 1200, 975, 495);
        // The text has to be read before Unload(), since the next load builds new controls.
        // Unload() is also what lets the modal Show return.
        submit.Click = [&f, &user] {
            user = f.Get<TextBox>("txtAccount", 0).Text();
            f.Unload();
        };
    });
    // Show(vbModal) does not return until the form is unloaded, so the typing and the click must
    // be queued first.
    QTimer::singleShot(0, [&] {
        test::Type(login.Get<TextBox>("txtAccount", 0), " admin ");
        test::Click(login.Get<CommandButton>("Command1"));
    });
    login.Show(vbModal);
    // The surrounding spaces arrive untouched: the text box does not trim its text.
    EXPECT_EQ(user, " admin ");
    EXPECT_FALSE(login.Loaded());

    QTimer::singleShot(0, [&] {
        // The account typed in the first round is gone because Design has run again and made a new
        // text box.
        EXPECT_EQ(login.Get<TextBox>("txtAccount", 0).Text(), "");
        login.Window()->close();
    });
    login.Show(vbModal);
    EXPECT_FALSE(login.Loaded());
    // Initialize happens once for the object, while Design, Load and Unload repeat with every
    // show.
    EXPECT_EQ(Lifecycle(login.events),
              (std::vector<std::string>{"Initialize", "Design", "Load", "Unload", "Design", "Load",
                                        "Unload"}));
}

// --- pop-up menu ---------------------------------------------------------------------------------

TEST_F(FormsTest, PopupMenuItemPick) {
    std::vector<std::string> picked;
    TestForm* self = nullptr;
    TestForm form([&](TestForm& f) {
        self = &f;
        auto& menu = f.AddMenu("mnu_manual", "Manual");
        // Hiding the top-level menu does not stop it from being opened as a pop-up.
        menu.SetVisible(false);
        menu.AddItem("mnu_item", "Item :").SetVisible(false);
        menu.AddItem("mnu_restor_setting", "Restor Setting").Click = [&] {
            picked.push_back("restore");
        };
        menu.AddItem("mnu_search", "Search").Click = [&] { picked.push_back("search"); };
        // The hidden item gets a handler too, so a wrong pick of it would show up in `picked`.
        menu.Item("mnu_item")->Click = [&] { picked.push_back("item"); };
        auto& grid = f.Add<Grid>(f, "Grid_List");
        grid.Move(0, 0, 6000, 3000);
        grid.MouseDown = [&](int button, int, float, float) {
            if (button == vbRightButton) self->PopupMenu(*self->FindMenu("mnu_manual"));
        };
    });
    form.Show();
    std::string popped;
    // The choice must be armed before the action that opens the menu. `popped` receives the name
    // of the menu that opened.
    test::PickNextPopupItem("mnu_search", &popped);
    test::ClickGridCell(form.Get<Grid>("Grid_List"), 1, 0, vbRightButton);
    EXPECT_EQ(popped, "mnu_manual");
    test::PickNextPopupItem("mnu_item");  // hidden: cannot be picked
    form.PopupMenu(*form.FindMenu("mnu_manual"));
    test::PickNextPopupItem("");
    form.PopupMenu(*form.FindMenu("mnu_manual"));
    // The left click opens no menu, so this choice stays armed until the PopupMenu call after it,
    // which yields "restore".
    test::PickNextPopupItem("mnu_restor_setting");
    test::ClickGridCell(form.Get<Grid>("Grid_List"), 1, 0, vbLeftButton);  // no pop-up
    form.PopupMenu(*form.FindMenu("mnu_manual"));
    EXPECT_EQ(picked, (std::vector<std::string>{"search", "restore"}));
    EXPECT_NE(form.FindMenuItem("mnu_search"), nullptr);
    form.Unload();
}

// --- other controls ------------------------------------------------------------------------------

TEST_F(FormsTest, ImageDblClickAndMousePointer) {
    int dbl = 0;
    TestForm form([&](TestForm& f) {
        auto& image = f.Add<Image>(f, "Image1");
        image.Move(120, 120, 2010, 960);
        image.SetStretch(true);
        QImage logo(190, 80, QImage::Format_RGB32);
        logo.fill(Qt::blue);
        image.SetPicture(logo);
        // With vbCustom the image shows the pointing hand, as checked below.
        image.SetMousePointer(vbCustom);
        image.DblClick = [&] { ++dbl; };
    });
    form.Show();
    auto& image = form.Get<Image>("Image1");
    test::DblClick(image);
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(image.Widget()->cursor().shape(), Qt::PointingHandCursor);
    // A picture that cannot be loaded raises an error instead of leaving the image silently empty.
    EXPECT_THROW(image.LoadPicture("/nonexistent/logo.png"), Error);
    form.SetMousePointer(vbHourglass);
    EXPECT_EQ(form.Window()->cursor().shape(), Qt::WaitCursor);
    form.SetMousePointer(vbDefault);
    EXPECT_EQ(form.Window()->cursor().shape(), Qt::ArrowCursor);
    form.Unload();
}

TEST_F(FormsTest, TreeViewNodesAndNodeClick) {
    std::vector<std::string> clicked;
    TestForm form([&](TestForm& f) {
        auto& images = f.Add<ImageList>(f, "Image_Product_48");
        images.SetImageSize(48, 48);
        // The list's single image has index 1, which makes 2 the first index out of range.
        images.Add(QImage(48, 48, QImage::Format_RGB32), "cam");
        auto& tree = f.Add<TreeView>(f, "DeviceTree");
        tree.Move(0, 0, 3000, 3000);
        tree.NodeClick = [&](Node& n) {
            clicked.push_back(n.Key() + " " + std::to_string(n.Index()));
        };
    });
    form.Show();
    auto& tree = form.Get<TreeView>("DeviceTree");
    EXPECT_THROW(tree.AddNode("img", "x", 1), Error);  // no image list yet
    tree.SetImageList(&form.Get<ImageList>("Image_Product_48"));
    // The second pass adds the same keys again, which works only because ClearNodes() also forgets
    // the keys.
    for (int pass = 0; pass < 2; ++pass) {
        tree.ClearNodes();
        tree.AddNode("MJPG_CAM", "MJPEG Camera (0)");
        tree.AddNode("MP4_CAM", "MPEG4 Camera (0)", 1);
    }
    EXPECT_EQ(tree.NodeCount(), 2);
    EXPECT_EQ(tree.Tree()->topLevelItemCount(), 2);
    // Three refusals: a key already in use, an image index past the list, and an unknown parent.
    // None of them may leave a node behind, as the child added next still gets index 3.
    EXPECT_THROW(tree.AddNode("MP4_CAM", "again"), Error);
    EXPECT_THROW(tree.AddNode("bad", "x", 2), Error);
    EXPECT_THROW(tree.AddNode("child", "x", 0, "missing"), Error);
    Node& child = tree.AddNode("child", "Compact", 0, "MJPG_CAM");
    // A child of a collapsed node is not on screen, so its parent must be expanded before the
    // child can be clicked.
    tree.NodeAt(1).SetExpanded(true);
    EXPECT_EQ(child.Parent(), &tree.NodeAt(1));
    test::ClickNode(tree, tree.NodeAt(2));
    test::ClickNode(tree, child);
    EXPECT_EQ(clicked, (std::vector<std::string>{"MP4_CAM 2", "child 3"}));
    form.Unload();
}

TEST_F(FormsTest, TabOrderFollowsTabIndexAndSkipsDisabled) {
    TestForm form([](TestForm& f) {
        auto& a = f.Add<TextBox>(f, "a");
        auto& b = f.Add<CommandButton>(f, "b");
        auto& c = f.Add<TextBox>(f, "c");
        auto& d = f.Add<CommandButton>(f, "d");
        f.Add<Label>(f, "label");
        // By index the order is b, d, a, c, unlike the order of creation. With d disabled, Tab
        // should visit b, a, c.
        a.SetTabIndex(2);
        b.SetTabIndex(0);
        c.SetTabIndex(3);
        d.SetTabIndex(1);
        d.SetEnabled(false);
    });
    form.Show();
    auto name = [&](QWidget* w) { return w->objectName().toStdString(); };
    form.Get<CommandButton>("b").SetFocus();
    std::vector<std::string> order;
    QWidget* w = form.Get<CommandButton>("b").Widget();
    for (int i = 0; i < 3; ++i) {
        order.push_back(name(w));
        // Qt's focus chain is a ring that also holds widgets Tab does not stop at, so the walk
        // passes over those that are disabled, hidden or without tab focus.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisible());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
    form.Unload();
}

TEST_F(FormsTest, ScreenshotWritesPng) {
    // The directory and the pictures in it are deleted when this object goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestForm form([](TestForm& f) {
        f.SetBackColor(0x00E0E0E0);
        auto& label = f.Add<Label>(f, "lbNote");
        label.Move(120, 120, 3000, 735);
        label.SetForeColor(0x000000FF);
        label.SetCaption("Note");
    });
    std::string path = dir.filePath("main.png").toStdString();
    EXPECT_FALSE(test::SaveScreenshot(form, path));  // not loaded
    form.Show();
    ASSERT_TRUE(test::SaveScreenshot(form, path));
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(400, 300));
    // The bottom right pixel lies outside the label, so it shows the form's own background colour.
    EXPECT_EQ(shot.pixelColor(399, 299), QColor(0xE0, 0xE0, 0xE0));

    // The same window again is the same picture; another caption changes a few of its pixels.
    const std::string again = dir.filePath("again.png").toStdString();
    ASSERT_TRUE(test::SaveScreenshot(form, again));
    EXPECT_EQ(test::PictureDifference(path, again), 0.0);
    form.Get<Label>("lbNote").SetCaption("Other");
    const std::string other = dir.filePath("other.png").toStdString();
    ASSERT_TRUE(test::SaveScreenshot(form, other));
    const double changed = test::PictureDifference(path, other);
    EXPECT_GT(changed, 0.0);
    // The label covers 200 by 49 of the 400 by 300 pixels, about 8 percent, and the text fills
    // just part of that.
    EXPECT_LT(changed, 0.05);
    // A missing file counts as a complete difference, as does a picture of another size, so a
    // failed comparison cannot pass for a match.
    EXPECT_EQ(test::PictureDifference(path, dir.filePath("missing.png").toStdString()), 1.0);
    QImage(10, 10, QImage::Format_RGB32).save(dir.filePath("small.png"));
    EXPECT_EQ(test::PictureDifference(path, dir.filePath("small.png").toStdString()), 1.0);
    form.Unload();
}

}  // namespace
