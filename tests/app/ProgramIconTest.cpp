#include "app/ProgramIcon.h"

#include <QImage>
#include <gtest/gtest.h>

// Every built-in picture is offered and given at its own size as the file has it; a size in between is
// the next larger picture scaled down, a larger one the largest picture, a disabled look is made.
TEST(ProgramIcon, GivesEachPictureAtItsSize) {
    const QIcon icon = qm::ProgramIcon();
    const QList<QSize> sizes = icon.availableSizes();
    ASSERT_EQ(sizes.size(), 7);
    for (const QSize& size : sizes) {
        const QImage file(QString(":/icons/%1.png").arg(size.width()));
        ASSERT_EQ(file.size(), size);
        EXPECT_EQ(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  file.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << size.width();
    }
    EXPECT_EQ(icon.pixmap(QSize(40, 40)).size(), QSize(40, 40));
    EXPECT_EQ(icon.actualSize(QSize(512, 512)), QSize(256, 256));
    EXPECT_EQ(icon.pixmap(QSize(512, 512)).size(), QSize(256, 256));
    const QImage disabled = icon.pixmap(QSize(48, 48), QIcon::Disabled).toImage();
    EXPECT_EQ(disabled.size(), QSize(48, 48));
    EXPECT_NE(disabled.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}
