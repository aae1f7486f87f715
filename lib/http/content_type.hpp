// Content types by file-name extension: a built-in table of common web types, extended by the system's
// mime.types table, which is read once, on first use.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

class ContentTypes {
public:
    ContentTypes(); // the built-in table alone

    // Adds the entries of a mime.types text ("type ext ext ..." lines, "#" comments) for extensions not
    // known yet; text types get "; charset=utf-8".
    void addMimeTypes(std::string_view text);

    // The type for an extension without its dot, in any case; empty when unknown.
    std::string_view forExtension(std::string_view extension) const;

private:
    std::unordered_map<std::string, std::string> types_;
};

// The built-in table extended by /etc/mime.types when it can be read. Thread-safe.
const ContentTypes &systemContentTypes();

// The type for a file path by the extension of its last element; empty when unknown.
std::string_view contentTypeForName(std::string_view path);

} // namespace http
