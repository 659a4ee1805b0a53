/*
 * Applies a section of a language file to a window's controls, and shows message boxes built from
 * language keys. TranslateForm takes the installed store's current file and wraps the form's
 * section in a Section. It sets the title and font, then walks OwnedComponents depth first and
 * hands each object to TranslateComponent, which picks keys by the control's kind and its object
 * name. Every lookup passes the current text as the fallback, so a missing key leaves the control
 * as it was. Translations run one at a time under one mutex.
 */
#include "shell/ui/Translate.h"

#include "shell/StrResource.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMutex>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>

namespace qm {

namespace {

// Held for the whole of TranslateForm, so two windows are never translated at the same time.
QMutex g_translateLock;

class Section {
  public:
    Section(std::shared_ptr<const TIniFile> file, QString name)
        : file_(std::move(file)), name_(name.toStdString()) {}
    // The expanded value of key, or current when the key is missing.
    QString Get(const QString& key, const QString& current) const {
        // Escapes in the stored value are expanded only when the key exists; otherwise the
        // caller's current text comes back unchanged.
        auto v = file_->Get(name_, key.toStdString());
        return v ? QString::fromStdString(ExpandEscapes(*v)) : current;
    }

  private:
    std::shared_ptr<const TIniFile> file_;
    std::string name_;
};

// Item i of a combo box named n takes the key n + ".Items" + i + ".Caption", so the third item
// reads "n.Items2.Caption".
void TranslateItems(const Section& s, const QString& n, QComboBox* box) {
    for (int i = 0; i < box->count(); ++i)
        box->setItemText(i, s.Get(n + ".Items" + QString::number(i) + ".Caption", box->itemText(i)));
}

void TranslateColumns(const Section& s, const QString& n, QAbstractItemView* view) {
    auto* model = view->model();
    // A view without a model has no headers to translate.
    if (!model) return;
    for (int i = 0; i < model->columnCount(); ++i) {
        QString cur = model->headerData(i, Qt::Horizontal).toString();
        model->setHeaderData(i, Qt::Horizontal, s.Get(n + ".Columns" + QString::number(i) + ".Caption", cur));
    }
}

void TranslateComponent(const Section& s, QObject* obj) {
    const QString n = obj->objectName();
    // Unnamed objects have no key, and names that begin with "qt_" belong to Qt's own inner
    // children.
    if (n.isEmpty() || n.startsWith("qt_")) return;
    if (qobject_cast<QStatusBar*>(obj)) return;
    // An image label, marked by the property qmImage, shows no text, so only its hint is
    // translated.
    if (auto* label = qobject_cast<QLabel*>(obj)) {
        if (label->property("qmImage").toBool())
            label->setToolTip(s.Get(n + ".Hint", label->toolTip()));
        else
            label->setText(s.Get(n + ".Caption", label->text()));
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(obj)) {
        group->setTitle(s.Get(n + ".Caption", group->title()));
        // Only a group marked qmRadioGroup gives Items keys to its direct radio buttons, numbered
        // in child order. The buttons are visited again later under their own names, and an own
        // Caption key found then replaces the Items text.
        if (group->property("qmRadioGroup").toBool()) {
            int i = 0;
            for (auto* item : group->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
                item->setText(s.Get(n + ".Items" + QString::number(i++) + ".Caption", item->text()));
        }
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(obj)) {
        button->setText(s.Get(n + ".Caption", button->text()));
        button->setToolTip(s.Get(n + ".Hint", button->toolTip()));
        return;
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(obj)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // Tab captions are keyed by the name of the page widget, not the tab widget; unnamed
            // pages keep their text.
            QString page = tabs->widget(i)->objectName();
            if (!page.isEmpty()) tabs->setTabText(i, s.Get(page + ".Caption", tabs->tabText(i)));
        }
        return;
    }
    if (auto* box = qobject_cast<QComboBox*>(obj)) return TranslateItems(s, n, box);
    // This must come before the item-view case below, because a list widget is an item view and
    // would otherwise get column keys.
    if (auto* list = qobject_cast<QListWidget*>(obj)) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setText(
                s.Get(n + ".Items" + QString::number(i) + ".Caption", list->item(i)->text()));
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(obj)) return TranslateColumns(s, n, view);
    // Any other widget is translated only when it carries a qmCaption property, and the text is
    // written back into that property.
    if (auto* w = qobject_cast<QWidget*>(obj); w && w->property("qmCaption").isValid()) {
        // A plain panel with a caption of its own.
        w->setProperty("qmCaption", s.Get(n + ".Caption", w->property("qmCaption").toString()));
    }
}

void CollectOwned(QObject* parent, QList<QObject*>& out) {
    for (QObject* child : parent->children()) {
        // A child marked qmWindow, such as a hosted page, is skipped together with everything
        // below it.
        if (child->property("qmWindow").toBool()) continue;
        out << child;
        CollectOwned(child, out);
    }
}

} // namespace

QList<QObject*> OwnedComponents(QWidget* window) {
    QList<QObject*> out;
    if (window) CollectOwned(window, out);
    return out;
}

void ApplyLangFont(QFont& font) {
    TStrResource* store = TStrResource::Installed();
    // Without an installed store the font follows "en".
    std::string code = store ? store->Code() : "en";
    // The codes cn, b5, jp and kr get CJK faces in order of preference, and every other code gets
    // the Latin faces; both use 9 points.
    if (code == "cn" || code == "b5" || code == "jp" || code == "kr") {
        static const char* const kFaces[] = {"Noto Sans CJK SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
        font.setFamilies({kFaces[0], kFaces[1], kFaces[2]});
        font.setPointSize(9);
    } else {
        font.setFamilies({"DejaVu Sans", "Liberation Sans"});
        font.setPointSize(9);
    }
}

void TranslateForm(QWidget* window, const QString& sectionName) {
    TStrResource* store = TStrResource::Installed();
    // Nothing happens without a window or an installed store.
    if (!window || !store) return;
    QMutexLocker lock(&g_translateLock);
    // An empty sectionName falls back to the object name, so a window named "frmLogin" reads the
    // section "Form_frmLogin".
    Section s(store->CurrentFile(), "Form_" + (sectionName.isEmpty() ? window->objectName() : sectionName));
    window->setWindowTitle(s.Get("Caption", window->windowTitle()));
    QFont f = window->font();
    ApplyLangFont(f);
    window->setFont(f);
    for (QObject* obj : OwnedComponents(window))
        TranslateComponent(s, obj);
}

QString Tr(const char* idsKey) {
    return QString::fromStdString(GetStrRes(idsKey));
}

int MessageBoxText(const QString& text, const QString& caption, int style, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // The icon is chosen by the bits under 0xF0, so mbIconWarning (48) shows Warning. A value of
    // 0, or one with no case here, shows no icon.
    switch (style & 0xF0) {
    case mbIconError:
        box.setIcon(QMessageBox::Critical);
        break;
    case mbIconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case mbIconWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    case mbIconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // mbYesNo shows Yes and No, with Yes as the default unless mbDefButton2 is set; every other
    // style shows only Ok.
    if (style & mbYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((style & mbDefButton2) ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    int r = box.exec();
    // Any result other than Yes or No is reported as idOk.
    return r == QMessageBox::Yes ? idYes : r == QMessageBox::No ? idNo : idOk;
}

int ResMessageBox(const char* textKey, const char* captionKey, int style, QWidget* parent) {
    return MessageBoxText(Tr(textKey), Tr(captionKey), style, parent);
}

} // namespace qm
