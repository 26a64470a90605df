#include "platform/errortext.h"

#include <cstring>

namespace olvo {

std::string ErrorText(int error) {
    char buf[256];
#if defined(_WIN32)
    if (::strerror_s(buf, sizeof buf, error) != 0) return "error " + std::to_string(error);
    return buf;
#elif defined(__GLIBC__) && defined(_GNU_SOURCE)
    // GNU strerror_r returns the message, which may or may not be in buf.
    return ::strerror_r(error, buf, sizeof buf);
#else
    if (::strerror_r(error, buf, sizeof buf) != 0) return "error " + std::to_string(error);
    return buf;
#endif
}

}  // namespace olvo
