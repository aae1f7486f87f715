/*
 * Gives the Errc values a category of their own, so that they travel as ordinary error codes and
 * still yield a readable text.
 */
#include "http/error.hpp"

#include <string>

namespace http {
namespace {

class Category : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "http"; }
    std::string message(int e) const override {
        switch (static_cast<Errc>(e)) {
        case Errc::hostMalformed:
            return "no Host field, or more than one";
        case Errc::hostNotAllowed:
            return "not a name this machine is reached by";
        case Errc::notHttpDate:
            return "not an HTTP-date";
        case Errc::locationTooLong:
            return "location too long for a header field";
        case Errc::targetForm:
            return "request target neither a path nor an absolute URL";
        case Errc::escapeMalformed:
            return "\"%\" not followed by two hexadecimal digits";
        case Errc::stoppedByException:
            return "stopped by an exception";
        }
        // Only a number outside the enumeration gets here: 99 gives "http error 99".
        return "http error " + std::to_string(e);
    }
};

} // namespace

boost::system::error_code make_error_code(Errc e) {
    // One object for all calls: an error code keeps a pointer to its category, and categories
    // without an id compare by address.
    static const Category category;
    return {static_cast<int>(e), category};
}

} // namespace http
