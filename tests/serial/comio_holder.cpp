// Opens the port given as argv[1] through comio, prints the result and holds
// the port until its stdin closes.
#include "comio.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    std::printf("%d\n", OPENCOM(argv[1]));
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    CLOSECOM();
    return 0;
}
