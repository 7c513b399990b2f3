#pragma once

// Column-aligned tables whose titles may hold blanks ("Local Address:Port", "Foreign
// Address", "PID/Program name"). Splitting such a title line at every blank gives more
// headers than columns and shifts later values under the wrong titles; instead the title
// words are grouped by where the values of the data lines stand, the way the tools that
// print these tables lay them out.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tabulo::text {

// Where a piece of a line stands: character columns [start, end) counted in code points
// from the start of the line.
struct ColumnSpan
{
    std::size_t start = 0;
    std::size_t end = 0;
};

// The non-empty tokens of a line and where each stands.
void tokenSpans(std::string_view line, std::vector<std::string_view> &tokens, std::vector<ColumnSpan> &spans);

class AlignedColumns
{
public:
    // `titleLine` holds the titles; `sample` is a run of the data lines below it, from which
    // the grouping is learnt. `gluedAfter` names titles after which the tool may print the
    // next title without a blank when a column is exactly full ("Address:PortProcess").
    AlignedColumns(std::string_view titleLine, std::span<const std::string_view> sample,
                   std::span<const std::string_view> gluedAfter = {});

    // One title per column, as the title line spells it (inner blanks kept). Views into the
    // title line.
    const std::vector<std::string_view> &titles() const { return m_titles; }
    std::size_t size() const { return m_titles.size(); }

    // One cell per column: the line's own text from the first to the last token that stands
    // under that column, or empty. A token belongs to the column it overlaps most, or to the
    // nearer one when it stands in a gap; tokens left of the first column belong to it and
    // tokens past the last to the last, so nothing is dropped. The cells are views into the
    // line.
    void cut(std::string_view line, std::vector<std::string_view> &cells) const;

private:
    std::vector<std::string_view> m_titles;
    std::vector<ColumnSpan> m_spans;
    // Twice the middle of the gap after each column but the last: a token whose middle lies
    // past it belongs further right.
    std::vector<std::size_t> m_bounds;
    // Scratch for cut(), kept to avoid an allocation per line.
    mutable std::vector<std::string_view> m_tokens;
};

} // namespace tabulo::text
