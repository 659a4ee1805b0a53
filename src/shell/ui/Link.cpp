/*
 * Draws a button as one line of link text and turns a click, Return, Enter or Space into a single
 * activated signal. UpdateLook sets underline, colour and cursor from the enabled state. The
 * constructor calls it once, and changeEvent calls it again on each enabled change. paintEvent
 * then draws with the font and palette it left behind.
 */
#include "shell/ui/Link.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace qm {

TLinkLabel::TLinkLabel(QWidget* parent, const char* name, QColor colour)
    : QAbstractButton(parent), colour_(colour) {
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
    setContentsMargins(1, 1, 1, 1); // room for the focus frame
    connect(this, &QAbstractButton::clicked, this, &TLinkLabel::activated);
    UpdateLook();
}

QSize TLinkLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {text.width() + m.left() + m.right(), text.height() + m.top() + m.bottom()};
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

void TLinkLabel::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The keypad bit is masked off because the keypad Enter key carries it; any other
        // modifier, as in Shift+Space, leaves the key to the base handler.
        if (e->modifiers() & ~Qt::KeypadModifier) break;
        e->accept();
        emit activated();
        return;
    default:
        break;
    }
    // Not the button's own keys (arrows move no focus here): a link is pressed only as above.
    QWidget::keyPressEvent(e);
}

void TLinkLabel::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) UpdateLook();
}

void TLinkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    // The focus frame spans the whole widget; the one-pixel margins keep the text clear of it.
    if (!hasFocus()) return;
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

} // namespace qm
