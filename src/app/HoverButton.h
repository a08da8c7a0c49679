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
    // The screen whose illustration a button's group changes.
    enum class Group { None, MainScreen, RecoverFiles, RecoverPhotos, RecoverPartitions };
    // 1-3 the home screen's task buttons; 4-6, 7-9 and 10-12 the three task screens' buttons;
    // every other identifier changes no illustration.
    static Group groupOf(int32_t buttonID);

    explicit HoverButton(QWidget* parent = nullptr);

    int32_t buttonID() const { return buttonID_; }
    void setButtonID(int32_t id) { buttonID_ = id; }
    // Store a pair and end the hovering state; the image shown stays.
    void setImageNormal(const QIcon& normal, const QIcon& hover);
    void setAlternateImageNormal(const QIcon& normal, const QIcon& hover);
    // 0 the normal pair is in use, 1 the alternate pair; any other value leaves the image alone
    // on entry.
    uint8_t alternateImagesState() const { return alternateState_; }
    void setAlternateImagesState(uint8_t state) { alternateState_ = state; }
    void setResetImageWhenNotHovering(bool reset) { resetWhenNotHovering_ = reset; }
    bool resetImageWhenNotHovering() const { return resetWhenNotHovering_; }
    bool hovering() const { return hovering_; }
    void resetButton();

    // Called when the pointer enters (the window updates its screen's illustration).
    std::function<void(HoverButton&)> onEntered;

signals:
    // The pointer entered a button of a group: the screen's change, then reset operations run.
    void groupEntered(HoverButton::Group group);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // After a move or resize the hover state follows where the pointer now is.
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void mouseEntered();
    void mouseExited();
    void followPointer();

    int32_t buttonID_ = 0;
    bool hovering_ = false;
    uint8_t alternateState_ = 0;
    bool resetWhenNotHovering_ = false;
    QIcon normal_, hover_, normalAlternate_, hoverAlternate_;
};
