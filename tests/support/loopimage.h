#pragma once
// A file system of its own for a test: an image made by mkfs, mounted on a loop device
// (root only), unmounted at the end.
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temptree.h"

namespace olvo::testing {

// A loop-mounted image made by mkfs, mounted with options at t/mnt, unmounted at the end.
class Image {
public:
    Image(const TempTree& t, const std::string& mkfs, const std::string& options)
        : m_mnt(t.path("mnt")) {
        const std::string img = Quoted(t.path("img"));
        t.dir("mnt");
        m_ok = Shell("truncate -s 400M " + img + " && " + mkfs + " " + img +
                     " >/dev/null 2>&1 && mount -o loop" + options + " " + img + " " +
                     Quoted(m_mnt) + " 2>/dev/null") == 0;
    }
    ~Image() {
        if (m_ok) Shell("umount " + Quoted(m_mnt));
    }
    [[nodiscard]] bool Ok() const { return m_ok; }
    [[nodiscard]] const std::string& Path() const { return m_mnt; }

private:
    std::string m_mnt;
    bool m_ok = false;
};

}  // namespace olvo::testing
