// SPDX-License-Identifier: MIT
// A field that paints what lies beneath it, so that its parent is not
// repainted each time the field changes.
#include "panel/own_backdrop.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace deckhand {
namespace {

class Backdrop final : public QObject {
public:
    explicit Backdrop(QWidget* field) : QObject(field), m_field(field) {
        m_field->installEventFilter(this);
        markOpaque();
        follow(field->parentWidget());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        // A style sheet's polish takes the mark away again.
        case QEvent::Polish:
        case QEvent::Show:
            if (watched == m_field) markOpaque();
            break;
        case QEvent::Paint:
            if (watched == m_field) paintBeneath();
            break;
        // What lies beneath changes with the field's place and size, the
        // parent's size (its frame is drawn to fit) and anything drawn
        // differently.
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
            if (watched == m_field) markOpaque();
            m_picture = QPixmap();
            break;
        case QEvent::FontChange:
        case QEvent::EnabledChange: m_picture = QPixmap(); break;
        case QEvent::ParentChange:
            if (watched == m_field) follow(m_field->parentWidget());
            break;
        default: break;
        }
        return false;
    }

private:
    void markOpaque() { m_field->setAttribute(Qt::WA_OpaquePaintEvent); }

    void follow(QWidget* parent) {
        if (m_parent != nullptr) m_parent->removeEventFilter(this);
        m_parent = parent;
        if (m_parent != nullptr) m_parent->installEventFilter(this);
        m_picture = QPixmap();
    }

    void paintBeneath() {
        if (m_parent == nullptr) return;
        const qreal ratio = m_field->devicePixelRatioF();
        if (m_picture.isNull() || m_picture.devicePixelRatio() != ratio) take(ratio);
        QPainter painter(m_field);
        painter.drawPixmap(0, 0, m_picture);
    }

    // The parent alone (its background and its own painting, none of its
    // children) under the field's rectangle.
    void take(qreal ratio) {
        m_picture = QPixmap(m_field->size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter painter(&m_picture);
        m_parent->render(&painter, QPoint(), QRegion(m_field->geometry()),
                         QWidget::DrawWindowBackground);
    }

    QWidget* m_field;
    QPointer<QWidget> m_parent;
    QPixmap m_picture;
};

} // namespace

void paintOwnBackdrop(QWidget* field) {
    if (field != nullptr) new Backdrop(field);
}

} // namespace deckhand
