#include "picture/source.h"

QString GroupedNumber(int64_t value) {
    QString digits = QString::number(value < 0 ? -value : value);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString SourceText(const QString &formatName, const scoring::SourceQuality &quality, int64_t size) {
    QString text = QStringLiteral("source: ") + formatName;
    const QString estimate = QString::fromStdString(quality.text());
    if (!estimate.isEmpty())
        text += (quality.kind == scoring::SourceQuality::OwnTables ? QStringLiteral(", ") : QStringLiteral(" ")) +
                estimate;
    return text + QStringLiteral(", %1 bytes").arg(GroupedNumber(size));
}
