// Must not compile: the header named is above the one library this probe links, or beside it.
#include TW_FORBIDDEN_HEADER

int main() {}
