// Must not compile: linked with the converter alone, which sits beneath the HTTP layer and can't see it.
#include "http/router.hpp"

int main() {}
