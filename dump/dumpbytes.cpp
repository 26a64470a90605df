/*
 * Hands out a dump's bytes from a descriptor, inflating them when they are gzip. The first Read or
 * Binary runs Start, which reads ahead into m_raw to tell the kind. Plain input then gives out
 * those kept bytes before it reads straight into the caller's buffer; for gzip, m_raw becomes
 * zlib's input buffer, refilled by Inflate. Both ways read through ReadRaw, which alone deals with
 * stop, silent pipes and interrupted reads.
 */
#include "dump/dumpbytes.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "dump/binarydump.h"
#include "platform/errortext.h"

namespace olvo {
namespace {

#ifdef _WIN32
int ReadFd(int fd, char* buf, std::size_t size) {
    return ::_read(fd, buf, static_cast<unsigned>(size));
}
#else
ssize_t ReadFd(int fd, char* buf, std::size_t size) {
    return ::read(fd, buf, size);
}
#endif

}  // namespace

DumpBytes::~DumpBytes() {
    if (m_zInit) inflateEnd(&m_z);
    if (m_own) {
#ifdef _WIN32
        ::_close(m_fd);
#else
        ::close(m_fd);
#endif
    }
}

std::size_t DumpBytes::Read(char* buf, std::size_t size) {
    if (!m_started) Start();
    if (!m_gzip) {
        // May return less than size: of 5000 bytes kept, calls for 4096 get 4096, then 904, and
        // only then is the descriptor read again.
        if (m_rawLen > 0) {  // the first bytes, read to tell the kind
            const std::size_t n = std::min(size, m_rawLen);
            std::memcpy(buf, m_raw.get() + m_rawPos, n);
            m_rawPos += n;
            m_rawLen -= n;
            return n;
        }
        return ReadRaw(buf, size);
    }
    return Inflate(buf, size);
}

bool DumpBytes::Binary() {
    if (!m_started) Start();
    return m_binary;
}

std::size_t DumpBytes::ReadRaw(char* buf, std::size_t size) {
    for (;;) {
        if (m_stop && m_stop()) throw InputStopped{};
#ifndef _WIN32
        // A pipe that stays silent still lets an abort through.
        pollfd p{m_fd, POLLIN, 0};
        if (m_stop) {
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // the signal too
        }
#endif
        const auto n = ReadFd(m_fd, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
#ifndef _WIN32
        // A FIFO opened without waiting for its writer: wait here, where an abort
        // is heard.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Without stop nothing was polled above, so this wait without a limit keeps the loop
            // from spinning.
            if (!m_stop) ::poll(&p, 1, -1);
            continue;
        }
#endif
        if (errno != EINTR) throw InputFailure{"cannot be read: " + ErrorText(errno)};
    }
}

void DumpBytes::Start() {
    m_started = true;
    m_raw = std::make_unique_for_overwrite<char[]>(kRaw);
    // Two bytes tell gzip (0x1f 0x8b) from text, eight a binary dump; a short first read
    // is completed.
    while (m_rawLen < 8) {
        const std::size_t n = ReadRaw(m_raw.get() + m_rawLen, kRaw - m_rawLen);
        // A dump shorter than eight bytes ends here with what it has; the tests below look at
        // m_rawLen before the bytes.
        if (n == 0) break;
        m_rawLen += n;
    }
    m_binary = std::string_view(m_raw.get(), m_rawLen).starts_with(kBinarySignature);
    m_gzip = m_rawLen >= 2 && static_cast<unsigned char>(m_raw[0]) == 0x1f &&
             static_cast<unsigned char>(m_raw[1]) == 0x8b;
    if (!m_gzip) return;
    // 15 is zlib's largest window, and 16 more makes it expect a gzip header and trailer.
    if (inflateInit2(&m_z, 15 + 16) != Z_OK) throw std::bad_alloc();
    // Set only once zlib's state exists, as the destructor calls inflateEnd by it.
    m_zInit = true;
    m_z.next_in = reinterpret_cast<Bytef*>(m_raw.get());
    m_z.avail_in = static_cast<uInt>(m_rawLen);
    m_rawLen = 0;
}

std::size_t DumpBytes::Inflate(char* buf, std::size_t size) {
    if (m_done) return 0;
    m_z.next_out = reinterpret_cast<Bytef*>(buf);
    m_z.avail_out = static_cast<uInt>(size);
    // Goes on until there is at least one byte, because a return of 0 means the end: a gzip header
    // or an empty member gives no output by itself.
    while (m_z.avail_out == size) {
        if (m_z.avail_in == 0) {
            const std::size_t n = ReadRaw(m_raw.get(), kRaw);
            if (n == 0) {
                // The input may end only between members; anywhere else the stream was cut.
                if (m_memberEnded) {
                    m_done = true;
                    return 0;
                }
                throw InputFailure{"the compressed data is cut short"};
            }
            m_z.next_in = reinterpret_cast<Bytef*>(m_raw.get());
            m_z.avail_in = static_cast<uInt>(n);
        }
        if (m_memberEnded) {
            // Another gzip member may follow (as `cat a.gz b.gz` makes); nothing else.
            if (m_z.next_in[0] != 0x1f)
                throw InputFailure{"bytes that are not compressed data follow the dump"};
            inflateReset(&m_z);
            m_memberEnded = false;
        }
        // Z_BUF_ERROR with no input left only asks for more, which the next turn reads; with input
        // left it is a failure.
        const int r = inflate(&m_z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            m_memberEnded = true;
        } else if (r == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (r != Z_OK && (r != Z_BUF_ERROR || m_z.avail_in != 0)) {
            throw InputFailure{std::string("the compressed data is damaged: ") +
                               (m_z.msg != nullptr ? m_z.msg : "not valid")};
        }
    }
    return size - m_z.avail_out;
}

}  // namespace olvo
