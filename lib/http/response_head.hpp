// A response's head as it goes on the wire, written directly from its fields: the status line, each field
// in order, and the blank line, exactly as Beast's serializer writes them, at a fraction of its cost.
#pragma once

#include <boost/beast/http/message.hpp>

#include <string>

namespace http {

std::string headText(const boost::beast::http::response_header<> &header);

} // namespace http
