/*
 * Writes a response head into a single string: one pass over the fields adds up the length, a
 * second appends the text. A piece added to one pass belongs in the other.
 */
#include "http/response_head.hpp"

namespace http {
namespace {

constexpr std::string_view statusLineStart = "HTTP/1.1 ";

// The head's length, so that it is built in one allocation.
std::size_t headLength(const boost::beast::http::response_header<> &header) {
    // Three status digits, a space, CR LF after the reason and CR LF for the blank line.
    std::size_t length = statusLineStart.size() + 3 + 1 + header.reason().size() + 2 + 2;
    for (const auto &field : header)
        length += field.name_string().size() + 2 + field.value().size() + 2;
    return length;
}

} // namespace

std::string headText(const boost::beast::http::response_header<> &header) {
    std::string text;
    text.reserve(headLength(header));
    text += statusLineStart;
    // Offsets 5 and 7 are the digits in "HTTP/1.1"; version 10 turns them into 1 and 0.
    text[5] = static_cast<char>('0' + header.version() / 10);
    text[7] = static_cast<char>('0' + header.version() % 10);
    text += std::to_string(header.result_int());
    text += ' ';
    text += header.reason();
    text += "\r\n";
    for (const auto &field : header) {
        text += field.name_string();
        text += ": ";
        text += field.value();
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

} // namespace http
