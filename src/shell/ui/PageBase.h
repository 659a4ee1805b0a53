#pragma once
// A page hosted in the main window's content area. Pages move the user on through the main window's
// ShowPage with the class name of the next page.

#include <QWidget>

class QFrame;
class QPushButton;

namespace qm {

class TfrmMain;

class TfrmPageBase : public QWidget {
    Q_OBJECT
  public:
    // windowName: the page's window name; its language section is "Form_" + windowName.
    TfrmPageBase(TfrmMain* main, const QString& windowName);

    // Show the previous page.
    virtual bool GoBack() { return true; }
    // Check the page and show the next one; false when the page does not move on.
    virtual bool GoNext() { return true; }
    // Whether the main window may close.
    virtual bool CanClose() { return true; }

    TfrmMain* Main() const { return main_; }

    // The wizard's bottom row: "《" and Back run GoBack, Next and "》" run GoNext.
    struct TNavigation {
        QPushButton* BtnJPre;
        QPushButton* btnPre;
        QPushButton* btnNext;
        QPushButton* btnJNext;
    };

  signals:
    void shown();
    void hidden();

  protected:
    // The white panel that fills a wizard page ("Panel1"); controls are placed on it.
    QFrame* AddWhitePanel();
    // The navigation buttons at their places on panel.
    TNavigation AddNavigation(QWidget* panel);

    // The button Enter presses on this page (the navigation's Next unless set otherwise) and the control
    // that has the focus when the page shows (that button unless set otherwise).
    void SetForwardButton(QPushButton* button) { forward_ = button; }
    void SetFirstFocus(QWidget* widget) { firstFocus_ = widget; }
    void keyPressEvent(QKeyEvent* e) override;

    // Run each time the page becomes visible / is hidden.
    virtual void OnShow() {}
    virtual void OnHide() {}
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    TfrmMain* main_;
    QPushButton* forward_ = nullptr;
    QWidget* firstFocus_ = nullptr;
};

} // namespace qm
