#pragma once
// ErrorText: the text of an errno value, as shown to the user ("Permission denied").
#include <string>

namespace olvo {

[[nodiscard]] std::string ErrorText(int error);

}  // namespace olvo
