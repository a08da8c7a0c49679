#include "app/ProgressIndicator.h"

#include <algorithm>
#include <cmath>

ProgressIndicator::ProgressIndicator(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    refresh();
}

void ProgressIndicator::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    refresh();
}

void ProgressIndicator::startAnimation() {
    animating_ = true;
    refresh();
}

void ProgressIndicator::stopAnimation() {
    animating_ = false;
    refresh();
}

void ProgressIndicator::setDisplayedWhenStopped(bool shown) {
    displayedWhenStopped_ = shown;
    if (!shown) {
        // Its place is kept, so the controls beside it do not move as it comes and goes.
        QSizePolicy policy = sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        setSizePolicy(policy);
    }
    refresh();
}

void ProgressIndicator::setMinValue(double v) {
    min_ = v;
    refresh();
}

void ProgressIndicator::setMaxValue(double v) {
    max_ = v;
    refresh();
}

void ProgressIndicator::setDoubleValue(double v) {
    value_ = v;
    refresh();
}

void ProgressIndicator::incrementBy(double delta) {
    value_ += delta;
    refresh();
}

void ProgressIndicator::refresh() {
    if (!displayedWhenStopped_)
        setVisible(animating_);
    if (indeterminate_) {
        // A busy bar only while animating; a still one shows empty.
        if (animating_)
            setRange(0, 0);
        else {
            setRange(0, kScale);
            setValue(0);
        }
        return;
    }
    setRange(0, kScale);
    const double span = max_ - min_;
    double fraction = span > 0 && std::isfinite(span) ? (value_ - min_) / span : 0.0;
    if (!std::isfinite(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    setValue(static_cast<int>(std::lround(fraction * kScale)));
}
