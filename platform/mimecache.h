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

// Run by root: the user's mime folder (the first of MimeFolders) when it, or the data
// folder holding it, belongs to another user (a HOME or XDG_DATA_HOME that sudo -E
// kept), else "". Such a folder is not to be read: a type planted there would show.
[[nodiscard]] std::string ForeignMimeFolder();

// The first cache among MimeFolders() that is damaged, as "PATH: reason", or the
// foreign folder, as "PATH: belongs to another user than root"; "" when none.
[[nodiscard]] std::string DamagedMimeCache();

}  // namespace olvo
