// The controls of the forms run time: label, text box, button, frame, image, tab control, grid,
// tree view and image list. Every kind is made through Form::Add or ControlArray::Add with the
// constructor (parent, name, index).
#pragma once

#include <QImage>
#include <QPixmap>
#include <string>
#include <vector>

#include "platform/forms/form.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QGroupBox;
class QTabBar;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace forms {

class Label : public Control {
  public:
    Label(Container& parent, const std::string& name, int index);
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Transparent (the default) shows the container's background.
    void SetTransparent(bool transparent);
    void SetBackColor(std::uint32_t bgr) override;

  private:
    QLabel* label_;
    bool transparent_ = true;
};

class TextBox : public Control {
  public:
    TextBox(Container& parent, const std::string& name, int index);
    std::string Text() const;
    void SetText(const std::string& text);  // raises Change when the text differs
    bool Locked() const { return locked_; }
    void SetLocked(bool locked);  // a locked box keeps its text against typing
    int MaxLength() const { return max_length_; }
    void SetMaxLength(int length);                // 0: no limit
    void SetPasswordChar(const std::string& ch);  // shows every character as ch; "" shows the text

    std::function<void()> Change;

  private:
    QLineEdit* edit_;
    bool locked_ = false;
    int max_length_ = 0;
};

enum : int { vbButtonStandard = 0, vbButtonGraphical = 1 };

class CommandButton : public Control {
  public:
    CommandButton(Container& parent, const std::string& name, int index);
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Graphical buttons show their picture above the caption.
    void SetStyle(int style);
    void SetPicture(const QPixmap& picture);

  private:
    void Update();
    QToolButton* button_;
    int style_ = vbButtonStandard;
    QPixmap picture_;
};

class Frame : public Control, public Container {
  public:
    Frame(Container& parent, const std::string& name, int index);
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    QWidget* ClientWidget() override;
    Form& OwnerForm() override { return Control::OwnerForm(); }

  private:
    QGroupBox* box_;
};

class Image : public Control {
  public:
    Image(Container& parent, const std::string& name, int index);
    // Throws Error when the file cannot be read as a picture.
    void LoadPicture(const std::string& path);
    void SetPicture(const QImage& picture);
    QImage Picture() const { return picture_; }
    // Stretch: the picture fills the box; otherwise the box takes the picture's size.
    void SetStretch(bool stretch);

  private:
    void Update();
    QLabel* label_;
    QImage picture_;
    bool stretch_ = false;
};

// Tabs in one row above pages that cover the whole control; controls on page i are placed
// relative to the control's top-left corner, as if the tab strip were part of the page. The tabs
// share the control's width; the strip is as high as its font plus a small margin.
class TabControl : public Control {
  public:
    TabControl(Container& parent, const std::string& name, int index);
    ~TabControl() override;
    int Tabs() const { return static_cast<int>(pages_.size()); }
    void SetTabs(int count);
    std::string TabCaption(int tab) const;
    void SetTabCaption(int tab, const std::string& caption);
    Container& Page(int tab);

    int Tab() const { return tab_; }
    // Selects a tab; raises Click(previousTab) when the selection changes.
    void SetTab(int tab);

    QTabBar* Bar() const;
    QWidget* FocusWidget() const override;
    void SetFont(const std::string& family, double pointSize, bool bold = false) override;

    // The tab control's Click carries the previously selected tab.
    std::function<void(int previousTab)> Click;

  protected:
    void Resized() override;

  private:
    class TabPage;
    class Strip;
    void Select(int tab);

    Strip* bar_;
    std::vector<std::unique_ptr<TabPage>> pages_;
    int tab_ = 0;
};

// A grid of texts; row 0 is the fixed header row, there is no fixed column. A click selects the
// whole row. Rows and columns are counted from 0 with the header row included. Cells show their
// text with a margin of kCellMargin pixels on either side, cut at the cell's edge (never shortened
// with an ellipsis); every row, the header's too, is the font's height plus kRowMargin pixels.
class Grid : public Control {
  public:
    static constexpr int kCellMargin = 2;
    static constexpr int kRowMargin = 3;

    Grid(Container& parent, const std::string& name, int index);

    int Rows() const { return rows_; }
    void SetRows(int rows);  // at least 1 (the header row)
    int Cols() const { return cols_; }
    void SetCols(int cols);
    int FixedRows() const { return 1; }
    int FixedCols() const { return 0; }

    // Throws Error for a cell outside the grid.
    std::string TextMatrix(int row, int col) const;
    void SetTextMatrix(int row, int col, const std::string& text);

    // Width in twips; 0 hides the column, -1 gives the default width.
    int ColWidth(int col) const;
    void SetColWidth(int col, int twips);

    // Current cell and selected rows. Setting Row selects that row alone.
    int Row() const { return row_; }
    void SetRow(int row);
    int RowSel() const { return row_sel_; }
    int Col() const { return col_; }
    void SetCol(int col);
    // The cell under the mouse at the last mouse event (-1 outside the cells).
    int MouseRow() const { return mouse_row_; }
    int MouseCol() const { return mouse_col_; }

    void SetBackColor(std::uint32_t bgr) override;
    void SetForeColor(std::uint32_t bgr) override;
    void SetBackColorSel(std::uint32_t bgr);
    void SetForeColorSel(std::uint32_t bgr);
    void SetBackColorFixed(std::uint32_t bgr);
    void SetForeColorFixed(std::uint32_t bgr);
    void SetBackColorBkg(std::uint32_t bgr);
    void SetGridColor(std::uint32_t bgr);
    void SetFont(const std::string& family, double pointSize, bool bold = false) override;

    QTableWidget* Table() const { return table_; }
    // Centre of a cell in the table's viewport coordinates (row >= 1), for tests.
    QPoint CellCentre(int row, int col) const;

  private:
    class Watcher;
    class CellDelegate;
    void CheckCell(int row, int col) const;
    void ApplyRowHeight();
    void ShowSelection();
    void ApplyStyle();
    void OnPress(int row, int col, int button, int shift, QPoint pos);

    QTableWidget* table_;
    int rows_ = 2;
    int cols_ = 2;
    int row_ = 1;
    int row_sel_ = 1;
    int col_ = 0;
    int mouse_row_ = -1;
    int mouse_col_ = -1;
    bool pressed_ = false;
    std::vector<int> col_widths_;
    std::uint32_t back_sel_ = kSysHighlight;
    std::uint32_t fore_sel_ = kSysHighlightText;
    std::uint32_t back_fixed_ = kSysButtonFace;
    std::uint32_t fore_fixed_ = kSysButtonText;
    std::uint32_t back_bkg_ = 0x808080;
    std::uint32_t grid_color_ = 0xC0C0C0;
};

// Pictures for tree views, addressed by 1-based index or key.
class ImageList : public Control {
  public:
    ImageList(Container& parent, const std::string& name, int index);
    void SetImageSize(int widthPx, int heightPx);
    QSize ImageSize() const { return size_; }
    void Add(const QImage& picture, const std::string& key = "");
    int Count() const { return static_cast<int>(images_.size()); }
    QPixmap Picture(int index) const;           // throws Error when out of range
    int IndexOf(const std::string& key) const;  // 0 when absent

  private:
    QSize size_{16, 16};
    std::vector<std::pair<std::string, QPixmap>> images_;
};

class TreeView;

class Node {
  public:
    int Index() const { return index_; }  // position, from 1
    const std::string& Key() const { return key_; }
    std::string Text() const;
    void SetText(const std::string& text);
    int Image() const { return image_; }
    bool Expanded() const;
    void SetExpanded(bool expanded);
    Node* Parent() const { return parent_; }
    QTreeWidgetItem* Item() const { return item_; }

  private:
    friend class TreeView;
    TreeView* tree_ = nullptr;
    QTreeWidgetItem* item_ = nullptr;
    Node* parent_ = nullptr;
    int index_ = 0;
    std::string key_;
    int image_ = 0;
};

class TreeView : public Control {
  public:
    TreeView(Container& parent, const std::string& name, int index);
    ~TreeView() override;

    void SetImageList(ImageList* images) { images_ = images; }
    ImageList* GetImageList() const { return images_; }

    // Adds a node at the top level, or as a child of the node with key `parentKey`. Throws
    // Error when the key is not unique or the parent or image does not exist.
    Node& AddNode(const std::string& key, const std::string& text, int image = 0,
                  const std::string& parentKey = "");
    void ClearNodes();
    int NodeCount() const { return static_cast<int>(nodes_.size()); }
    Node& NodeAt(int index) const;  // from 1
    Node* FindNode(const std::string& key) const;

    std::function<void(Node& node)> NodeClick;

    QTreeWidget* Tree() const { return tree_; }

  private:
    QTreeWidget* tree_;
    ImageList* images_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace forms
