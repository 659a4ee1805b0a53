#include "shell/ui/PageBase.h"

#include "shell/ui/MainWindow.h"

namespace qm {

TfrmPageBase::TfrmPageBase(TfrmMain* main, const QString& windowName) : QWidget(nullptr), main_(main) {
    setObjectName(windowName);
    setProperty("qmWindow", true);  // a window of its own when hosted in the main window
}

void TfrmPageBase::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    OnShow();
    emit shown();
}

void TfrmPageBase::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    OnHide();
    emit hidden();
}

} // namespace qm
