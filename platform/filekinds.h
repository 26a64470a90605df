#pragma once
// What kind of file a name says it is, from the system's MIME database (shared-mime-info,
// as Qt reads it): by the name alone, never by opening the file. The category comes from
// the type's generic icon where the database gives one (archives, documents, programs,
// fonts), else from its media type (images, video, audio; text and source code, which
// the database does not tell apart by a family of their own). The Statistics window,
// olvo-scan --stats types and the map all ask this one classifier.
//
// Where the database's globs give a name several types of the same weight and pattern
// length (`*.pm`: a Perl module or a PageMaker document), the first is not simply
// taken: a type that derives from another one of them wins (it is the more specific),
// then a type a text file would have (text/..., or one that derives from text/plain),
// then the first by name, so that the answer never depends on the database's order.
#include <array>
#include <string>
#include <string_view>

#include "platform/filekind.h"

namespace olvo {

// A damaged cache of the database (DamagedMimeCache) is never handed to it: then every
// name is of the unknown kind, and KindsUnread says which cache and why ("" when the
// database is read).
[[nodiscard]] FileKind KindOfName(std::string_view name);
[[nodiscard]] const std::string& KindsUnread();

// The categories KindOfName gives, in the order the views list them.
inline constexpr std::array<std::string_view, 10> kFileCategories = {
    "Images",    "Video",  "Audio",    "Archives",
    "Documents", "Fonts",  "Programs", "Text and source code",
    "Other",     "Unknown"};

}  // namespace olvo
