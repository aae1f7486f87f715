#include "files/error.hpp"

#include <cerrno>
#include <string>

namespace files {
namespace {

class Category : public std::error_category {
public:
    const char *name() const noexcept override { return "files"; }

    std::string message(int value) const override {
        switch (static_cast<Error>(value)) {
        case Error::leadsOut:
            return "leads out of the working folder";
        case Error::namedPipe:
            return notRegular("named pipe");
        case Error::socket:
            return notRegular("socket");
        case Error::terminal:
            return notRegular("terminal");
        case Error::characterDevice:
            return notRegular("character device");
        case Error::blockDevice:
            return notRegular("block device");
        case Error::specialFile:
            return notRegular("special file");
        }
        return "unknown files error";
    }

private:
    static std::string notRegular(const char *kind) {
        return std::string("is a ") + kind + ", not a regular file";
    }
};

} // namespace

const std::error_category &category() {
    static const Category instance;
    return instance;
}

// Both compare the category's address and the value: comparing by condition asks the category, a call the
// undefined-behaviour sanitizer checks through a pipe, and these run when no descriptor is left for one.
bool isOutOfDescriptors(const std::error_code &ec) {
    const std::error_category *errnoCategory = &ec.category();
    return (errnoCategory == &std::system_category() || errnoCategory == &std::generic_category()) &&
           (ec.value() == EMFILE || ec.value() == ENFILE);
}

bool leadsOut(const std::error_code &ec) {
    return &ec.category() == &category() && ec.value() == static_cast<int>(Error::leadsOut);
}

} // namespace files
