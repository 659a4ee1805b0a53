#pragma once
// A four-number IPv4 entry: four boxes of 0..255 with dots between them. "." or three digits move on
// to the next box. The parts carry no object name of their own: the field is one control.

#include <QFrame>
#include <QString>
#include <array>

class QLineEdit;

namespace qm {

class TIPEdit : public QFrame {
    Q_OBJECT
  public:
    explicit TIPEdit(QWidget* parent = nullptr);

    // The dotted text; a blank number reads as 0.
    QString Text() const;
    // Shows a dotted address: an empty text shows 0.0.0.0, a text that is not a valid dotted address
    // 255.255.255.255. Raises no change signal.
    void SetText(const QString& text);
    // The number at position 0..3; -1 when that box is blank.
    int Number(int position) const;
    void SetNumber(int position, int value);
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return readOnly_; }
    // The box of a position, for key input.
    QLineEdit* Part(int position) const { return parts_[position]; }

  signals:
    // The user edited a number.
    void changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::array<QLineEdit*, 4> parts_{};
    bool readOnly_ = false;
};

} // namespace qm
