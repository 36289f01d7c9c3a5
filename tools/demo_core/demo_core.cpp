// A stand-in for the core program in demonstration installations: it says
// that it started, from where, and with which arguments, then exits with 0.
// Built as QuillardenCore.exe for both builds (scripts/demo).
#include <stdio.h>

#ifdef _WIN32
#include <direct.h>
#define getcwd _getcwd
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    char directory[4096];
    printf("QuillardenCore: started in %s\n",
           getcwd(directory, sizeof directory) != NULL ? directory : "(unknown directory)");
    printf("QuillardenCore: %d argument%s\n", argc - 1, argc == 2 ? "" : "s");
    for (int i = 1; i < argc; i++)
        printf("QuillardenCore:   [%d] %s\n", i, argv[i]);
    fflush(stdout);
    return 0;
}
