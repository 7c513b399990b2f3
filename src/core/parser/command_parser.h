#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo {

// The recognised command words, in the order in which lookup tries them.
enum class CommandType
{
    ls,
    ps,
    df,
    ip,
    free,
    docker,
    vmstat,
    netstat,
    ss,
    lscpu,
    dpkg,
    systemctl
};

inline constexpr CommandType kCommandTypes[] = {
    CommandType::ls,   CommandType::ps,     CommandType::df,     CommandType::ip,
    CommandType::free, CommandType::docker, CommandType::vmstat, CommandType::netstat,
    CommandType::ss,   CommandType::lscpu,  CommandType::dpkg,   CommandType::systemctl,
};

// The command word itself, e.g. "df".
std::string_view commandTypeName(CommandType type);
// The text form, e.g. "CommandType.df".
std::string toString(CommandType type);

using Headers = std::vector<std::string>;
using CellList = std::span<const std::string_view>;

// Receives the cell lists of one parse, in output order. The views are only valid for the
// duration of the call.
class CellSink
{
public:
    virtual ~CellSink() = default;
    virtual void addCells(CellList cells) = 0;
    // Part of the output that is not in the table, told in a few words ("avg-cpu (1 row)"):
    // the user is to know that the log holds more than the grid.
    virtual void leftOut(std::string_view what) { (void)what; }
};

// Collects cell lists as owning strings; handy where the whole list is wanted at once.
class CellListCollector final : public CellSink
{
public:
    void addCells(CellList cells) override { lists.emplace_back(cells.begin(), cells.end()); }
    std::vector<std::vector<std::string>> lists;
};

// Every parser: stateless, deterministic, working on the output text alone. Either
// operation may throw; only PsAuxParser does so on real output.
class CommandParser
{
public:
    virtual ~CommandParser() = default;
    virtual Headers getHeaders(std::string_view output) const = 0;
    // Streams one cell list per data line into `sink`, in output order.
    virtual void parse(std::string_view output, CellSink &sink) const = 0;
    // The title of the column that tells one row from another across two runs of the same
    // command (a process by its PID, a file system by its device), empty when no column does:
    // a refreshed table keeps the view on a row by it.
    virtual std::string_view identityTitle() const { return {}; }

    // The cell lists as a whole list.
    std::vector<std::vector<std::string>> parse(std::string_view output) const
    {
        CellListCollector collector;
        parse(output, collector);
        return std::move(collector.lists);
    }
};

} // namespace tabulo
