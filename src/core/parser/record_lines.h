#pragma once

// Outputs whose lines are records of a fixed form rather than columns under titles, told by
// their content whatever the command word:
//   - a crontab: five time fields (or an @ schedule) and the command, with NAME=value lines
//     and comments among them; /etc/crontab and /etc/cron.d files have a user field too;
//   - the neighbour list of `arp -a`: "NAME (ADDRESS) at MAC [TYPE] FLAGS on INTERFACE";
//   - and by their command word, since they print no titles: who's sessions (user, line, time,
//     comment) and last's logins, in its fixed widths (user, line, host, login, logout and
//     duration; its closing "wtmp begins …" named as left out).

#include "core/parser/command_parser.h"

#include <string_view>
#include <vector>

namespace tabulo::records {

// Reads the output as one of these forms; ok() is false, having read nothing, when it is
// neither. Cells are views into the output.
class Reader
{
public:
    // `command` is the command line, for whether a crontab names its user.
    Reader(std::string_view command, std::string_view output);

    bool ok() const { return !m_headers.empty(); }
    const Headers &headers() const { return m_headers; }
    void emit(CellSink &sink) const;

private:
    bool readCrontab(std::string_view command, std::string_view output);
    bool readNeighbours(std::string_view output);
    bool readWho(std::string_view output);
    bool readLast(std::string_view output);

    Headers m_headers;
    std::vector<std::string_view> m_cells; // row-major, m_headers.size() a row
    std::vector<std::string_view> m_leftOut;
};

} // namespace tabulo::records
