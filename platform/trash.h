#pragma once
// MoveToTrash: an entry goes to the desktop's Trash, laid out as freedesktop.org
// desktops keep it, or nowhere. POSIX systems only.
//
// Which Trash:
// - the home Trash, `$XDG_DATA_HOME/Trash` (`$HOME/.local/share/Trash` when that is
//   unset or not absolute), for an entry on the same file system; it and any missing
//   parent are made, with mode 0700;
// - otherwise the Trash of the top directory of the entry's file system:
//   `TOP/.Trash/UID` when `TOP/.Trash` is a sticky directory and not a link, else
//   `TOP/.Trash-UID`, made with mode 0700 when missing.
// Nothing is copied across file systems: an entry that no Trash on its own file system
// can take is refused. A Trash directory, its `files` and its `info` must be
// directories (never links) that belong to the user and that nobody else may write;
// every step inside it is made relative to its open descriptor, so no link planted
// there is ever followed.
//
// The entry is renamed into `files/` after its `info/NAME.trashinfo` is made (created
// exclusively, which reserves the name: NAME, then "NAME.2", ...), and only when the
// Trash then holds that very entry (device and inode) and its old name no longer does
// is the move reported done. Names are bytes: the info file's Path is percent-encoded,
// so a name that is not UTF-8 travels unchanged.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace olvo {

// Where the home Trash is looked for, and whose Trash it is.
struct TrashPlaces {
    std::string home;      // $HOME
    std::string dataHome;  // $XDG_DATA_HOME; empty when unset
    uid_t uid = 0;

    [[nodiscard]] static TrashPlaces FromEnvironment();
};

struct TrashOutcome {
    bool moved = false;
    std::string error;  // why nothing was moved
    std::string where;  // the entry's path in the Trash (TRASH/files/NAME)
};

// Moves the entry at path (absolute) to its Trash. check, when given, sees the entry's
// lstat just before the move and returns why it must stay (empty: it may go).
[[nodiscard]] TrashOutcome MoveToTrash(const std::string& path, const TrashPlaces& places,
                                       const std::function<std::string(const struct stat&)>& check);

// Percent-encodes path as a Trash info file's Path (RFC 2396: '/' and the unreserved
// characters stay, every other byte is %XX).
[[nodiscard]] std::string TrashInfoPath(std::string_view path);

}  // namespace olvo
