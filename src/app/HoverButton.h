#pragma once

#include <QIcon>
#include <QPushButton>

#include <cstdint>
#include <functional>

// A picture button of the wizard screens: a normal and a hover image, optionally a second
// (alternate) pair, and a group identifier that tells the window which illustration to change.
class HoverButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

    int32_t buttonID() const { return buttonID_; }
    void setButtonID(int32_t id) { buttonID_ = id; }
    void setImageNormal(const QIcon& normal, const QIcon& hover);
    void setAlternateImageNormal(const QIcon& normal, const QIcon& hover);
    bool alternateImagesState() const { return alternateState_; }
    void setAlternateImagesState(bool state) { alternateState_ = state; }
    void setResetImageWhenNotHovering(bool reset) { resetWhenNotHovering_ = reset; }
    bool hovering() const { return hovering_; }
    void resetButton();

    // Called when the pointer enters (the window updates its screen's illustration).
    std::function<void(HoverButton&)> onEntered;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const QIcon& normal() const { return alternateState_ ? normalAlternate_ : normal_; }
    const QIcon& hover() const { return alternateState_ ? hoverAlternate_ : hover_; }

    int32_t buttonID_ = 0;
    bool hovering_ = false;
    bool alternateState_ = false;
    bool resetWhenNotHovering_ = false;
    QIcon normal_, hover_, normalAlternate_, hoverAlternate_;
};
