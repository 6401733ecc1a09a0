// Drawing surface for a control's design-time picture.
#pragma once

#include <string>
#include <vector>

class QPainter;

namespace ui {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class DrawSurface {  // what a control draws its design-time picture on
  public:
    virtual ~DrawSurface() = default;
    virtual void DrawRectangle(const Rect& r) = 0;
    // text with centred horizontal alignment and baseline alignment at (x, y)
    virtual void DrawTextCentredBaseline(int x, int y, const std::string& text) = 0;
};

// Records every call in order; for tests.
class RecordingSurface : public DrawSurface {
  public:
    struct Call {
        enum Kind { Rectangle, Text } kind;
        Rect rect;         // Rectangle
        int x = 0, y = 0;  // Text: reference point
        std::string text;  // Text
    };

    void DrawRectangle(const Rect& r) override;
    void DrawTextCentredBaseline(int x, int y, const std::string& text) override;

    const std::vector<Call>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }

  private:
    std::vector<Call> calls_;
};

// Draws on a QPainter with its current pen, brush and font. The rectangle's right and bottom
// edges are exclusive, as for a window rectangle.
class PainterSurface : public DrawSurface {
  public:
    explicit PainterSurface(QPainter& painter) : painter_(painter) {}

    void DrawRectangle(const Rect& r) override;
    void DrawTextCentredBaseline(int x, int y, const std::string& text) override;

  private:
    QPainter& painter_;
};

}  // namespace ui
