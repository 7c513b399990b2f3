#include "services/handshake_gate.h"

#include <algorithm>
#include <chrono>

namespace tabulo {

bool HandshakeGate::acquire(const std::function<bool()> &stopped)
{
    std::unique_lock lock(m_mutex);
    while (m_free == 0) {
        // The stop comes from another object's lock: looked at in short steps rather than
        // tied to this condition.
        m_freed.wait_for(lock, std::chrono::milliseconds(20));
        if (m_free == 0 && stopped && stopped())
            return false;
    }
    --m_free;
    m_mostInUse = std::max(m_mostInUse, ++m_inUse);
    return true;
}

void HandshakeGate::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
        --m_inUse;
    }
    m_freed.notify_one();
}

int HandshakeGate::mostInUse() const
{
    std::lock_guard lock(m_mutex);
    return m_mostInUse;
}

} // namespace tabulo
