#include "shell/ui/PageBase.h"

#include "shell/ui/MainWindow.h"

#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>

namespace qm {

TfrmPageBase::TfrmPageBase(TfrmMain* main, const QString& windowName) : QWidget(nullptr), main_(main) {
    setObjectName(windowName);
    setProperty("qmWindow", true); // a window of its own when hosted in the main window
}

QFrame* TfrmPageBase::AddWhitePanel() {
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(0, 0, 648, 390);
    panel->setStyleSheet("#Panel1 { background: white; }");
    return panel;
}

TfrmPageBase::TNavigation TfrmPageBase::AddNavigation(QWidget* panel) {
    auto button = [&](const char* name, const QString& text, QRect r, bool next) {
        auto* b = new QPushButton(text, panel);
        b->setObjectName(name);
        b->setGeometry(r);
        connect(b, &QPushButton::clicked, this, [this, next] { next ? GoNext() : GoBack(); });
        return b;
    };
    TNavigation nav{button("BtnJPre", QString::fromUtf8("\xE3\x80\x8A"), {14, 352, 33, 28}, false),
                    button("btnPre", "&Back", {47, 352, 90, 28}, false),
                    button("btnNext", "&Next", {505, 352, 90, 28}, true),
                    button("btnJNext", QString::fromUtf8("\xE3\x80\x8B"), {595, 352, 33, 28}, true)};
    for (QPushButton* arrow : {nav.BtnJPre, nav.btnJNext}) {
        arrow->setProperty("qmNoKey", true); // the arrows are the same in every language
        arrow->setFocusPolicy(Qt::NoFocus);  // the keyboard has Back and Next for them
    }
    if (!forward_) forward_ = nav.btnNext;
    return nav;
}

void TfrmPageBase::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    OnShow();
    if (QWidget* first = firstFocus_ ? firstFocus_ : forward_)
        if (first->isEnabled()) first->setFocus(Qt::OtherFocusReason);
    emit shown();
}

void TfrmPageBase::keyPressEvent(QKeyEvent* e) {
    const bool enter =
        (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier);
    if (!enter) return QWidget::keyPressEvent(e);
    // A focused button is pressed by Enter as by Space; anywhere else Enter moves the wizard on.
    QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
    if (!target) target = forward_;
    if (target && target->isVisible() && target->isEnabled()) {
        e->accept();
        target->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TfrmPageBase::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    OnHide();
    emit hidden();
}

} // namespace qm
