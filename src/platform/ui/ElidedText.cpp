#include "platform/ui/ElidedText.h"

#include <QEvent>
#include <QLabel>

namespace tessaly {

namespace {

constexpr const char* kFullText = "elidedFullText";

void elide(QLabel* label)
{
    const QString full = label->property(kFullText).toString();
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, label->contentsRect().width()));
}

// Re-shortens its label's text when the label's width changes. A child of the label, so it goes with it.
class Elider : public QObject {
public:
    explicit Elider(QLabel* label) : QObject(label), m_label(label) { label->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
            elide(m_label);
        }
        return false;
    }

private:
    QLabel* m_label;
};

} // namespace

void showElided(QLabel* label, const QString& text)
{
    if (label->findChild<Elider*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
        // One line, or a path without spaces would be cut off instead of shortened.
        label->setWordWrap(false);
        new Elider(label);
    }
    label->setProperty(kFullText, text);
    label->setToolTip(text);
    label->setAccessibleDescription(text);
    elide(label);
}

QString fullText(const QLabel* label)
{
    const QVariant full = label->property(kFullText);
    return full.isValid() ? full.toString() : label->text();
}

} // namespace tessaly
