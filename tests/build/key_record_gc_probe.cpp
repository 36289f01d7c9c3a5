// A program linked with --gc-sections, which drops every section nothing
// refers to. With QD_PROBE_READS_KEY it reads the compiled-in key as the
// deliverables do; without, nothing refers to the key record at all.
#include "verify/release_public_key.h"

int main()
{
#if QD_PROBE_READS_KEY
    return RELEASE_PUBLIC_KEY[0] == RELEASE_PUBLIC_KEY[1] ? 1 : 0;
#else
    return 0;
#endif
}
