#include "shell/ui/Link.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace qm {

TLinkLabel::TLinkLabel(QWidget* parent, const char* name, QColor colour) : QLabel(parent), colour_(colour) {
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
    setContentsMargins(1, 1, 1, 1); // room for the focus frame
    UpdateLook();
}

void TLinkLabel::UpdateLook() {
    QFont f = font();
    f.setUnderline(isEnabled());
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText,
               isEnabled() ? colour_ : palette().color(QPalette::Disabled, QPalette::Text));
    setPalette(p);
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        e->accept();
        emit activated();
        return;
    }
    QLabel::mouseReleaseEvent(e);
}

void TLinkLabel::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (e->modifiers() & ~Qt::KeypadModifier) break;
        e->accept();
        emit activated();
        return;
    default:
        break;
    }
    QLabel::keyPressEvent(e);
}

void TLinkLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) UpdateLook();
}

void TLinkLabel::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

} // namespace qm
