// The photo the window's benchmarks open: the first JPEG that
// bench/fetch-photos.sh put in VANTREL_PHOTOS, else a painted 4 MP scene
// written as JPEG into `folder`, so the benchmarks run without the photos.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdio>

inline QString BenchPhoto(const QDir &folder) {
    const QStringList photos =
        QDir(QStringLiteral(VANTREL_PHOTOS)).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    if (!photos.isEmpty() && !QImage(QStringLiteral(VANTREL_PHOTOS "/") + photos.first()).isNull())
        return QStringLiteral(VANTREL_PHOTOS "/") + photos.first();
    std::fprintf(stderr, "no photo in %s (run bench/fetch-photos.sh): using a painted picture\n", VANTREL_PHOTOS);
    QImage source(2560, 1600, QImage::Format_RGB32);
    QPainter p(&source);
    QLinearGradient g(0, 0, 2560, 1600);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, QColor(250, 180, 90));
    p.fillRect(source.rect(), g);
    for (int i = 0; i < 400; ++i) {
        p.setPen(QColor::fromHsv((i * 37) % 360, 200, 220));
        p.drawEllipse(QPoint((i * 997) % 2560, (i * 613) % 1600), 20 + i % 90, 15 + i % 60);
    }
    p.end();
    const QString path = folder.filePath(QStringLiteral("painted.jpg"));
    source.save(path, "JPG", 90);
    return path;
}

// The bench photo enlarged smoothly to about `megapixels` with its
// proportions, written as a JPEG (quality 90) named `name` in `folder`.
inline QString EnlargedBenchPhoto(const QDir &folder, double megapixels, const QString &name) {
    const QImage source(BenchPhoto(folder));
    const double scale = std::sqrt(megapixels * 1e6 / (double(source.width()) * source.height()));
    const QImage large = source.scaled(int(source.width() * scale), int(source.height() * scale),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString path = folder.filePath(name);
    large.save(path, "JPG", 90);
    return path;
}
