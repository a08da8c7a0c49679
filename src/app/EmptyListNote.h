#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAbstractItemModel;
class QAbstractItemView;
class QLabel;

// Says, in the middle of an item view whose model has no rows, why the list is empty and what
// to do about it. An empty list that says nothing looks broken.
class EmptyListNote : public QObject {
    Q_OBJECT
public:
    struct Text {
        QString heading; // what is missing
        QString advice;  // why, and what to do; a line break starts a paragraph
    };
    // Asked each time the rows change; an empty heading shows nothing (a list being loaded).
    using TextSource = std::function<Text()>;
    // Whether the view counts as empty; by default, when its model has no rows.
    using Emptiness = std::function<bool()>;

    // Owned by the view. The note follows the rows of the view's model as they come and go.
    static EmptyListNote* install(QAbstractItemView* view, TextSource source, Emptiness empty = {});
    // The note of a view, or null.
    static EmptyListNote* of(const QAbstractItemView* view);

    // Looks at the rows and the text again.
    void refresh();
    bool isShown() const;
    QString heading() const { return shown_.heading; }
    QString advice() const { return shown_.advice; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EmptyListNote(QAbstractItemView* view, TextSource source, Emptiness empty);
    void follow(QAbstractItemModel* model);
    void place();

    QAbstractItemView* view_;
    QWidget* viewport_; // the note is drawn on it; a view keeps its viewport for life
    TextSource source_;
    Emptiness empty_;
    QLabel* label_;
    QPointer<QAbstractItemModel> model_;
    Text shown_;
};
