#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace tabulo {

// The bytes of one stream as they come, kept once in a block that never moves while the run
// writes to it: what came so far can be handed on as views (SharedBytes), while the reading
// thread goes on writing behind them. A large block is asked for at the size of the output
// limit at once; the system gives its pages only as they are written.
class OutputBuffer
{
public:
    // Throws std::bad_alloc when the system will not give that much address space.
    explicit OutputBuffer(qsizetype capacity) : m_bytes(capacity, Qt::Uninitialized)
    {
        m_base = m_bytes.data();
    }

    qsizetype size() const { return m_size; }
    qsizetype room() const { return m_bytes.size() - m_size; }
    char *end() { return m_base + m_size; }
    void grew(qsizetype n) { m_size += n; }
    QByteArrayView view() const { return {m_base, m_size}; }

    // The bytes as one array sharing this block; nothing is written after.
    QByteArray bytes()
    {
        m_bytes.truncate(m_size); // never shared before: stays where it is
        return m_bytes;
    }

    // A block with room for `room` more bytes than `buffer` holds (which may be null), and
    // for at most `capacity` in all, starting with a copy of what `buffer` holds; views of the
    // old block keep it. Most outputs are small: the first block is, too (1 MB); once an
    // output outgrows it, the next block is the size of `capacity`. Throws std::bad_alloc.
    static std::shared_ptr<OutputBuffer> grown(const std::shared_ptr<OutputBuffer> &buffer, qsizetype room,
                                               qsizetype capacity);

private:
    QByteArray m_bytes; // sized to the capacity; only the first m_size bytes were written
    char *m_base = nullptr;
    qsizetype m_size = 0;
};

// The failure of a run whose output the system had no memory left for.
QString outOfMemoryText(qint64 bytes);

} // namespace tabulo
