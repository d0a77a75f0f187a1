// Draws the program's artwork. The icon, at the sizes the desktop uses: a
// photo card with a sunlit hill, and under it a slider with its thumb half
// way, the tool's two ideas; the window's own copy of it in 16 colours. The
// about box's pictures: the photograph on every page (134 x 137, greyscale),
// the web button's butterfly and the contact button's envelope (40 x 32, 16
// colours) and the box's own icon (32 x 32, 16 colours).
//
//   make_icons RESOURCES   writes icons/vantrel-SIZE.png for each size,
//                          icons/vantrel-window.png, and about/photo.png,
//                          butterfly.png, envelope.png, about-icon.png
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <cstdlib>

static QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    // The photo card.
    const QRectF card(2.5, 2.5, 27, 20);
    QLinearGradient sky(0, card.top(), 0, card.bottom());
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(1, QColor(250, 180, 90));
    p.setPen(QPen(QColor(20, 30, 60), 1));
    p.setBrush(sky);
    p.drawRoundedRect(card, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 150));
    p.drawEllipse(QPointF(22, 9), 3, 3);
    QPainterPath hill;
    hill.moveTo(card.left() + 0.5, card.bottom() - 0.5);
    hill.cubicTo(8, 10, 14, 12, 18, 16);
    hill.cubicTo(21, 14, 25, 13, card.right() - 0.5, 17);
    hill.lineTo(card.right() - 0.5, card.bottom() - 0.5);
    hill.closeSubpath();
    p.setBrush(QColor(40, 140, 60));
    p.drawPath(hill);

    // The slider.
    p.setPen(QPen(QColor(60, 60, 70), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 27.5), QPointF(28, 27.5));
    p.setPen(QPen(QColor(20, 30, 60), 1));
    p.setBrush(QColor(230, 80, 40));
    p.drawRoundedRect(QRectF(13.5, 24.5, 5, 6), 1, 1);
    return image;
}

// The sixteen colours of the old display palette, so the small pictures
// look as they would on a 16-colour screen.
static QList<QRgb> SixteenColours() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// An opaque drawing reduced to the sixteen colours, without dithering: the
// pictures are flat shapes.
static QImage ToSixteen(const QImage &image) {
    return image.convertToFormat(QImage::Format_RGB32)
        .convertToFormat(QImage::Format_Indexed8, SixteenColours(), Qt::ThresholdDither | Qt::AvoidDither);
}

// An icon: the sixteen colours plus one transparent entry for its mask.
static QImage ToSixteenIcon(const QImage &image) {
    QImage flat = ToSixteen(image);
    QList<QRgb> table = flat.colorTable();
    table.append(qRgba(0, 0, 0, 0));
    flat.setColorTable(table);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) < 128)
                flat.setPixel(x, y, uint(table.size() - 1));
    return flat;
}

// A quiet lake at dusk with a tree on the far shore, printed in grey with a
// little film grain.
static QImage DrawPhoto() {
    QImage image(134, 137, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 80);
    sky.setColorAt(0, QColor(70, 70, 70));
    sky.setColorAt(1, QColor(215, 215, 215));
    p.fillRect(0, 0, 134, 80, sky);
    QRadialGradient sun(QPointF(92, 62), 22);
    sun.setColorAt(0, QColor(250, 250, 250));
    sun.setColorAt(1, QColor(250, 250, 250, 0));
    p.fillRect(60, 30, 70, 60, sun);
    // The far hills and the shore.
    QPainterPath hills;
    hills.moveTo(0, 80);
    hills.cubicTo(20, 58, 45, 66, 62, 72);
    hills.cubicTo(80, 64, 110, 60, 134, 74);
    hills.lineTo(134, 84);
    hills.lineTo(0, 84);
    hills.closeSubpath();
    p.fillPath(hills, QColor(95, 95, 95));
    // The water, darker towards us, with the sun's path on it.
    QLinearGradient water(0, 82, 0, 137);
    water.setColorAt(0, QColor(180, 180, 180));
    water.setColorAt(1, QColor(40, 40, 40));
    p.fillRect(0, 82, 134, 55, water);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
        const double y = 86 + i * 5.5, half = 10 - i * 0.8;
        p.setBrush(QColor(235, 235, 235, 200 - i * 18));
        p.drawRoundedRect(QRectF(92 - half, y, 2 * half, 1.6), 0.8, 0.8);
    }
    // The tree and its reflection.
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(29, 50, 3, 32));
    p.drawEllipse(QPointF(30.5, 48), 11, 14);
    p.setBrush(QColor(60, 60, 60, 150));
    p.drawRect(QRectF(29, 84, 3, 22));
    p.drawEllipse(QPointF(30.5, 112), 10, 10);
    p.end();

    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // Grain from a fixed seed, so every build draws the same picture.
    unsigned state = 12345;
    for (int y = 0; y < grey.height(); ++y) {
        uchar *row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            state = state * 1103515245u + 12345u;
            const int grain = int(state >> 16 & 15) - 7;
            row[x] = uchar(qBound(0, row[x] + grain, 255));
        }
    }
    return grey;
}

static QImage DrawButterfly() {
    QImage image(40, 32, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    for (int side : {-1, 1}) {
        p.setBrush(QColor(255, 255, 0));
        p.drawEllipse(QPointF(20 + side * 9, 10), 9, 8);
        p.setBrush(QColor(255, 0, 0));
        p.drawEllipse(QPointF(20 + side * 7, 22), 6, 6);
        p.setBrush(QColor(0, 0, 255));
        p.drawEllipse(QPointF(20 + side * 11, 9), 3, 3);
    }
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(18.5, 6, 3, 22), 1.5, 1.5);
    p.drawLine(19, 6, 15, 1);
    p.drawLine(21, 6, 25, 1);
    p.end();
    return ToSixteen(image);
}

static QImage DrawEnvelope() {
    QImage image(40, 32, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(3, 6, 33, 21);
    p.drawLine(3, 6, 19, 19);
    p.drawLine(36, 6, 20, 19);
    p.drawLine(3, 27, 15, 16);
    p.drawLine(36, 27, 24, 16);
    // The stamp.
    p.setBrush(QColor(255, 0, 0));
    p.drawRect(29, 8, 5, 6);
    p.end();
    return ToSixteen(image);
}

// The about box's own icon: an information roundel.
static QImage DrawAboutIcon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.setBrush(QColor(0, 0, 255));
    p.drawEllipse(1, 1, 29, 29);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(14, 7, 4, 4);
    p.drawRect(14, 13, 4, 12);
    p.drawRect(12, 13, 2, 2);
    p.drawRect(12, 23, 8, 2);
    p.end();
    return ToSixteenIcon(image);
}

static bool Save(const QImage &image, const QString &path) {
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
    return false;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons RESOURCES\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 32, 48, 64, 128, 256})
        if (!Save(DrawIcon(size), QStringLiteral("%1/icons/vantrel-%2.png").arg(folder).arg(size)))
            return 1;
    const std::pair<const char *, QImage> pictures[] = {
        {"icons/vantrel-window.png", ToSixteenIcon(DrawIcon(32))},
        {"about/photo.png", DrawPhoto()},
        {"about/butterfly.png", DrawButterfly()},
        {"about/envelope.png", DrawEnvelope()},
        {"about/about-icon.png", DrawAboutIcon()},
    };
    for (const auto &[name, image] : pictures)
        if (!Save(image, folder + QLatin1Char('/') + QLatin1String(name)))
            return 1;
    return 0;
}
