// Start-up: the routing table, the two start-up lines, and serving until listening fails.
#include "allocator.hpp"
#include "handlers.hpp"

#include "console/console.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

#include <csignal>

int main() {
    // A closed pipe on stdout or a socket must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    console::decideColour();
    settleAllocator();

    http::Router router;
    router.add("/", {"GET"}, getDir);
    router.add("/{path}", {"GET"}, getPage);
    router.add("/ws/{path}", {}, serveWs);

    console::log({"tarnwick web server running"});
    console::log({"port: 8080"});
    std::string failure = http::listenAndServe(8080, router);
    console::fatal({failure});
}
