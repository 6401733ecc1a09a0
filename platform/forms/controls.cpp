/*
 * Builds a set of form controls on Qt widgets. Each constructor creates its widget, hands it to
 * Control and, where the class needs it, keeps a typed pointer; setters store what Qt does not
 * keep and push it to the widget, often through a shared refresh method. Qt signals and the grid's
 * mouse filters lead back to the event handlers. TabControl lays a tab strip over stacked pages,
 * Grid maps its row 0 to the table header and the rows below to table rows, and TreeView takes
 * node pictures by number from an ImageList, which must be set first.
 */
#include "platform/forms/controls.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

namespace forms {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString CssColor(std::uint32_t bgr) {
    return ColorFromBgr(bgr).name();
}

}  // namespace

// --- Label ---------------------------------------------------------------------------------------

Label::Label(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QLabel(parent.ClientWidget())),
      label_(static_cast<QLabel*>(Widget())) {
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setAutoFillBackground(false);
    WatchMouse(label_, true);
    ApplyColors(QPalette::Window, QPalette::WindowText);
}

std::string Label::Caption() const {
    return label_->text().toStdString();
}
void Label::SetCaption(const std::string& caption) {
    label_->setText(Q(caption));
}

void Label::SetTransparent(bool transparent) {
    transparent_ = transparent;
    label_->setAutoFillBackground(!transparent);
}

// The fill flag is set again from transparent_ after the base call, so a transparent label stays
// unfilled when its colour changes.
void Label::SetBackColor(std::uint32_t bgr) {
    Control::SetBackColor(bgr);
    label_->setAutoFillBackground(!transparent_);
}

// --- TextBox -------------------------------------------------------------------------------------

TextBox::TextBox(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QLineEdit(parent.ClientWidget())),
      edit_(static_cast<QLineEdit*>(Widget())) {
    SetDefaultColors(kSysWindowBackground, kSysWindowText);
    ApplyColors(QPalette::Base, QPalette::Text);
    WatchMouse(edit_, true);
    // textChanged comes for typed and programmatic changes alike, so SetText raises Change too
    // when the text differs. With edit_ as the context object, the connection ends together with
    // the widget.
    QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this] { Raise(Change); });
}

std::string TextBox::Text() const {
    return edit_->text().toStdString();
}

void TextBox::SetText(const std::string& text) {
    // A programmatic text ignores MaxLength, as typing does not.
    if (max_length_ > 0) edit_->setMaxLength(32767);
    edit_->setText(Q(text));
    // QLineEdit cuts its text when the limit is set below the current length, so the limit is
    // never set shorter than the text just assigned. With a MaxLength of 5 and a text of 8
    // characters the limit becomes 8 and the text stays whole.
    if (max_length_ > 0) {
        QSignalBlocker block(edit_);
        QString kept = edit_->text();
        edit_->setMaxLength(std::max(max_length_, static_cast<int>(kept.size())));
    }
}

void TextBox::SetLocked(bool locked) {
    locked_ = locked;
    edit_->setReadOnly(locked);
}

// Zero or a negative length means no limit of its own, which leaves QLineEdit's default of 32767.
// A text already longer than the new limit is cut by QLineEdit.
void TextBox::SetMaxLength(int length) {
    max_length_ = std::max(length, 0);
    edit_->setMaxLength(max_length_ > 0 ? max_length_ : 32767);
}

// The style sheet property takes the character as its code number, so "*" is passed as 42. An
// empty string removes both the style and the password mode, and the text becomes readable again.
void TextBox::SetPasswordChar(const std::string& ch) {
    const QString shown = Q(ch);
    if (shown.isEmpty()) {
        edit_->setEchoMode(QLineEdit::Normal);
        edit_->setStyleSheet(QString());
        return;
    }
    // Every character of the text is shown as the first character given.
    edit_->setStyleSheet(
        QString("QLineEdit { lineedit-password-character: %1; }").arg(shown.front().unicode()));
    edit_->setEchoMode(QLineEdit::Password);
}

// --- CommandButton -------------------------------------------------------------------------------

CommandButton::CommandButton(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QToolButton(parent.ClientWidget())),
      button_(static_cast<QToolButton*>(Widget())) {
    // A QToolButton takes focus by the Tab key alone unless told otherwise; StrongFocus lets a
    // mouse click focus it as well.
    button_->setFocusPolicy(Qt::StrongFocus);
    button_->setAutoRaise(false);
    ApplyColors(QPalette::Button, QPalette::ButtonText);
    WatchMouse(button_, false);
    QObject::connect(button_, &QToolButton::clicked, button_, [this] { RaiseClick(); });
    Update();
}

std::string CommandButton::Caption() const {
    return button_->text().toStdString();
}
void CommandButton::SetCaption(const std::string& caption) {
    button_->setText(Q(caption));
}

void CommandButton::SetStyle(int style) {
    style_ = style;
    Update();
}

void CommandButton::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    Update();
}

// Derives the look from style_ and picture_ together, so SetStyle and SetPicture may be called in
// either order. The picture shows only when the style is graphical and a picture is present;
// otherwise the icon is cleared. The icon size follows the picture, as Qt would otherwise shrink
// it to the default icon size.
void CommandButton::Update() {
    bool graphical = style_ == vbButtonGraphical && !picture_.isNull();
    button_->setToolButtonStyle(graphical ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextOnly);
    button_->setIcon(graphical ? QIcon(picture_) : QIcon());
    if (graphical) button_->setIconSize(picture_.size());
}

// --- Frame ---------------------------------------------------------------------------------------

Frame::Frame(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QGroupBox(parent.ClientWidget())),
      box_(static_cast<QGroupBox*>(Widget())) {
    ApplyColors(QPalette::Window, QPalette::WindowText);
    WatchMouse(box_, true);
}

std::string Frame::Caption() const {
    return box_->title().toStdString();
}
void Frame::SetCaption(const std::string& caption) {
    box_->setTitle(Q(caption));
}
// Controls placed in the frame become children of the group box, so they move, hide and are
// clipped with it.
QWidget* Frame::ClientWidget() {
    return box_;
}

// --- Image ---------------------------------------------------------------------------------------

Image::Image(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QLabel(parent.ClientWidget())),
      label_(static_cast<QLabel*>(Widget())) {
    label_->setAutoFillBackground(false);
    WatchMouse(label_, true);
}

// Throws before SetPicture is reached, so the picture shown so far stays when the file cannot be
// loaded.
void Image::LoadPicture(const std::string& path) {
    QImage picture;
    if (path.empty() || !picture.load(Q(path))) throw Error("Invalid picture: " + path);
    SetPicture(picture);
}

void Image::SetPicture(const QImage& picture) {
    picture_ = picture;
    Update();
}

void Image::SetStretch(bool stretch) {
    stretch_ = stretch;
    Update();
}

// Without stretching, the label takes the size of the picture; with stretching, it keeps its size
// and the picture is scaled to fill it. A null picture clears the label and leaves its size alone.
void Image::Update() {
    label_->setScaledContents(stretch_);
    label_->setPixmap(QPixmap::fromImage(picture_));
    if (!stretch_ && !picture_.isNull()) {
        label_->resize(picture_.size());
    }
}

// --- TabControl ----------------------------------------------------------------------------------

class TabControl::TabPage : public Container {
  public:
    TabPage(TabControl* owner, QWidget* widget) : owner_(owner), widget_(widget) {}
    QWidget* ClientWidget() override { return widget_; }
    Form& OwnerForm() override { return owner_->OwnerForm(); }
    QWidget* widget_ptr() const { return widget_; }

  private:
    TabControl* owner_;
    QWidget* widget_;
};

// The tab strip: tabs of the row share its width, and it is as high as its font needs.
class TabControl::Strip : public QTabBar {
  public:
    using QTabBar::QTabBar;

    static constexpr int kTextMargin = 4;  // pixels above and below the caption

    int StripHeight() const { return fontMetrics().height() + 2 * kTextMargin; }

  protected:
    // The last tab takes what the division leaves over, so the tabs fill the strip exactly: at 100
    // pixels with 3 tabs they are 33, 33 and 34 wide. The lower bound of 1 covers a strip that has
    // no width yet.
    QSize tabSizeHint(int index) const override {
        const int n = count();
        const int share = n > 0 ? width() / n : 0;
        const int w = index == n - 1 ? width() - share * (n - 1) : share;
        return QSize(std::max(w, 1), StripHeight());
    }
    // Equal to the normal hint, so that Qt does not squeeze tabs below their share.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

TabControl::TabControl(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QWidget(parent.ClientWidget())),
      bar_(new Strip(Widget())) {
    // The tab widths come from Strip::tabSizeHint, so Qt's own stretching, scroll buttons and
    // shortening of captions are turned off.
    bar_->setExpanding(false);
    bar_->setUsesScrollButtons(false);
    bar_->setElideMode(Qt::ElideNone);
    bar_->setDrawBase(true);
    bar_->setFocusPolicy(Qt::TabFocus);
    Widget()->setFocusPolicy(Qt::NoFocus);
    WatchMouse(bar_, false);
    QObject::connect(bar_, &QTabBar::currentChanged, bar_, [this](int tab) { Select(tab); });
    SetTabs(3);
}

QTabBar* TabControl::Bar() const {
    return bar_;
}

QWidget* TabControl::FocusWidget() const {
    return bar_;
}

// The strip's height is measured from its font, so the bar must have the new font before Resized
// lays it out.
void TabControl::SetFont(const std::string& family, double pointSize, bool bold) {
    Control::SetFont(family, pointSize, bold);
    bar_->setFont(Widget()->font());
    Resized();
}

// Defined here because destroying pages_ needs the complete TabPage type, which this file defines.
TabControl::~TabControl() = default;

// Keeps the pages and the tabs of the bar equal in number and order. Signals of the bar are
// blocked while tabs are added, removed or reselected, so changing the count does not run Select
// or raise Click.
void TabControl::SetTabs(int count) {
    if (count < 1) throw Error("Invalid property value");
    while (Tabs() < count) {
        auto* w = new QWidget(Widget());
        pages_.push_back(std::make_unique<TabPage>(this, w));
        QSignalBlocker block(bar_);
        // The new page is already counted here, so the captions start with "Tab 0".
        bar_->addTab(Q("Tab " + std::to_string(Tabs() - 1)));
    }
    while (Tabs() > count) {
        // The widget is deleted before its TabPage goes, since the page object holds the pointer
        // needed for it.
        delete pages_.back()->ClientWidget();
        pages_.pop_back();
        QSignalBlocker block(bar_);
        bar_->removeTab(bar_->count() - 1);
    }
    // If the selected tab was removed, the last remaining one takes over: with tab 4 selected and
    // the count cut to 3, tab 2 becomes current.
    if (tab_ >= count) {
        QSignalBlocker block(bar_);
        tab_ = count - 1;
        bar_->setCurrentIndex(tab_);
    }
    // New page widgets start out hidden or unplaced, so visibility is set for all pages and
    // Resized then gives them their geometry.
    for (int i = 0; i < Tabs(); ++i) pages_[i]->ClientWidget()->setVisible(i == tab_);
    bar_->raise();
    Resized();
}

std::string TabControl::TabCaption(int tab) const {
    if (tab < 0 || tab >= Tabs()) throw Error("Invalid tab index");
    return bar_->tabText(tab).toStdString();
}

void TabControl::SetTabCaption(int tab, const std::string& caption) {
    if (tab < 0 || tab >= Tabs()) throw Error("Invalid tab index");
    bar_->setTabText(tab, Q(caption));
}

Container& TabControl::Page(int tab) {
    if (tab < 0 || tab >= Tabs()) throw Error("Invalid tab index");
    return *pages_[tab];
}

void TabControl::SetTab(int tab) {
    if (tab < 0 || tab >= Tabs()) throw Error("Invalid property value");
    if (tab == tab_) return;
    bar_->setCurrentIndex(tab);  // currentChanged selects the page and raises Click
}

// Runs for a tab chosen by the user and for one set through SetTab. tab_ and the visible page
// change before Click, so the handler sees the new tab and receives the old one as its argument:
// going from 0 to 2 calls handler(0).
void TabControl::Select(int tab) {
    if (tab < 0 || tab == tab_) return;
    int previous = tab_;
    tab_ = tab;
    for (int i = 0; i < Tabs(); ++i) pages_[i]->ClientWidget()->setVisible(i == tab_);
    bar_->raise();
    if (Click) {
        // A copy is called, so the running handler stays alive even if it assigns a new one to
        // Click.
        auto handler = Click;
        Raise([&] { handler(previous); });
    }
}

// Pages cover the whole control, including the area under the strip, so positions on a page count
// from the top of the control. The strip overlaps them and has to be raised to stay visible.
void TabControl::Resized() {
    QSize size = Widget()->size();
    for (auto& page : pages_) page->ClientWidget()->setGeometry(0, 0, size.width(), size.height());
    bar_->setGeometry(0, 0, size.width(), bar_->StripHeight());
    bar_->raise();
}

// --- Grid ----------------------------------------------------------------------------------------

// Takes the mouse from the table so that Row, RowSel and Col follow the run time's rules.
class Grid::Watcher : public QObject {
  public:
    Watcher(Grid* grid, QWidget* target, bool header)
        : QObject(target), grid_(grid), header_(header) {}

  protected:
    // Returning true keeps the event from the table, so Qt neither selects cells nor resizes
    // columns by mouse. Wheel, paint and other events pass through unchanged.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* me = static_cast<QMouseEvent*>(event);
                QPoint p = me->position().toPoint();
                // Both stay -1 for a press on the empty area beside or below the cells. In the
                // body, table row 0 is reported as grid row 1, since grid row 0 is the header.
                int row = -1, col = -1;
                if (header_) {
                    row = 0;
                    col = grid_->table_->horizontalHeader()->logicalIndexAt(p);
                } else {
                    QModelIndex index = grid_->table_->indexAt(p);
                    if (index.isValid()) {
                        row = index.row() + 1;
                        col = index.column();
                    }
                }
                grid_->OnPress(row, col, ButtonCode(me->button()), ShiftCode(me->modifiers()), p);
                return true;
            }
            case QEvent::MouseButtonRelease: {
                auto* me = static_cast<QMouseEvent*>(event);
                // A double click arrives from Qt as press, release, double click, release.
                // pressed_ is already false at the second release, so Click is raised once. It is
                // cleared before the handler runs, so a handler that processes further events does
                // not find it still set.
                if (grid_->pressed_ && me->button() == Qt::LeftButton) {
                    grid_->pressed_ = false;
                    grid_->RaiseClick();
                }
                return true;
            }
            case QEvent::MouseButtonDblClick: {
                auto* me = static_cast<QMouseEvent*>(event);
                if (me->button() == Qt::LeftButton) grid_->RaiseDblClick();
                return true;
            }
            case QEvent::MouseMove:
                return true;
            default:
                return false;
        }
    }

  private:
    Grid* grid_;
    bool header_;
};

// Draws a cell as the original grid does: its background, then its text left-aligned and
// vertically centred with a small margin, cut at the cell's edge.
class Grid::CellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const bool selected = opt.state & QStyle::State_Selected;
        // The Active colours are used whatever the window state, so the selection looks the same
        // when the grid has no focus.
        const QBrush back = selected ? opt.palette.brush(QPalette::Active, QPalette::Highlight)
                                     : opt.backgroundBrush;
        const QVariant foreData = index.data(Qt::ForegroundRole);
        const QColor fore = selected ? opt.palette.color(QPalette::Active, QPalette::HighlightedText)
                            : foreData.isValid() ? foreData.value<QBrush>().color()
                                                 : opt.palette.color(QPalette::Text);
        painter->save();
        painter->setClipRect(opt.rect);
        if (back.style() != Qt::NoBrush) painter->fillRect(opt.rect, back);
        painter->setFont(opt.font);
        painter->setPen(fore);
        // TextDontClip lets a long text run through the right margin, and the clip rectangle set
        // above cuts it at the cell's edge. Without that clip it would be drawn over the
        // neighbouring cell.
        painter->drawText(opt.rect.adjusted(kCellMargin, 0, -kCellMargin, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                          opt.text);
        painter->restore();
    }
};

Grid::Grid(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QTableWidget(parent.ClientWidget())),
      table_(static_cast<QTableWidget*>(Widget())) {
    SetDefaultColors(kSysWindowBackground, kSysWindowText);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setSectionsClickable(false);
    table_->horizontalHeader()->setMinimumSectionSize(0);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt's own selecting is off; the highlighted rows come from ShowSelection, which writes to the
    // selection model directly.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideNone);
    table_->horizontalHeader()->setTextElideMode(Qt::ElideNone);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setItemDelegate(new CellDelegate(table_));
    // The Tab key moves to the next control, not to the next cell.
    table_->setTabKeyNavigation(false);
    table_->viewport()->installEventFilter(new Watcher(this, table_->viewport(), false));
    table_->horizontalHeader()->viewport()->installEventFilter(
        new Watcher(this, table_->horizontalHeader()->viewport(), true));
    table_->setColumnCount(0);
    table_->setRowCount(0);
    // The default counts are set aside and the fields made to match the empty table, one header
    // row and no columns. SetCols and SetRows create items only for what exceeds the old counts,
    // so without this reset they would create none. Columns go first, because SetRows fills each
    // new row across cols_.
    int rows = rows_, cols = cols_;
    rows_ = 1;
    cols_ = 0;
    SetCols(cols);
    SetRows(rows);
    ApplyStyle();
    ApplyRowHeight();
}

void Grid::ApplyRowHeight() {
    const int height = QFontMetrics(table_->font()).height() + kRowMargin;
    QHeaderView* rows = table_->verticalHeader();
    // The minimum is lowered first, because the style's minimum section size could otherwise keep
    // the rows taller than the font requires.
    rows->setMinimumSectionSize(0);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(height);
    table_->horizontalHeader()->setFixedHeight(height);
}

// Row 0 is accepted, since the header is part of the grid's numbering; methods that need a body
// row test for that themselves.
void Grid::CheckCell(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) throw Error("Subscript out of range");
}

// rows includes the header, so 1 is the smallest count and leaves an empty body. Growing from 1 to
// 4 gives the table 3 rows and fills its rows 0 to 2. Each new cell receives an item at once,
// because SetTextMatrix writes to existing items, and the item carries the current colours.
void Grid::SetRows(int rows) {
    if (rows < 1) throw Error("Invalid Row value");
    int old = rows_;
    rows_ = rows;
    table_->setRowCount(rows - 1);
    for (int r = old; r < rows; ++r)
        for (int c = 0; c < cols_; ++c) {
            auto* item = new QTableWidgetItem();
            item->setBackground(ColorFromBgr(BackColor()));
            item->setForeground(ColorFromBgr(ForeColor()));
            table_->setItem(r - 1, c, item);
        }
    // Keeps the current row inside the grid: with row 5 current and the count cut to 3 it becomes
    // 2. With only the header left it becomes 0, and it returns to 1 once body rows exist. A
    // selection end that no longer fits collapses onto row_.
    if (row_ >= rows_) row_ = rows_ - 1;
    if (row_ < 1 && rows_ > 1) row_ = 1;
    if (row_sel_ >= rows_ || row_sel_ < 1) row_sel_ = row_;
    ShowSelection();
}

void Grid::SetCols(int cols) {
    if (cols < 1) throw Error("Invalid Col value");
    int old = cols_;
    cols_ = cols;
    table_->setColumnCount(cols);
    // A width of -1 marks a column that uses the default width.
    col_widths_.resize(cols, -1);
    // Creates the header item and the body items of each new column, so the rows already present
    // are complete as well.
    for (int c = old; c < cols; ++c) {
        table_->setHorizontalHeaderItem(c, new QTableWidgetItem());
        for (int r = 1; r < rows_; ++r) {
            auto* item = new QTableWidgetItem();
            item->setBackground(ColorFromBgr(BackColor()));
            item->setForeground(ColorFromBgr(ForeColor()));
            table_->setItem(r - 1, c, item);
        }
    }
    if (col_ >= cols_) col_ = cols_ - 1;
}

std::string Grid::TextMatrix(int row, int col) const {
    CheckCell(row, col);
    QTableWidgetItem* item =
        row == 0 ? table_->horizontalHeaderItem(col) : table_->item(row - 1, col);
    return item ? item->text().toStdString() : std::string();
}

void Grid::SetTextMatrix(int row, int col, const std::string& text) {
    CheckCell(row, col);
    QTableWidgetItem* item =
        row == 0 ? table_->horizontalHeaderItem(col) : table_->item(row - 1, col);
    item->setText(Q(text));
}

// Returns the stored twips, so a width set earlier reads back exactly, without the rounding of the
// pixel conversion. For -1 the header's default width is converted instead.
int Grid::ColWidth(int col) const {
    CheckCell(0, col);
    int w = col_widths_[col];
    return w >= 0 ? w : PixelsToTwips(table_->horizontalHeader()->defaultSectionSize());
}

// -1 restores the default width, 0 hides the column and a positive value is a width in twips;
// anything lower is refused before the stored width changes.
void Grid::SetColWidth(int col, int twips) {
    CheckCell(0, col);
    if (twips < -1) throw Error("Invalid property value");
    col_widths_[col] = twips;
    if (twips == 0) {
        table_->setColumnHidden(col, true);
        return;
    }
    table_->setColumnHidden(col, false);
    table_->setColumnWidth(
        col, twips < 0 ? table_->horizontalHeader()->defaultSectionSize() : TwipsToPixels(twips));
}

// Collapses the selection to this one row. Row 0 is allowed and leaves nothing highlighted.
void Grid::SetRow(int row) {
    CheckCell(row, 0);
    row_ = row;
    row_sel_ = row;
    ShowSelection();
}

void Grid::SetCol(int col) {
    CheckCell(0, col);
    col_ = col;
}

void Grid::ShowSelection() {
    QItemSelectionModel* model = table_->selectionModel();
    if (!model) return;
    model->clearSelection();
    if (row_ < 1) return;
    // The selection may run upwards, so the two ends are ordered before they are turned into table
    // rows: row_ 4 with row_sel_ 2 highlights table rows 1 to 3 across all columns.
    int top = std::min(row_, row_sel_) - 1, bottom = std::max(row_, row_sel_) - 1;
    QItemSelection selection(table_->model()->index(top, 0),
                             table_->model()->index(bottom, cols_ - 1));
    model->select(selection, QItemSelectionModel::ClearAndSelect);
}

// The position of the press is recorded for every button, with -1 where no cell was hit. Only the
// left button on a body row moves the current cell; a press on the header leaves it alone. Focus
// is set by hand because the table never receives the event. The fields are updated before the
// mouse event is raised, so its handler reads the new row and column.
void Grid::OnPress(int row, int col, int button, int shift, QPoint pos) {
    mouse_row_ = row;
    mouse_col_ = col;
    table_->setFocus(Qt::MouseFocusReason);
    if (button == vbLeftButton) {
        pressed_ = true;
        if (row >= 1) {
            row_ = row;
            row_sel_ = row;
            col_ = col;
            ShowSelection();
        }
    }
    RaiseMouseDown(button, shift, static_cast<float>(PixelsToTwips(pos.x())),
                   static_cast<float>(PixelsToTwips(pos.y())));
}

// Scrolls first, because the rectangle is given relative to the visible area and changes with the
// scroll position. The header row has no table index and is refused.
QPoint Grid::CellCentre(int row, int col) const {
    CheckCell(row, col);
    if (row < 1) throw Error("Subscript out of range");
    QModelIndex index = table_->model()->index(row - 1, col);
    table_->scrollTo(index);
    return table_->visualRect(index).center();
}

void Grid::SetBackColor(std::uint32_t bgr) {
    Control::SetBackColor(bgr);
    // Each item holds its own brush, so existing cells must be recoloured one by one; later cells
    // take their colour in SetRows and SetCols. Header items are left out, as ApplyStyle colours
    // them.
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < table_->columnCount(); ++c)
            if (auto* item = table_->item(r, c)) item->setBackground(ColorFromBgr(bgr));
}

void Grid::SetForeColor(std::uint32_t bgr) {
    Control::SetForeColor(bgr);
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < table_->columnCount(); ++c)
            if (auto* item = table_->item(r, c)) item->setForeground(ColorFromBgr(bgr));
}

// This setter and the five after it store one colour and rebuild the whole style, since the style
// sheet is a single text that contains them all.
void Grid::SetBackColorSel(std::uint32_t bgr) {
    back_sel_ = bgr;
    ApplyStyle();
}
void Grid::SetForeColorSel(std::uint32_t bgr) {
    fore_sel_ = bgr;
    ApplyStyle();
}
void Grid::SetBackColorFixed(std::uint32_t bgr) {
    back_fixed_ = bgr;
    ApplyStyle();
}
void Grid::SetForeColorFixed(std::uint32_t bgr) {
    fore_fixed_ = bgr;
    ApplyStyle();
}
void Grid::SetBackColorBkg(std::uint32_t bgr) {
    back_bkg_ = bgr;
    ApplyStyle();
}
void Grid::SetGridColor(std::uint32_t bgr) {
    grid_color_ = bgr;
    ApplyStyle();
}

// The colours go to two places: CellDelegate reads the selection colours from the palette, while
// grid lines and header sections follow the style sheet. A colour added to one may be needed in
// the other too.
void Grid::ApplyStyle() {
    QPalette palette = table_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, ColorFromBgr(back_bkg_));
        palette.setColor(group, QPalette::Highlight, ColorFromBgr(back_sel_));
        palette.setColor(group, QPalette::HighlightedText, ColorFromBgr(fore_sel_));
    }
    table_->setPalette(palette);
    table_->setStyleSheet(
        QString("QTableView { gridline-color: %1; background-color: %2;"
                " selection-background-color: %3; selection-color: %4; }"
                " QHeaderView::section { background-color: %5; color: %6; border: none;"
                " border-right: 1px solid %1; border-bottom: 1px solid %1; padding-left: %7px;"
                " padding-right: %7px; padding-top: 0px; padding-bottom: 0px; }")
            .arg(CssColor(grid_color_), CssColor(back_bkg_), CssColor(back_sel_),
                 CssColor(fore_sel_), CssColor(back_fixed_), CssColor(fore_fixed_))
            .arg(kCellMargin));
}

void Grid::SetFont(const std::string& family, double pointSize, bool bold) {
    Control::SetFont(family, pointSize, bold);
    // The header gets the table's font explicitly, because ApplyRowHeight gives header and rows
    // one common height measured from the table's font.
    table_->horizontalHeader()->setFont(table_->font());
    ApplyRowHeight();
}

// --- ImageList -----------------------------------------------------------------------------------

ImageList::ImageList(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QWidget(parent.ClientWidget())) {
    // The list only stores pictures for other controls, so its widget is never meant to be seen.
    SetVisible(false);
}

void ImageList::SetImageSize(int widthPx, int heightPx) {
    size_ = QSize(widthPx, heightPx);
}

// Pictures are scaled when they are added, so SetImageSize affects later additions only.
// Proportions are not kept: a 32 by 16 picture in a 16 by 16 list is squeezed to a square. A null
// picture is stored too and takes up an index. Several entries may have an empty key.
void ImageList::Add(const QImage& picture, const std::string& key) {
    if (!key.empty() && IndexOf(key) != 0) throw Error("Key is not unique in collection");
    QPixmap pixmap = QPixmap::fromImage(
        picture.isNull() ? picture
                         : picture.scaled(size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    images_.emplace_back(key, pixmap);
}

QPixmap ImageList::Picture(int index) const {
    if (index < 1 || index > Count()) throw Error("Index out of bounds");
    return images_[index - 1].second;
}

// Positions count from 1, which leaves 0 free to mean that the key is absent.
int ImageList::IndexOf(const std::string& key) const {
    for (int i = 0; i < Count(); ++i)
        if (images_[i].first == key) return i + 1;
    return 0;
}

// --- TreeView ------------------------------------------------------------------------------------

std::string Node::Text() const {
    return item_->text(0).toStdString();
}
void Node::SetText(const std::string& text) {
    item_->setText(0, Q(text));
}
bool Node::Expanded() const {
    return item_->isExpanded();
}
void Node::SetExpanded(bool expanded) {
    item_->setExpanded(expanded);
}

TreeView::TreeView(Container& parent, const std::string& name, int index)
    : Control(parent, name, index, new QTreeWidget(parent.ClientWidget())),
      tree_(static_cast<QTreeWidget*>(Widget())) {
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    SetDefaultColors(kSysWindowBackground, kSysWindowText);
    ApplyColors(QPalette::Base, QPalette::Text);
    QObject::connect(tree_, &QTreeWidget::itemClicked, tree_, [this](QTreeWidgetItem* item, int) {
        for (auto& node : nodes_) {
            if (node->item_ != item) continue;
            if (NodeClick) {
                auto handler = NodeClick;
                // Nodes are held by pointer, so this address stays good when the handler adds
                // nodes and nodes_ moves its elements. The loop returns right after the call,
                // because its iterator may no longer be valid by then.
                Node* n = node.get();
                Raise([&] { handler(*n); });
            }
            return;
        }
    });
}

TreeView::~TreeView() = default;

// Key, parent and picture are checked before anything is created, so a throw leaves the tree as it
// was. An image of 0 means no picture; other numbers need an ImageList and must exist in it.
Node& TreeView::AddNode(const std::string& key, const std::string& text, int image,
                        const std::string& parentKey) {
    if (!key.empty() && FindNode(key)) throw Error("Key is not unique in collection");
    Node* parent = nullptr;
    if (!parentKey.empty()) {
        parent = FindNode(parentKey);
        if (!parent) throw Error("Element not found");
    }
    QPixmap picture;
    if (image != 0) {
        if (!images_) throw Error("ImageList must be initialized before it can be used");
        picture = images_->Picture(image);
    }
    auto node = std::make_unique<Node>();
    node->tree_ = this;
    node->parent_ = parent;
    node->key_ = key;
    node->image_ = image;
    // Numbers follow the order of adding, whatever the depth in the tree, so the third node added
    // has index 3 and NodeAt(3) returns it.
    node->index_ = NodeCount() + 1;
    // The item belongs to the tree widget or to its parent item; the Node merely points to it. The
    // returned reference stays valid until the node is removed, for instance by ClearNodes.
    node->item_ = parent ? new QTreeWidgetItem(parent->item_) : new QTreeWidgetItem(tree_);
    node->item_->setText(0, Q(text));
    if (!picture.isNull()) node->item_->setIcon(0, QIcon(picture));
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

// Deletes the Qt items and the nodes that point to them together, so node references obtained
// earlier must not be used afterwards.
void TreeView::ClearNodes() {
    tree_->clear();
    nodes_.clear();
}

Node& TreeView::NodeAt(int index) const {
    if (index < 1 || index > NodeCount()) throw Error("Index out of bounds");
    return *nodes_[index - 1];
}

// An empty key matches nothing, so nodes without a key can be reached by index but not by name.
// Letter case counts in the comparison.
Node* TreeView::FindNode(const std::string& key) const {
    if (key.empty()) return nullptr;
    for (auto& node : nodes_)
        if (node->key_ == key) return node.get();
    return nullptr;
}

}  // namespace forms
