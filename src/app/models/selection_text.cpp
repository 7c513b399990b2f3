/*
 * Turns a selection into clipboard text in stages. The rects are first clipped to the proxy's
 * cells, then reduced to the visible columns they touch and to disjoint row intervals in ascending
 * order. The output loops walk these two lists, so overlapping rects never write a row twice.
 * Nothing left after clipping or hiding gives an empty string.
 */
#include "app/models/selection_text.h"

#include "app/models/result_proxy_model.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tabulo {

namespace {

void appendTsvCell(QString &out, std::string_view text)
{
    const QString cell = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Searching the raw bytes is enough: in UTF-8 these ASCII characters never occur inside a
    // longer sequence.
    if (text.find_first_of("\t\n\r\"") == std::string_view::npos) {
        out += cell;
        return;
    }
    // Inner quotes are doubled, so a"b is written as "a""b". The copy is needed because replace()
    // changes its string in place.
    out +=
        QLatin1Char('"') + QString(cell).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace

QString selectionText(const ResultProxyModel &proxy, const std::vector<QRect> &cells,
                      const std::function<bool(int column)> &hidden)
{
    const int rows = proxy.rowTotal();
    const QRect bounds(0, 0, proxy.columnTotal(), rows);
    std::vector<QRect> rects;
    for (const QRect &r : cells)
        if (const QRect clipped = r.normalized() & bounds; !clipped.isEmpty())
            rects.push_back(clipped);
    if (rects.empty())
        return {};

    std::vector<int> columns;
    for (int c = 0; c < proxy.columnTotal(); ++c) {
        if (hidden && hidden(c))
            continue;
        if (std::any_of(rects.begin(), rects.end(),
                        [c](const QRect &r) { return c >= r.left() && c <= r.right(); }))
            columns.push_back(c);
    }
    if (columns.empty())
        return {};

    // Row intervals holding a selected cell, merged and in order.
    std::vector<std::pair<int, int>> spans;
    for (const QRect &r : rects)
        spans.emplace_back(r.top(), r.bottom());
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &s : spans) {
        // Sorting lets each span be compared with the last merged one only. The + 1 also joins
        // touching spans: 0-2 and 3-5 become 0-5.
        if (!merged.empty() && s.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }

    // One rect alone must span all rows of a column; two rects covering half each bring no titles.
    const bool wholeColumns = std::all_of(columns.begin(), columns.end(), [&](int c) {
        return std::any_of(rects.begin(), rects.end(), [&](const QRect &r) {
            return r.top() == 0 && r.bottom() == rows - 1 && c >= r.left() && c <= r.right();
        });
    });

    QString out;
    if (wholeColumns) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k)
                out += QLatin1Char('\t');
            appendTsvCell(out, proxy.titleText(columns[k]));
        }
        out += QLatin1Char('\n');
    }
    const bool single = rects.size() == 1;
    for (const auto &[top, bottom] : merged) {
        for (int row = top; row <= bottom; ++row) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (k)
                    out += QLatin1Char('\t');
                const int c = columns[k];
                // With one rect, every listed row and column lies inside it, so the test is
                // skipped.
                if (single || std::any_of(rects.begin(), rects.end(),
                                          [&](const QRect &r) { return r.contains(c, row); }))
                    appendTsvCell(out, proxy.cellText(row, c));
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace tabulo
