#pragma once
// SpinMutex: a mutex for the short critical sections that many threads share (the
// read-ahead's work, the walk's open directories).
//
// A thread that finds it held watches it for a little while before it sleeps: the
// holder is usually done within a microsecond, and a sleep and a wake-up cost many
// (with sixteen threads, a plain mutex made more context switches than listings). The
// sleeping half is the classic three-state futex mutex on C++20's atomic wait: 0
// free, 1 held, 2 held with sleepers, so an unlock without sleepers calls no system.
// A thread waiting on it for a condition uses std::condition_variable_any.
//
// Elsewhere than Linux the sleeping half is a std::mutex: the standard library's atomic
// wait there has no futex under it, and mingw's could miss a wake-up (olvo-scan.exe
// hung under Wine in one run of six).
#include <atomic>
#include <mutex>

namespace olvo {

// One step of a busy wait: tells the processor so, without asking the system.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class SpinMutex {
public:
    // Watches this many times before sleeping: a few microseconds.
    static constexpr int kSpins = 200;

#ifdef __linux__
    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            int free = 0;
            if (m_state.load(std::memory_order_relaxed) == 0 &&
                m_state.compare_exchange_weak(free, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return;
            CpuRelax();
        }
        int c = m_state.exchange(2, std::memory_order_acquire);
        while (c != 0) {
            m_state.wait(2, std::memory_order_relaxed);
            c = m_state.exchange(2, std::memory_order_acquire);
        }
    }
    bool try_lock() {
        int free = 0;
        return m_state.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }
    void unlock() {
        if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
    }

private:
    std::atomic<int> m_state{0};
#else
    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            if (m_mutex.try_lock()) return;
            CpuRelax();
        }
        m_mutex.lock();
    }
    bool try_lock() {
        return m_mutex.try_lock();
    }
    void unlock() {
        m_mutex.unlock();
    }

private:
    std::mutex m_mutex;
#endif
};

}  // namespace olvo
