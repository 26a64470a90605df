#pragma once
// What kind of file a name says it is, from the system's MIME database (shared-mime-info,
// as Qt reads it): by the name alone, never by opening the file. The category comes from
// the type's generic icon where the database gives one (archives, documents, programs,
// fonts), else from its media type (images, video, audio; text and source code, which
// the database does not tell apart by a family of their own).
#include <string_view>

#include "engine/filestats.h"

namespace olvo {

[[nodiscard]] FileKind KindOfName(std::string_view name);

}  // namespace olvo
