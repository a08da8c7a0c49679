#include "app/HelpWindow.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

const char* const kTitle = "Vemlo Recovery Software Help";

QPushButton* toolButton(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

HelpWindow::HelpWindow(QUrl contents, std::function<bool(const std::string& url)> openExternal)
    : contents_(std::move(contents)), openExternal_(std::move(openExternal)) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(6);

    auto* tools = new QHBoxLayout;
    back_ = toolButton(QStringLiteral("Back"), "helpBack", this);
    forward_ = toolButton(QStringLiteral("Forward"), "helpForward", this);
    auto* home = toolButton(QStringLiteral("Contents"), "helpContents", this);
    auto* web = toolButton(QStringLiteral("Open in Web Browser"), "helpOpenInWebBrowser", this);
    tools->addWidget(back_);
    tools->addWidget(forward_);
    tools->addWidget(home);
    tools->addStretch(1);
    tools->addWidget(web);
    rows->addLayout(tools);

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("helpUnopenedRow"));
    bar->setFrameShape(QFrame::StyledPanel);
    auto* barRows = new QVBoxLayout(bar);
    unopenedText_ = new QLabel(bar);
    unopenedText_->setObjectName(QStringLiteral("helpUnopenedText"));
    unopenedText_->setWordWrap(true);
    unopenedText_->setText(QStringLiteral("No program of the desktop could open this address. "
                                          "Copy it into a web browser:"));
    barRows->addWidget(unopenedText_);
    auto* addressRow = new QHBoxLayout;
    unopenedAddress_ = new QLineEdit(bar);
    unopenedAddress_->setObjectName(QStringLiteral("helpUnopenedAddress"));
    unopenedAddress_->setReadOnly(true);
    auto* copy = toolButton(QStringLiteral("Copy"), "helpCopyAddress", bar);
    auto* hide = toolButton(QStringLiteral("Hide"), "helpHideAddress", bar);
    addressRow->addWidget(unopenedAddress_, 1);
    addressRow->addWidget(copy);
    addressRow->addWidget(hide);
    barRows->addLayout(addressRow);
    rows->addWidget(bar);
    unopenedRow_ = bar;
    bar->hide();

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    // Pages of the manual stay here; every other address is the desktop's.
    browser_->setOpenLinks(false);
    browser_->document()->setDocumentMargin(14);
    rows->addWidget(browser_, 1);

    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::linkClicked);
    connect(browser_, &QTextBrowser::sourceChanged, this, &HelpWindow::pageChanged);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QWidget::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QWidget::setEnabled);
    connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(home, &QPushButton::clicked, this, [this] { browser_->setSource(contents_); });
    connect(web, &QPushButton::clicked, this, &HelpWindow::openInWebBrowser);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(unopenedAddress_->text()); });
    connect(hide, &QPushButton::clicked, unopenedRow_, &QWidget::hide);
    back_->setEnabled(false);
    forward_->setEnabled(false);
    // Closed with Esc, as dialogs are.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    resize(780, 660);
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::showPage(const QUrl& page) {
    // An address that could not be opened belongs to the page it was met on, not to this one.
    unopenedRow_->hide();
    browser_->setSource(page);
    show();
    raise();
    activateWindow();
}

void HelpWindow::showUnopened(const QUrl& address) {
    unopenedAddress_->setText(address.toString());
    unopenedAddress_->setCursorPosition(0);
    unopenedRow_->show();
    show();
    raise();
    activateWindow();
    unopenedAddress_->selectAll();
    unopenedAddress_->setFocus();
}

QString HelpWindow::unopenedAddress() const {
    return unopenedRow_->isHidden() ? QString() : unopenedAddress_->text();
}

void HelpWindow::openInWebBrowser() {
    const QUrl page = browser_->source();
    if (page.isEmpty())
        return;
    if (openExternal_(page.toString(QUrl::FullyEncoded).toStdString()))
        unopenedRow_->hide();
    else
        showUnopened(page);
}

void HelpWindow::linkClicked(const QUrl& url) {
    if (url.isLocalFile() || url.scheme().isEmpty()) {
        browser_->setSource(url);
        return;
    }
    if (openExternal_(url.toString(QUrl::FullyEncoded).toStdString()))
        unopenedRow_->hide();
    else
        showUnopened(url);
}

void HelpWindow::pageChanged() {
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? QString::fromLatin1(kTitle) : title);
}
