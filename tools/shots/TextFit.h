#pragma once
// Finds the texts a window cuts: a label, link, button, check box, radio button, group title, tab,
// column heading or list-box item whose text needs more room than its control has on screen (the part
// of the control its parents leave visible). Entry fields are not looked at: their text scrolls.
// A text shown shortened with the whole text as its tooltip counts as fitting.

#include <QString>
#include <utility>
#include <vector>

class QWidget;

namespace qm::tour {

struct TCutText {
    QString control; // object names from the window down, "frmMain/Panel4/lblAdv"
    QString text;
    QString why; // "needs 120x15, has 96x18"
};

// Every visible control of window (and of the pages hosted in it) whose text does not fit; with
// hiddenToo also the controls the window's current state hides, with the text they have now.
std::vector<TCutText> FindCutTexts(QWidget& window, bool hiddenToo = false);

// The texts the visible controls of window show (list-box items and column headings included), by
// control, and a dialog's title; a language's windows compared with the English ones tell which texts stayed
// English.
std::vector<std::pair<QString, QString>> ShownTexts(QWidget& window, bool hiddenToo = false);

} // namespace qm::tour
