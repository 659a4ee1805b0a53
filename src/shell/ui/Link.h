#pragma once
// A text link: underlined text that the mouse clicks and the keyboard reaches with Tab and presses with
// Enter or Space. A button underneath, drawn as a link: the language files translate it by its name as
// they translate labels, and it lays out its single line of text directly (a focusable label would
// keep a whole text document for it).

#include <QAbstractButton>
#include <QColor>

namespace qm {

class TLinkLabel : public QAbstractButton {
    Q_OBJECT
  public:
    TLinkLabel(QWidget* parent, const char* name, QColor colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    // A left click released over the link, or Enter or Space while it has the focus.
    void activated();

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    void UpdateLook();
    QColor colour_;
};

} // namespace qm
