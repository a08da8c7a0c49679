#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

// The program's own window for its manual. The bundled HTML pages are shown here with their
// links, so Help works without a web browser, and also when the program runs as root, where
// browsers refuse to start or open in another user's session. Addresses outside the manual go
// to the desktop; one that nothing there could open is shown in a field to copy from.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // contents is the manual's first page; openExternal hands an address to the desktop and
    // says whether a program took it.
    HelpWindow(QUrl contents, std::function<bool(const std::string& url)> openExternal);
    ~HelpWindow() override;

    // Shows a page of the manual (a local file) and brings the window to the front.
    void showPage(const QUrl& page);
    // Tells that no program of the desktop could open the address, shown ready to copy.
    void showUnopened(const QUrl& address);
    // The address shown as unopened; empty while none is.
    QString unopenedAddress() const;

    QTextBrowser& browser() const { return *browser_; }
    // Hands the shown page to the desktop's web browser.
    void openInWebBrowser();

private:
    void linkClicked(const QUrl& url);
    void pageChanged();

    QUrl contents_;
    std::function<bool(const std::string&)> openExternal_;
    QTextBrowser* browser_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
    QWidget* unopenedRow_ = nullptr;
    QLabel* unopenedText_ = nullptr;
    QLineEdit* unopenedAddress_ = nullptr;
};
