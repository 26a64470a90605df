#pragma once
// What the system's MIME database calls a type, in English: the golden texts that come
// from it are compared with what this machine's database says, not with one release's.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace olvo::testing {

// The type's comment without a language, from the first data folder that has the
// type's file (as update-mime-database writes it: MIME/TYPE.xml); "" when none has.
inline std::string MimeComment(const std::string& type) {
    std::vector<std::string> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) folders.push_back(home);
    std::string dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at) folders.push_back(dirs.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& folder : folders) {
        std::ifstream in(folder + "/mime/" + type + ".xml");
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        const std::string xml = text.str();
        const std::size_t open = xml.find("<comment>");
        if (open == std::string::npos) return {};
        const std::size_t from = open + 9, to = xml.find("</comment>", from);
        std::string comment = xml.substr(from, to - from);
        // The entities a comment may hold.
        for (const auto& [entity, ch] : {std::pair{"&amp;", "&"},
                                         {"&lt;", "<"},
                                         {"&gt;", ">"},
                                         {"&quot;", "\""},
                                         {"&apos;", "'"}})
            for (std::size_t p; (p = comment.find(entity)) != std::string::npos;)
                comment.replace(p, std::string(entity).size(), ch);
        return comment;
    }
    return {};
}

}  // namespace olvo::testing
