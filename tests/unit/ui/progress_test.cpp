/*
 * Checks ui::ProgressBar on a plain QProgressBar without a dialog. Range, position and step are
 * set through the wrapper and read back from it, and in places from the widget, so that the stored
 * and the displayed value cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <QProgressBar>

#include "platform/ui/dialog.h"

namespace {

class ProgressBarTest : public ::testing::Test {
  protected:
    // Declared before bar, which keeps its address, so it is built first and destroyed last.
    QProgressBar widget;
    ui::ProgressBar bar{203, &widget, true, true};
};

TEST_F(ProgressBarTest, DefaultsAreZeroToHundredStepTen) {
    int lo = -1, hi = -1;
    bar.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(bar.GetPos(), 0);
    EXPECT_EQ(bar.GetStep(), 10);
    EXPECT_EQ(bar.GetDlgCtrlID(), 203);
    EXPECT_TRUE(bar.IsSmooth());
}

TEST_F(ProgressBarTest, PositionIsKeptWithinTheRange) {
    bar.SetRange(0, 10);
    struct Case {
        int set, expected;
    } cases[] = {{4, 4}, {10, 10}, {11, 10}, {-3, 0}, {0, 0}};
    for (const Case& c : cases) {
        bar.SetPos(c.set);
        EXPECT_EQ(bar.GetPos(), c.expected) << "SetPos(" << c.set << ")";
        EXPECT_EQ(widget.value(), c.expected);
    }
    EXPECT_EQ(bar.SetPos(7), 0);  // returns the previous position

    // A new range pulls the position into it.
    const auto previous = bar.SetRange(0, 5);
    EXPECT_EQ(previous, std::make_pair(0, 10));
    EXPECT_EQ(bar.GetPos(), 5);
    bar.SetRange(6, 9);
    EXPECT_EQ(bar.GetPos(), 6);
}

TEST_F(ProgressBarTest, NineStepsOfOneFillAZeroToNineBar) {
    bar.SetRange(0, 9);
    bar.SetPos(0);
    EXPECT_EQ(bar.SetStep(1), 10);
    for (int i = 1; i <= 9; ++i) {
        // StepIt returns the position before the step, so the ninth call returns 8 and leaves the
        // bar at 9, its maximum.
        EXPECT_EQ(bar.StepIt(), i - 1);
        EXPECT_EQ(bar.GetPos(), i);
    }
    EXPECT_EQ(widget.value(), widget.maximum());
}

TEST_F(ProgressBarTest, StepPastTheUpperBoundStartsOver) {
    bar.SetRange(0, 10);
    bar.SetStep(4);
    bar.SetPos(8);
    bar.StepIt();  // 12 > 10
    EXPECT_EQ(bar.GetPos(), 0);
    // Stepping wraps in both directions instead of stopping at the bound: from 0, a step of -3
    // continues at the upper bound.
    bar.SetStep(-3);
    bar.StepIt();  // below the lower bound
    EXPECT_EQ(bar.GetPos(), 10);
}

TEST_F(ProgressBarTest, EmptyRangeShowsAnEmptyBar) {
    bar.SetRange(5, 5);
    bar.SetPos(9);
    EXPECT_EQ(bar.GetPos(), 5);
    EXPECT_LT(widget.minimum(), widget.maximum());  // not Qt's busy indicator
    EXPECT_EQ(widget.value(), widget.minimum());
}

}  // namespace
