#include "app/ProgramIcon.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace qm {

namespace {

// One picture per size, each read on first use (QIcon::addFile would decode every one at once).
class TIconPictures final : public QIconEngine {
  public:
    explicit TIconPictures(QList<int> sizes) : sizes_(std::move(sizes)) {}
    QIconEngine* clone() const override { return new TIconPictures(*this); }
    QString key() const override { return "TIconPictures"; }

    QList<QSize> availableSizes(QIcon::Mode = QIcon::Normal, QIcon::State = QIcon::Off) override {
        QList<QSize> out;
        for (int side : sizes_)
            out << QSize(side, side);
        return out;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = BestSide(size);
        return QSize(side, side).scaled(size, Qt::KeepAspectRatio).boundedTo(QSize(side, side));
    }
    // The picture of the requested size, else the next larger one scaled down (the largest when none
    // is as large); disabled and selected looks as the style makes them.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const int side = BestSide(size);
        QPixmap& pm = loaded_[side];
        if (pm.isNull()) pm.load(QString(":/icons/%1.png").arg(side));
        QPixmap out = pm;
        const QSize fit = actualSize(size, mode, state);
        if (!out.isNull() && out.size() != fit)
            out = out.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal && !out.isNull()) {
            QStyleOption opt;
            opt.palette = QGuiApplication::palette();
            out = QApplication::style()->generatedIconPixmap(mode, out, &opt);
        }
        return out;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

  private:
    int BestSide(const QSize& size) const {
        const int want = std::max(size.width(), size.height());
        for (int side : sizes_)
            if (side >= want) return side;
        return sizes_.back();
    }

    QList<int> sizes_; // ascending
    QHash<int, QPixmap> loaded_;
};

} // namespace

QIcon ProgramIcon() {
    return QIcon(new TIconPictures({16, 24, 32, 48, 64, 128, 256}));
}

} // namespace qm
