#pragma once

#include <QProgressBar>

// A progress bar that keeps its range and value as doubles, so 64-bit sector counts of
// large disks show correctly; the bar itself is drawn on a fixed scale.
class ProgressIndicator : public QProgressBar {
    Q_OBJECT
public:
    static constexpr int kScale = 1000000;

    explicit ProgressIndicator(QWidget* parent = nullptr);

    void setIndeterminate(bool indeterminate);
    bool isIndeterminate() const { return indeterminate_; }
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }
    // A small busy mark beside other controls shows only while it animates.
    void setDisplayedWhenStopped(bool shown);

    void setMinValue(double v);
    void setMaxValue(double v);
    void setDoubleValue(double v);
    void incrementBy(double delta);
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    double doubleValue() const { return value_; }

private:
    void refresh();

    bool indeterminate_ = false;
    bool animating_ = false;
    bool displayedWhenStopped_ = true;
    double min_ = 0;
    double max_ = 100;
    double value_ = 0;
};
