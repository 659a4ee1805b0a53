/*
 * Finds texts that their widgets cut off in a window, and lists every text a window shows.
 * Controls picks the widgets drawn inside the window: those visible in it, plus, with hiddenToo,
 * hidden ones outside any hidden "qmWindow" page. FindCutTexts hands each of them to
 * Checker::Control, which picks a measuring routine by widget type. Each routine compares the size
 * the text needs with the room its widget leaves, cut down by VisibleRect to what the ancestors
 * show, and Report keeps only those that do not fit. ShownTexts walks the same widgets through
 * CollectTexts, and the paths of both lists come from PathOf.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <climits>

namespace qm::tour {

namespace {

// Room a pushed button leaves between its text and its frame on each side.
constexpr int kButtonPadding = 3;

// Builds the path from top down to w, using the class name for a widget without an object name,
// e.g. "dlg", an unnamed QFrame and "ok" give "dlg/QFrame/ok". When top is not an ancestor it runs
// up to the root.
QString PathOf(const QWidget* w, const QWidget* top) {
    QStringList names;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        names.prepend(p->objectName().isEmpty() ? QString(p->metaObject()->className()) : p->objectName());
        if (p == top) break;
    }
    return names.join('/');
}

// The part of w that its parents up to top leave visible, in w's coordinates.
QRect VisibleRect(const QWidget* w, const QWidget* top) {
    // Intersects with each ancestor's rectangle mapped into w's coordinates, top included. E.g. w
    // 80 wide at x=50 in a parent 100 wide: the parent covers -50..49, leaving width 50.
    QRect r = w->rect();
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        r &= QRect(w->mapFrom(a, QPoint(0, 0)), a->size());
        if (a == top) break;
    }
    return r;
}

// The text as drawn: "&&" is an ampersand, a single "&" marks the mnemonic and is not drawn.
QString WithoutMnemonic(QString text) {
    // The placeholder keeps escaped ampersands through the removal, so "Save && &Quit" becomes
    // "Save & Quit".
    text.replace("&&", QChar(0x1));
    text.remove('&');
    text.replace(QChar(0x1), '&');
    return text;
}

// The size text needs in font, on one line per line break, or wrapped at width (> 0).
QSize TextSize(const QFont& font, const QString& text, bool rich, int width) {
    // Rich text is laid out by QTextDocument with no margin, and the sizes are rounded up by
    // adding 0.999.
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (width > 0) {
            doc.setTextWidth(width);
            // A word longer than the line still sticks out.
            return QSize(static_cast<int>(doc.size().width() + 0.999),
                         static_cast<int>(doc.size().height() + 0.999));
        }
        // Without a width, idealWidth is the widest line as laid out.
        return QSize(static_cast<int>(doc.idealWidth() + 0.999),
                     static_cast<int>(doc.size().height() + 0.999));
    }
    QFontMetrics fm(font);
    // Plain text is measured in a rectangle too large to limit it, so only line breaks, tabs and,
    // with a width, wrapping shape it.
    const int flags = Qt::TextExpandTabs | (width > 0 ? Qt::TextWordWrap : 0);
    return fm.boundingRect(QRect(0, 0, width > 0 ? width : INT_MAX / 4, INT_MAX / 4), flags, text).size();
}

// Text with an ellipsis and a tooltip counts as shortened on purpose and is not checked.
bool Shortened(const QWidget* w, const QString& shown) {
    return shown.contains(QChar(0x2026)) && !w->toolTip().isEmpty();
}

// top bounds both the paths and the clipping; found holds one entry for each text too large.
struct Checker {
    const QWidget* top;
    std::vector<TCutText> found;

    void Report(const QWidget* w, const QString& text, QSize need, QSize has, const QString& what = {}) {
        // A zero need height, as headers, tabs and combo items give, means only the width is
        // compared.
        if (need.width() <= has.width() && need.height() <= has.height()) return;
        found.push_back({PathOf(w, top) + what, text,
                         QString("needs %1x%2, has %3x%4")
                             .arg(need.width())
                             .arg(need.height())
                             .arg(has.width())
                             .arg(has.height())});
    }

    void Label(const QLabel* l) {
        const QString text = l->text();
        if (text.isEmpty() || Shortened(l, text)) return;
        const bool rich =
            l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        // The margin is taken off every side, the indent off the width only.
        QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (l->indent() > 0) room.setWidth(room.width() - l->indent());
        room &= VisibleRect(l, top);
        // A wrapping label is measured at its room width, so a cut shows as too much height, or
        // too much width for a word longer than the line.
        const QSize need = TextSize(l->font(), text, rich, l->wordWrap() ? room.width() : 0);
        Report(l, text, need, room.size());
    }

    void PushButton(const QPushButton* b) {
        const QString text = WithoutMnemonic(b->text());
        if (text.isEmpty() || Shortened(b, text)) return;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
        // The style's contents rectangle is computed with the raw text, mnemonic included, then
        // narrowed by the padding on both sides.
        QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        room.adjust(kButtonPadding, 0, -kButtonPadding, 0);
        room &= VisibleRect(b, top);
        QSize need = TextSize(b->font(), text, false, 0);
        // An icon adds its width plus 4 pixels to the need.
        if (!b->icon().isNull()) need.rwidth() += b->iconSize().width() + 4;
        Report(b, text, need, room.size());
    }

    // Check boxes and radio buttons: the style knows what the mark and the gap take.
    void MarkButton(const QAbstractButton* b) {
        const QString text = WithoutMnemonic(b->text());
        if (text.isEmpty() || Shortened(b, text)) return;
        const QRect room = VisibleRect(b, top);
        // sizeHint already holds the mark and the gap before the text; only one line of height is
        // asked for.
        const QSize need(b->sizeHint().width(), QFontMetrics(b->font()).height());
        Report(b, text, need, room.size());
    }

    void Group(const QGroupBox* g) {
        const QString text = WithoutMnemonic(g->title());
        if (text.isEmpty()) return;
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.lineWidth = 1;
        opt.textAlignment = g->alignment();
        const QRect label =
            g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        const QRect room = VisibleRect(g, top);
        // The title must end inside the frame, with the gap the style keeps at its start also at its end.
        const QSize need(label.right() + 1 + label.left(), label.height());
        Report(g, text, need, room.size());
    }

    void Header(const QHeaderView* h) {
        const QAbstractItemModel* model = h->model();
        // A header without a model, or hidden, is not checked.
        if (!model || h->isHidden()) return;
        const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        const QRect visible = VisibleRect(h, top);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = model->headerData(i, h->orientation()).toString();
            if (text.isEmpty()) continue;
            const int start = h->sectionViewportPosition(i);
            // A column reached by scrolling is not cut; a column inside the view must show its heading.
            int size = h->sectionSize(i);
            // A section that starts inside the view and runs past its right edge keeps only the
            // visible part. E.g. right edge 199, start 150, size 100 gives 50. A section starting
            // past the edge keeps its full size.
            if (start < visible.right() && start + size > visible.right() + 1)
                size = visible.right() + 1 - start;
            // The heading needs its text advance plus the header margin on both sides.
            const QSize need(QFontMetrics(h->font()).horizontalAdvance(text) + 2 * margin, 0);
            Report(h, text, need, QSize(size, visible.height()), QString("[column %1]").arg(i));
        }
    }

    void Tabs(const QTabBar* t) {
        const int space = t->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, t);
        const QRect visible = VisibleRect(t, top);
        for (int i = 0; i < t->count(); ++i) {
            const QString text = WithoutMnemonic(t->tabText(i));
            // Each tab is clipped to the visible part of the bar, and its need adds the style's
            // horizontal tab space.
            const QRect tab = t->tabRect(i) & visible;
            const QSize need(QFontMetrics(t->font()).horizontalAdvance(text) + space, 0);
            Report(t, text, need, tab.size(), QString("[tab %1]").arg(i));
        }
    }

    // Every item of a list box must fit the box when chosen.
    void Combo(const QComboBox* c) {
        // Editable boxes are skipped; the edit field of a non-editable box is the room for every
        // item.
        if (c->isEditable()) return;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = false;
        const QRect field =
            c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c) &
            VisibleRect(c, top);
        for (int i = 0; i < c->count(); ++i) {
            const QString text = c->itemText(i);
            // Shortened in the box, whole on hover (and in the list, which is as wide as its items).
            if (c->itemData(i, Qt::ToolTipRole).toString() == text &&
                (i != c->currentIndex() || c->toolTip() == text))
                continue;
            const QSize need(QFontMetrics(c->font()).horizontalAdvance(text), 0);
            Report(c, text, need, field.size(), QString("[item %1]").arg(i));
        }
    }

    // Push buttons are matched before the general button case, so check boxes, radio buttons and
    // other QAbstractButton kinds reach MarkButton.
    void Control(const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w)) {
            // Labels showing a pixmap, or marked with the "qmImage" property, have no text to
            // check.
            if (!l->pixmap().isNull() || l->property("qmImage").toBool()) return;
            return Label(l);
        }
        if (auto* b = qobject_cast<const QPushButton*>(w)) return PushButton(b);
        if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
            return MarkButton(static_cast<const QAbstractButton*>(w));
        if (auto* g = qobject_cast<const QGroupBox*>(w)) return Group(g);
        if (auto* h = qobject_cast<const QHeaderView*>(w)) return Header(h);
        if (auto* t = qobject_cast<const QTabBar*>(w)) return Tabs(t);
        if (auto* c = qobject_cast<const QComboBox*>(w)) return Combo(c);
        // Other buttons (the text links) ask for their text and margins.
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) return MarkButton(b);
    }
};

// Every text that is not blank is added, labels with their raw text and the other kinds without
// mnemonics. Header sections are taken whether hidden or not.
void CollectTexts(const QWidget* w, const QWidget* top, std::vector<std::pair<QString, QString>>& out) {
    const QString path = PathOf(w, top);
    auto add = [&](const QString& text, const QString& what = {}) {
        if (!text.trimmed().isEmpty()) out.emplace_back(path + what, text);
    };
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->pixmap().isNull() && !l->property("qmImage").toBool()) add(l->text());
    } else if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        add(WithoutMnemonic(b->text()));
    } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        add(WithoutMnemonic(g->title()));
    } else if (auto* h = qobject_cast<const QHeaderView*>(w); h && h->model()) {
        for (int i = 0; i < h->count(); ++i)
            add(h->model()->headerData(i, h->orientation()).toString(), QString("[column %1]").arg(i));
    } else if (auto* t = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < t->count(); ++i)
            add(WithoutMnemonic(t->tabText(i)), QString("[tab %1]").arg(i));
    } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
        for (int i = 0; i < c->count(); ++i)
            add(c->itemText(i), QString("[item %1]").arg(i));
    }
}

// The controls of window that are on screen when it is, its own and those of the pages hosted in it
// that are shown; with hiddenToo also those its current state hides (they show in other states).
QList<QWidget*> Controls(QWidget& window, bool hiddenToo) {
    // A widget counts as unseen when some ancestor below window is marked "qmWindow" and is
    // hidden.
    auto pageShown = [&window](const QWidget* w) {
        for (const QWidget* a = w->parentWidget(); a && a != &window; a = a->parentWidget())
            if (a->property("qmWindow").toBool() && a->isHidden()) return false;
        return true;
    };
    QList<QWidget*> out;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (w->window() == &window && (w->isVisibleTo(&window) || (hiddenToo && pageShown(w)))) out << w;
    return out;
}

} // namespace

std::vector<std::pair<QString, QString>> ShownTexts(QWidget& window, bool hiddenToo) {
    std::vector<std::pair<QString, QString>> out;
    // Only dialogs get their window title first, under the window's own path plus "[title]".
    if (qobject_cast<QDialog*>(&window))
        out.emplace_back(PathOf(&window, &window) + "[title]", window.windowTitle());
    for (QWidget* w : Controls(window, hiddenToo))
        CollectTexts(w, &window, out);
    return out;
}

std::vector<TCutText> FindCutTexts(QWidget& window, bool hiddenToo) {
    // One Checker collects the results of every control, in the order Controls gives them.
    Checker checker{&window, {}};
    for (QWidget* w : Controls(window, hiddenToo))
        checker.Control(w);
    return std::move(checker.found);
}

} // namespace qm::tour
