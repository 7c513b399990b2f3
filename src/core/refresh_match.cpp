/*
 * Compares two readings of the same table, so that a refresh can show what changed. Rows are
 * paired by their identity text and not by position, then each new row is compared cell by cell
 * with its partner. Each step relies on the one before: equal or incomparable tables return early,
 * and marking needs the finished pairs.
 */
#include "core/refresh_match.h"

#include "core/merge_rows.h"
#include "core/tick_delta.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace tabulo {

namespace {

// Row order counts: the same rows in another order are not the same. Comparing the keys first lets
// one column count serve both tables.
bool sameCells(const ResultRows &a, const ResultRows &b)
{
    if (a.size() != b.size() || a.keys() != b.keys())
        return false;
    const std::size_t columns = a.columnCount();
    for (std::size_t r = 0; r < a.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (a.cell(r, c) != b.cell(r, c))
                return false;
        }
    }
    return true;
}

} // namespace

// Both tables are moved into the result, so everything below reads them through `match`; the
// parameters are spent by then.
RefreshMatch matchRefresh(ResultRows before, ResultRows after)
{
    RefreshMatch match;
    match.before = std::move(before);
    match.after = std::move(after);
    const ResultRows &oldRows = match.before, &newRows = match.after;
    match.same = sameCells(oldRows, newRows);
    if (match.same || oldRows.empty() || newRows.empty() || oldRows.keys() != newRows.keys())
        return match;

    const std::size_t key = newRows.identityColumn();
    const std::size_t oldTotal = oldRows.size(), newTotal = newRows.size();
    // A merged result of several servers leads with their names: a PID or a file system is
    // only unique on its own machine, so the server is part of the identity.
    const bool byServer = key != 0 && newRows.keys().front() == kServerColumnTitle;
    // Stays empty when a single cell identifies a row, which spares building a string for each
    // one. The maps below hold views of these strings, so the vectors must outlive them.
    const auto joined = [byServer, key](const ResultRows &rows) {
        std::vector<std::string> identities;
        if (!byServer)
            return identities;
        identities.reserve(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            identities.push_back(rowIdentity(rows, r, int(key)));
        return identities;
    };
    const std::vector<std::string> oldJoined = joined(oldRows), newJoined = joined(newRows);
    const auto oldIdentity = [&](std::size_t r) -> std::string_view {
        return byServer ? std::string_view(oldJoined[r]) : oldRows.cell(r, key);
    };
    const auto newIdentity = [&](std::size_t r) -> std::string_view {
        return byServer ? std::string_view(newJoined[r]) : newRows.cell(r, key);
    };
    // The new rows with each text, as a chain from the first.
    std::unordered_map<std::string_view, std::uint32_t> firstNew;
    firstNew.reserve(newTotal);
    // Rows that share an identity are linked in row order: for A, B, A the chain runs from 0 to 2,
    // and -1 ends it.
    std::vector<std::int32_t> nextNew(newTotal, -1);
    {
        // Remembers the tail of each chain, so that a repeated identity is appended without
        // walking the chain from its start.
        std::unordered_map<std::string_view, std::uint32_t> lastNew;
        lastNew.reserve(newTotal);
        for (std::size_t r = 0; r < newTotal; ++r) {
            const std::string_view text = newIdentity(r);
            const auto [it, added] = lastNew.try_emplace(text, static_cast<std::uint32_t>(r));
            if (added) {
                firstNew.emplace(text, static_cast<std::uint32_t>(r));
            } else {
                nextNew[it->second] = static_cast<std::int32_t>(r);
                it->second = static_cast<std::uint32_t>(r);
            }
        }
    }
    // -1 stays for an old row that has no partner among the new ones.
    match.newOfOld.assign(oldTotal, -1);
    std::vector<std::int32_t> oldOfNew(newTotal, -1);
    for (std::size_t r = 0; r < oldTotal; ++r) {
        const auto it = firstNew.find(oldIdentity(r));
        if (it == firstNew.end() || it->second == UINT32_MAX)
            continue;
        const std::uint32_t found = it->second;
        match.newOfOld[r] = static_cast<std::int32_t>(found);
        oldOfNew[found] = static_cast<std::int32_t>(r);
        // Moves on to the next new row of that text, so duplicates pair in order and no new row is
        // used twice. With A at new rows 0 and 2, the first old A gets 0, the second 2 and a third
        // none; UINT32_MAX marks the chain as used up.
        it->second = nextNew[found] < 0 ? UINT32_MAX : static_cast<std::uint32_t>(nextNew[found]);
    }

    const std::size_t columns = newRows.columnCount();
    // Past the limit the pairs are still returned, only without marks on cells.
    if (newTotal * columns > kMarkedCellLimit)
        return match;
    match.changed.assign(newTotal * columns, 0);
    bool any = false;
    for (std::size_t r = 0; r < newTotal; ++r) {
        const std::int32_t old = oldOfNew[r];
        for (std::size_t c = 0; c < columns; ++c) {
            // A new row without a partner has all its cells marked; testing that first keeps -1
            // from being used as a row index. Marks lie row by row: with 5 columns, row 2, column
            // 3 is at 13.
            const bool differs = old < 0 || newRows.cell(r, c) != oldRows.cell(std::size_t(old), c);
            match.changed[r * columns + c] = differs ? 1 : 0;
            any = any || differs;
        }
    }
    // Tables can differ with no cell marked, as when rows only moved or went away; the marks are
    // then left empty.
    if (!any)
        match.changed.clear();
    return match;
}

} // namespace tabulo
