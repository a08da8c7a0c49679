#include "app/EmptyListNote.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

namespace {

constexpr int kMargin = 24;
constexpr int kMaxWidth = 620;

} // namespace

EmptyListNote::EmptyListNote(QAbstractItemView* view, TextSource source, Emptiness empty)
    : QObject(view), view_(view), viewport_(view->viewport()), source_(std::move(source)), empty_(std::move(empty)),
      label_(new QLabel(viewport_)) {
    setObjectName(QStringLiteral("emptyListNote"));
    label_->setObjectName(view->objectName() + QStringLiteral("EmptyNote"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::RichText);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label_->setPalette(palette);
    label_->hide();
    viewport_->installEventFilter(this);
}

EmptyListNote* EmptyListNote::install(QAbstractItemView* view, TextSource source, Emptiness empty) {
    if (!view)
        return nullptr;
    auto* note = new EmptyListNote(view, std::move(source), std::move(empty));
    note->refresh();
    return note;
}

EmptyListNote* EmptyListNote::of(const QAbstractItemView* view) {
    return view ? view->findChild<EmptyListNote*>(QStringLiteral("emptyListNote"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

void EmptyListNote::follow(QAbstractItemModel* model) {
    if (model_ == model)
        return;
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, &EmptyListNote::refresh);
    connect(model, &QAbstractItemModel::layoutChanged, this, &EmptyListNote::refresh);
    connect(model, &QAbstractItemModel::rowsInserted, this, &EmptyListNote::refresh);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &EmptyListNote::refresh);
}

void EmptyListNote::refresh() {
    follow(view_->model());
    const bool empty = empty_ ? empty_() : !model_ || model_->rowCount() == 0;
    shown_ = empty && source_ ? source_() : Text{};
    if (shown_.heading.isEmpty()) {
        shown_ = {};
        label_->hide();
        return;
    }
    QString html = QStringLiteral("<p><b>%1</b></p>").arg(shown_.heading.toHtmlEscaped());
    for (const QString& paragraph : shown_.advice.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        html += QStringLiteral("<p>%1</p>").arg(paragraph.toHtmlEscaped());
    label_->setText(html);
    place();
    label_->show();
}

bool EmptyListNote::isShown() const {
    return !label_->isHidden();
}

void EmptyListNote::place() {
    // Short lines read better than ones across a wide window.
    QRect r = viewport_->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (r.width() > kMaxWidth)
        r.adjust((r.width() - kMaxWidth) / 2, 0, -(r.width() - kMaxWidth) / 2, 0);
    label_->setGeometry(r);
}

bool EmptyListNote::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: while the view is being destroyed it is no view any more.
    if (watched == viewport_ && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}
