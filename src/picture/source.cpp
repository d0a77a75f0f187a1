/*
 * Builds the line describing an opened picture: format name, any quality estimate, then the size
 * with grouped digits.
 */
#include "picture/source.h"

#include "scoring/suggest.h"

QString GroupedNumber(int64_t value) { return QString::fromStdString(scoring::groupedBytes(value)); }

QString SourceText(const QString &formatName, const scoring::SourceQuality &quality, int64_t size) {
    QString text = QStringLiteral("source: ") + formatName;
    const QString estimate = QString::fromStdString(quality.text());
    // An empty estimate adds nothing; an OwnTables one follows a comma, any other a space.
    if (!estimate.isEmpty())
        text += (quality.kind == scoring::SourceQuality::OwnTables ? QStringLiteral(", ") : QStringLiteral(" ")) +
                estimate;
    return text + QStringLiteral(", %1 bytes").arg(GroupedNumber(size));
}
