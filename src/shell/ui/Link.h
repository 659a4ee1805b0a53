#pragma once
// A text link: an underlined label that the mouse clicks and the keyboard reaches with Tab and presses
// with Enter or Space. It stays a label, so the language files translate it by its name as before.

#include <QColor>
#include <QLabel>

namespace qm {

class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    TLinkLabel(QWidget* parent, const char* name, QColor colour);

  signals:
    // A left click released over the link, or Enter or Space while it has the focus.
    void activated();

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    void UpdateLook();
    QColor colour_;
};

} // namespace qm
