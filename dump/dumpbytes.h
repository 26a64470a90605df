#pragma once
// DumpBytes: the bytes of a dump as they come from its input (a file, a pipe, standard
// input), inflated when they start as gzip does (0x1f 0x8b), for the JSON reader.
// Compressed input is checked whole: every member's CRC and length, a stream cut short,
// and bytes after the last member are failures, as `gzip -t` has them; members one
// after another (as `cat a.gz b.gz` makes) are one text. stop, when given, is asked
// before each read, and a silent pipe is polled so that it is asked ten times a second;
// a FIFO opened without waiting for its writer is waited for here.
//
// Failures are thrown: InputFailure for the input itself (said without a position),
// InputStopped when stop said so, std::bad_alloc when zlib has no memory.
#include <zlib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "dump/jsonreader.h"

namespace olvo {

struct InputFailure {
    std::string reason;
};
struct InputStopped {};

class DumpBytes final : public JsonBytes {
public:
    // Reads fd, closing it at the end when own.
    DumpBytes(int fd, bool own, std::function<bool()> stop)
        : m_fd(fd), m_own(own), m_stop(std::move(stop)) {}
    ~DumpBytes() override;
    DumpBytes(const DumpBytes&) = delete;
    DumpBytes& operator=(const DumpBytes&) = delete;

    // Up to size bytes of the dump's text into buf; 0 at its end.
    std::size_t Read(char* buf, std::size_t size) override;
    // Whether the dump starts as ncdu's binary dumps do (dump/binarydump.h); its bytes
    // are then read as they are, the signature first.
    bool Binary();
    [[nodiscard]] int Fd() const { return m_fd; }

private:
    static constexpr std::size_t kRaw = 1 << 17;

    std::size_t ReadRaw(char* buf, std::size_t size);
    void Start();
    std::size_t Inflate(char* buf, std::size_t size);

    int m_fd;
    bool m_own;
    std::function<bool()> m_stop;
    bool m_started = false, m_gzip = false, m_binary = false, m_zInit = false,
         m_memberEnded = false, m_done = false;
    z_stream m_z{};
    std::unique_ptr<char[]> m_raw;
    std::size_t m_rawPos = 0, m_rawLen = 0;
};

}  // namespace olvo
