// Start-up: the routing table, the two start-up lines, and serving until listening fails.
#include "allocator.hpp"
#include "handlers.hpp"

#include "console/console.hpp"
#include "console/error_text.hpp"
#include "files/open.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

#include <csignal>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TW_SANITIZED 1
#include <pthread.h>
#include <thread>
#include <unistd.h>
#endif
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#ifdef TW_SANITIZED
namespace {

// Sanitizer builds only: SIGTERM ends the process after the leak check, which an ordinary kill or _exit
// would skip. Blocked here, before any other thread starts, so that only the waiting thread takes it; the
// exit itself stays _exit, never racing static destructors with the threads still serving.
void leaveCheckedOnTerm() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::thread([term] {
        int taken = 0;
        sigwait(&term, &taken);
#ifdef __SANITIZE_ADDRESS__
        __lsan_do_leak_check();
#endif
        _exit(0);
    }).detach();
}

} // namespace
#endif

int main() {
    // A closed pipe on stdout or a socket must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
#ifdef TW_SANITIZED
    leaveCheckedOnTerm();
#endif
    console::decideColour();
    settleAllocator();
    // Every file served is opened beneath this folder, the one the server started in.
    if (std::error_code ec = files::openWorkingFolder())
        console::fatal({"open .:", console::errorText(ec)});

    http::Router router;
    router.add("/", {"GET"}, getDir);
    // Before the page route, which would take these paths too; a top-level folder named "ws" is reached
    // as "/ws%25" and its files as "/ws%25b.md".
    router.add("/ws/{path...}", {}, serveWs);
    router.add("/{path...}", {"GET"}, getPage);

    console::log({"tarnwick web server running"});
    console::log({"port: 8080"});
    auto served = http::listenAndServe(8080, router);
    console::fatal({http::listenerFailure(8080, served.error()).message});
}
