#pragma once

#include <QAbstractButton>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <utility>

class QDialog;
class QStackedWidget;

// The main window: one stack of screens, each page named by its screen identifier, and the
// panels shown as sheets over it. Every control that the program addresses carries its name
// as its object name, so requests and tests find it by name.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Screen identifiers, in stack order.
    static const QStringList& tabIdentifiers();

    explicit MainWindow(QWidget* parent = nullptr);

    QStackedWidget* tabView() const { return tabView_; }
    // Shows the screen with that identifier, the keyboard at its first control; false when
    // there is none.
    bool selectTabViewItemWithIdentifier(const QString& identifier);
    QString currentTabIdentifier() const;

    // A control (or sheet, or the preview window) by name; null when none has it.
    QWidget* control(const QString& name) const;
    template <class T> T* control(const QString& name) const { return qobject_cast<T*>(control(name)); }
    QDialog* sheet(const QString& name) const;
    // Runs slot (in context) on each click of the named button; nothing when none has that name.
    template <class F> void onClicked(const char* name, const QObject* context, F slot) const {
        if (auto* b = control<QAbstractButton>(QString::fromLatin1(name)))
            connect(b, &QAbstractButton::clicked, context, std::move(slot));
    }
    QWidget* previewWindow() const { return previewWindow_; }

    // Asked before the window closes (answer false keeps it), told once it has closed.
    std::function<bool()> shouldClose;
    std::function<void()> willClose;

signals:
    void tabChanged(const QString& identifier);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    // The screen's focus proxy, else its first control that takes the keyboard by Tab.
    void focusFirstControl(QWidget* page);

    QStackedWidget* tabView_;
    QWidget* previewWindow_ = nullptr;
};
