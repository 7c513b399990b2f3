#pragma once

#include <QFont>

namespace tabulo {

class ResultProxyModel;

// The widest cell text of a column of `proxy` in `font`, measured on a sample of the rows
// as shown: fitting a column to a million rows must not lay out a million texts.
qreal sampledTextWidth(const ResultProxyModel &proxy, int column, const QFont &font);

} // namespace tabulo
