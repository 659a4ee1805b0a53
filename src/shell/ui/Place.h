#pragma once
// Puts a control on a window: a W made with args and parent, named as the language files name it
// (TranslateForm finds it by that name), at r.

#include <QRect>
#include <QWidget>
#include <utility>

namespace qm {

template <typename W, typename... Args>
W* Place(QWidget* parent, const char* name, const QRect& r, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(name);
    w->setGeometry(r);
    return w;
}

} // namespace qm
