#include "http/response_head.hpp"

namespace http {

std::string headText(const boost::beast::http::response_header<> &header) {
    std::string text = "HTTP/1.1 ";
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
