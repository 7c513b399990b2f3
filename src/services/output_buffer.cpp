#include "services/output_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tabulo {

namespace {

constexpr qsizetype kFirstBlock = 1024 * 1024;

// A block for `least` bytes, and at most `capacity`: the system may refuse a very large
// output limit's address space at once.
std::shared_ptr<OutputBuffer> newBuffer(qsizetype capacity, qsizetype least)
{
    for (qsizetype size = capacity;; size = std::max(least, size / 4)) {
        try {
            return std::make_shared<OutputBuffer>(size);
        } catch (const std::bad_alloc &) {
            if (size == least)
                throw;
        }
    }
}

} // namespace

std::shared_ptr<OutputBuffer> OutputBuffer::grown(const std::shared_ptr<OutputBuffer> &buffer, qsizetype room,
                                                  qsizetype capacity)
{
    const qsizetype had = buffer ? buffer->size() : 0;
    const qsizetype wanted = buffer ? capacity : std::min(capacity, kFirstBlock);
    // At least twice what it holds: a system short of memory never makes each read copy
    // everything again.
    std::shared_ptr<OutputBuffer> bigger = newBuffer(wanted, std::min(std::max(had * 2, had + room), wanted));
    if (had > 0)
        std::memcpy(bigger->end(), buffer->view().data(), size_t(had));
    bigger->grew(had);
    return bigger;
}

QString outOfMemoryText(qint64 bytes)
{
    return QStringLiteral("Out of memory after %1 bytes of output: stopped").arg(bytes);
}

} // namespace tabulo
