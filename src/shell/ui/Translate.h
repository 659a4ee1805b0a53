#pragma once
// Applying the current language to windows and showing messages by key.

#include <QList>
#include <QString>

class QWidget;
class QFont;
class QObject;

namespace qm {

class TStrResource;

// Applies section "Form_" + sectionName (or the window's object name) of the current language file to
// the window and to every named component below it, by component kind: captions, hints, list columns,
// items. A missing key leaves the text as it is. Also sets the language's font on the window.
void TranslateForm(QWidget* window, const QString& sectionName = {});
// The components a window owns: every object below it, except what belongs to a window hosted inside it
// (a page in the main window's content area translates itself).
QList<QObject*> OwnedComponents(QWidget* window);
// The font face and size for the current language.
void ApplyLangFont(QFont& font);

// Message box styles as the language files and callers name them.
enum MsgStyle : int {
    mbOk = 0,
    mbYesNo = 4,
    mbIconError = 16,
    mbIconQuestion = 32,
    mbIconWarning = 48,
    mbIconInformation = 64,
    mbDefButton2 = 256,
};
enum MsgResult : int { idOk = 1, idYes = 6, idNo = 7 };

// A modal message box: text GetStrRes(textKey), caption GetStrRes(captionKey). Returns idOk, idYes, idNo.
int ResMessageBox(const char* textKey, const char* captionKey, int style, QWidget* parent = nullptr);
int MessageBoxText(const QString& text, const QString& caption, int style, QWidget* parent = nullptr);

// The program's own texts, from the installed language store.
QString Tr(const char* idsKey);

} // namespace qm
