#include "app/models/sampled_text_width.h"

#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"

#include <QFontMetricsF>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tabulo {

namespace {

constexpr int kFitSample = 1000; // rows looked at to fit a column's width
constexpr int kFitMeasured = 16; // longest of those that are actually measured

} // namespace

qreal sampledTextWidth(const ResultProxyModel &proxy, int column, const QFont &font)
{
    const int rows = proxy.rowTotal();
    if (column < 0 || column >= proxy.columnTotal() || rows == 0)
        return 0;
    // The first rows as the user sees them, then rows spread evenly over the rest; of
    // those, only the longest texts are measured.
    std::vector<int> sample;
    if (rows <= kFitSample) {
        for (int r = 0; r < rows; ++r)
            sample.push_back(r);
    } else {
        const int head = kFitSample / 4;
        for (int r = 0; r < head; ++r)
            sample.push_back(r);
        const int spread = kFitSample - head;
        for (int k = 0; k < spread; ++k)
            sample.push_back(head +
                             static_cast<int>(static_cast<qint64>(rows - head - 1) * k / (spread - 1)));
    }
    std::vector<std::string_view> texts;
    texts.reserve(sample.size());
    // Only what the grid lays out of a cell counts: measuring a line of 50 MB would take
    // minutes and gigabytes for a width that is capped anyway.
    for (const int r : sample)
        texts.push_back(ResultTableModel::shownPart(proxy.cellText(r, column)));
    const std::size_t keep = std::min<std::size_t>(kFitMeasured, texts.size());
    std::partial_sort(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(keep), texts.end(),
                      [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (std::size_t i = 0; i < keep; ++i)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(
                                      texts[i].data(), static_cast<qsizetype>(texts[i].size()))));
    return widest;
}

} // namespace tabulo
