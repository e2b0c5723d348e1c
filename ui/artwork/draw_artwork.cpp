// Draws Velmira's own artwork, the application icon and the banner (also at twice its size for
// screens scaled 150 % and more), into PNG files:
//   velmira_draw_artwork OUTPUT_FOLDER
// The results are kept in ui/resources; run this again after changing the drawing.
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// A small texture tile: a 4 x 4 checker in two tones with a light rim.
void draw_tile(QPainter& painter, const QRectF& area, const QColor& light, const QColor& dark) {
    const double cell = area.width() / 4.0;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            painter.fillRect(QRectF(area.x() + column * cell, area.y() + row * cell, cell, cell),
                             (row + column) % 2 == 0 ? light : dark);
    painter.setPen(QPen(QColor(255, 255, 255, 170), area.width() / 40.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);
}

// The mark: two stacked tiles, the front one turning into a compressed (blocky) copy, and a
// bright "V" stroke across them.
void draw_mark(QPainter& painter, const QRectF& box) {
    const double s = box.width();
    painter.save();
    painter.translate(box.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);

    draw_tile(painter, QRectF(0.10 * s, 0.12 * s, 0.52 * s, 0.52 * s), QColor(88, 170, 214),
              QColor(40, 104, 156));
    draw_tile(painter, QRectF(0.38 * s, 0.36 * s, 0.52 * s, 0.52 * s), QColor(246, 178, 72),
              QColor(206, 104, 38));

    QPainterPath v;
    v.moveTo(0.18 * s, 0.22 * s);
    v.lineTo(0.50 * s, 0.84 * s);
    v.lineTo(0.84 * s, 0.16 * s);
    painter.setPen(
        QPen(QColor(20, 28, 48, 200), 0.15 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(v);
    painter.setPen(
        QPen(QColor(255, 255, 255), 0.09 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(v);
    painter.restore();
}

QImage draw_icon(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient back(side * 0.35, side * 0.3, side * 0.9);
    back.setColorAt(0, QColor(58, 66, 96));
    back.setColorAt(1, QColor(18, 22, 38));
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(QRectF(side * 0.03, side * 0.03, side * 0.94, side * 0.94), side * 0.18,
                            side * 0.18);
    draw_mark(painter, QRectF(side * 0.08, side * 0.06, side * 0.84, side * 0.84));
    return image;
}

QImage draw_banner(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, width, height);
    back.setColorAt(0, QColor(22, 28, 48));
    back.setColorAt(0.6, QColor(38, 58, 92));
    back.setColorAt(1, QColor(92, 60, 40));
    painter.fillRect(image.rect(), back);

    // A faint row of tiles fading to the right, from sharp to blocky.
    for (int i = 0; i < 12; ++i) {
        const double side = height * 0.34;
        const double x = width * 0.52 + i * side * 1.15;
        painter.setOpacity(0.10 + 0.02 * (12 - i));
        draw_tile(painter, QRectF(x, height * 0.12 + (i % 2) * side * 0.9, side, side),
                  QColor(120, 190, 230), QColor(60, 110, 170));
    }
    painter.setOpacity(1.0);

    draw_mark(painter, QRectF(height * 0.08, height * 0.06, height * 0.88, height * 0.88));

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setBold(true);
    title.setPixelSize(static_cast<int>(height * 0.48));
    painter.setFont(title);
    painter.setPen(QColor(240, 244, 250));
    painter.drawText(QRectF(height * 1.1, 0, width, height * 0.66), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Velmira"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(static_cast<int>(height * 0.18));
    painter.setFont(line);
    painter.setPen(QColor(246, 190, 110));
    painter.drawText(QRectF(height * 1.13, height * 0.66, width, height * 0.3),
                     Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("texture converter  \u00b7  bmp dds jpg png psd tga"));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmira_draw_artwork OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool written = draw_icon(256).save(folder + QStringLiteral("/velmira.png")) &&
                         draw_banner(540, 66).save(folder + QStringLiteral("/banner.png")) &&
                         draw_banner(1080, 132).save(folder + QStringLiteral("/banner@2x.png"));
    if (!written) {
        std::fprintf(stderr, "velmira_draw_artwork: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
