// Link reference definitions: parsing them from the start of a paragraph and looking them up by label.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace markdown {

struct Reference {
    std::string destination; // raw: escapes are resolved when written
    std::string title;
};

class ReferenceMap {
public:
    // Parses the definitions at the start of `text`; returns how many bytes they take (whole lines).
    size_t parseDefinitions(std::string_view text);
    const Reference *find(std::string_view label);
    bool empty() const { return map_.empty(); }

private:
    size_t parseOne(std::string_view text, size_t pos);

    std::unordered_map<std::string, Reference> map_;
    std::string key_;
};

} // namespace markdown
