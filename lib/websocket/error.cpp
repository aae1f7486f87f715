/*
 * Gives the upgrade's own failures an error category, so that an Errc travels as an ordinary
 * error_code with a readable message.
 */
#include "websocket/error.hpp"

#include <string>

namespace websocket {
namespace {

class Category : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "websocket"; }
    std::string message(int e) const override {
        switch (static_cast<Errc>(e)) {
        case Errc::dataBeforeHandshake:
            return "client sent data before the handshake was complete";
        }
        return "websocket error " + std::to_string(e);
    }
};

} // namespace

boost::system::error_code make_error_code(Errc e) {
    // A category without an id is compared by address, so every code must refer to this one
    // object.
    static const Category category;
    return {static_cast<int>(e), category};
}

} // namespace websocket
