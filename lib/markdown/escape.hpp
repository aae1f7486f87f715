// HTML escaping of text, attribute values and link targets, and recognition of entity references.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace markdown {

// Length of the entity reference ("&amp;", "&#38;", "&#x26;") at the start of `s`, or 0 if there is none.
size_t entityLength(std::string_view s);

// Escapes "&", "<", ">" and '"'; used for code and for attribute values without Markdown in them.
void writeEscaped(std::string &out, std::string_view s);

// Like writeEscaped, but keeps entity references and drops the backslash of a backslash escape.
void writeAttribute(std::string &out, std::string_view s);

// Like writeAttribute, with each line end written as a space: the text of an image's alt attribute.
void writeAltText(std::string &out, std::string_view s);

// A link or image target: backslash escapes resolved, entity references kept, unsafe bytes percent-encoded.
void writeUrl(std::string &out, std::string_view s);

// Whether writeUrl and writeAttribute write `s` as it is: no byte in it they encode, escape or resolve.
bool urlWrittenAsIs(std::string_view s);
bool attributeWrittenAsIs(std::string_view s);

// An autolink's target: like writeUrl, but a backslash is a byte of the address, as written.
void writeUrlAsWritten(std::string &out, std::string_view s);

} // namespace markdown
