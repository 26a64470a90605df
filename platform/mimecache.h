#pragma once
// The shared-mime-info caches the MIME database maps (mime/mime.cache in the user's
// data folder and in each of the system's), checked before the database is used: a
// damaged cache in a user's folder must not crash a tool that root runs. The check
// follows the cache's layout (big-endian words: a header of offsets, then the alias,
// parent, literal, glob, namespace and icon lists, the reverse suffix tree and the
// magic matchlets), and asks that every list, node and string lie within the file and
// every tree end.
#include <string>
#include <vector>

namespace olvo {

// The mime folders of the data folders, the user's first ($XDG_DATA_HOME, else
// ~/.local/share; then $XDG_DATA_DIRS, else /usr/local/share and /usr/share).
[[nodiscard]] std::vector<std::string> MimeFolders();

// Whether the cache file at path is sound; why not in why. A file that is not there
// is sound (there is nothing to map).
bool MimeCacheSound(const std::string& path, std::string& why);

// The first damaged cache among MimeFolders(), as "PATH: reason", or "".
[[nodiscard]] std::string DamagedMimeCache();

}  // namespace olvo
