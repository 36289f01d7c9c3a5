// A stand-in for the core program in demonstration installations: it says
// that it started, from where, and with which arguments, then exits with 0.
// Built as QuillardenCore.exe for both builds (scripts/demo).
//
// Under Wine a console program started by the windowed launcher has no
// terminal to print to, so when QD_DEMO_CORE_REPORT names a file the same
// lines are appended to it as well.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#ifdef _WIN32
#include <direct.h>
#define getcwd _getcwd
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    char directory[4096];
    std::string report = "QuillardenCore: started in ";
    report += getcwd(directory, sizeof directory) != NULL ? directory : "(unknown directory)";
    report += "\nQuillardenCore: " + std::to_string(argc - 1) +
              (argc == 2 ? " argument\n" : " arguments\n");
    for (int i = 1; i < argc; i++)
        report += "QuillardenCore:   [" + std::to_string(i) + "] " + argv[i] + "\n";

    fputs(report.c_str(), stdout);
    fflush(stdout);
    const char* copy = getenv("QD_DEMO_CORE_REPORT");
    if (copy != NULL && *copy != 0) {
        FILE* file = fopen(copy, "a");
        if (file != NULL) {
            fputs(report.c_str(), file);
            fclose(file);
        }
    }
    return 0;
}
