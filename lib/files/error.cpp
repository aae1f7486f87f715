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

bool isOutOfDescriptors(const std::error_code &ec) {
    return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

} // namespace files
