#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

// Answers that can be large (a day's log, a search's page) go one at a time: one in flight from
// its start until the broker has it or refused it, a few waiting, more refused "busy". One
// answer in memory at a time keeps a burst of requests from filling it.
template <typename Ask> class TAnswerQueue {
public:
    static constexpr std::size_t kMaxQueued = 4;

    // start: begins an answer; its owner calls OnWay once the answer is published (or is not).
    explicit TAnswerQueue(std::function<void(const Ask&)> start) : m_start(std::move(start)) {}

    // False when busy: the asker is refused.
    bool Offer(Ask ask) {
        if (m_busy) {
            if (m_queue.size() >= kMaxQueued)
                return false;
            m_queue.push_back(std::move(ask));
            return true;
        }
        m_busy = true;
        m_start(ask);
        return true;
    }
    // The answer begun is published as mid; nullopt: it was not (the broker away), the next goes.
    void OnWay(std::optional<int> mid) {
        if (mid)
            m_onWay = mid;
        else
            next();
    }
    // The broker has a message, or refused it: either way the answer is no longer on its way.
    void Settled(int mid) {
        if (m_onWay == mid)
            next();
    }
    // A connection starts clean: the askers ask again. An answer still being made goes on and
    // finds the broker away.
    void Drop() {
        m_queue.clear();
        if (m_onWay)
            next();
    }

private:
    void next() {
        m_onWay.reset();
        m_busy = false;
        while (!m_busy && !m_queue.empty()) {
            Ask ask = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            m_start(ask);
        }
    }

    std::function<void(const Ask&)> m_start;
    bool m_busy = false; // from an answer's start until it is settled
    std::optional<int> m_onWay;
    std::deque<Ask> m_queue;
};
