/*
 * Builds an IPv4 field from four line edits, each limited to three digits by a 0..255 validator,
 * with dot labels between them. An event filter on every box moves focus across boxes for ".",
 * arrows and Backspace. The textEdited handler jumps ahead after a third digit. Only user edits
 * raise changed, because setText does not emit textEdited; SetText and SetNumber therefore stay
 * silent.
 */
#include "advanced/IPEdit.h"

#include "protocols/ToolsNet.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace qm {

TIPEdit::TIPEdit(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) row->addWidget(new QLabel(".", this));
        auto* part = new QLineEdit(this);
        part->setFrame(false);
        part->setMaxLength(3);
        part->setAlignment(Qt::AlignCenter);
        part->setValidator(new QIntValidator(0, 255, part));
        part->installEventFilter(this);
        // The jump needs three characters with the cursor at the end of the box, and never leaves
        // the last box. Typing "19" then "2" in box 0 moves focus to box 1 with its text selected,
        // so the next digits replace it.
        connect(part, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3 && i < 3 && parts_[i]->cursorPosition() == 3) {
                parts_[i + 1]->setFocus();
                parts_[i + 1]->selectAll();
            }
            emit changed();
        });
        row->addWidget(part, 1);
        parts_[i] = part;
    }
    // Starts every box at 0 rather than blank.
    SetText({});
}

QString TIPEdit::Text() const {
    QStringList numbers;
    for (int i = 0; i < 4; ++i)
        numbers << QString::number(std::max(Number(i), 0));
    return numbers.join('.');
}

void TIPEdit::SetText(const QString& text) {
    net::Addr4 a{0, 0, 0, 0};
    if (!text.trimmed().isEmpty()) {
        // Text is accepted only when it is in strict dotted form and also converts. Any failure
        // fills all four boxes with 255.
        auto parsed = net::IsDottedIPv4(text.trimmed().toStdString())
                          ? net::TextToAddr(text.trimmed().toStdString())
                          : std::nullopt;
        a = parsed ? *parsed : net::Addr4{255, 255, 255, 255};
    }
    for (int i = 0; i < 4; ++i)
        parts_[i]->setText(QString::number(a[i]));
}

int TIPEdit::Number(int position) const {
    if (position < 0 || position > 3) return -1;
    bool ok = false;
    int v = parts_[position]->text().trimmed().toInt(&ok);
    return ok ? v : -1;
}

void TIPEdit::SetNumber(int position, int value) {
    if (position < 0 || position > 3) return;
    // A negative value blanks the box. Values above 255 are clamped to 255, and values are not
    // checked against the validator.
    parts_[position]->setText(value < 0 ? QString() : QString::number(std::min(value, 255)));
}

void TIPEdit::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    for (QLineEdit* part : parts_)
        part->setReadOnly(readOnly);
}

bool TIPEdit::eventFilter(QObject* watched, QEvent* event) {
    // The filter does not look at readOnly_, so focus still moves between boxes of a read-only
    // field.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (int i = 0; i < 3; ++i) {
            if (watched != parts_[i]) continue;
            // Only boxes 0..2 can move forward. The key is consumed, so "." never reaches the
            // validator and Right never runs past the end.
            if (key->text() == "." ||
                (key->key() == Qt::Key_Right && parts_[i]->cursorPosition() == parts_[i]->text().size())) {
                parts_[i + 1]->setFocus();
                parts_[i + 1]->selectAll();
                return true;
            }
        }
        for (int i = 1; i < 4; ++i) {
            if (watched != parts_[i]) continue;
            // With a selection, Backspace or Left acts inside the box. At position 0, Backspace
            // moves to the end of the previous box without deleting anything there.
            if ((key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Left) &&
                parts_[i]->cursorPosition() == 0 && !parts_[i]->hasSelectedText()) {
                parts_[i - 1]->setFocus();
                parts_[i - 1]->setCursorPosition(parts_[i - 1]->text().size());
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace qm
