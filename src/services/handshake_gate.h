#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tabulo {

// A bound on how many SSH handshakes (key exchange and login) of a run on several servers go
// on at a time, shared by the runs' worker threads. A server holds a place only from the
// moment it has answered (its first bytes arrived) until its login is accepted or fails: a
// server that never answers costs its own connect limit and nobody else's turn.
class HandshakeGate
{
public:
    explicit HandshakeGate(int places) : m_free(places < 1 ? 1 : places) {}

    // Waits for a place; false when `stopped` says so first (it is asked every 20 ms).
    bool acquire(const std::function<bool()> &stopped);
    void release();
    // The most places that were ever taken at once: for tests and benchmarks.
    int mostInUse() const;

    // Holds one place for a scope.
    class Place
    {
    public:
        Place() = default;
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        ~Place() { release(); }
        bool take(HandshakeGate *gate, const std::function<bool()> &stopped)
        {
            if (gate == nullptr || !gate->acquire(stopped))
                return false;
            m_gate = gate;
            return true;
        }
        void release()
        {
            if (m_gate != nullptr)
                m_gate->release();
            m_gate = nullptr;
        }

    private:
        HandshakeGate *m_gate = nullptr;
    };

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_free;
    int m_inUse = 0;
    int m_mostInUse = 0;
};

} // namespace tabulo
