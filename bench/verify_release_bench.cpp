// Times nothing itself: calls qd_verify_release of a built qd_verify.dll on
// one installation root, so that hyperfine can time the whole call from
// outside, the library's loading included.
//
//   verify_release_bench LIBRARY ROOT
//
// Exit status 0 when the installation verified, 1 when it was refused, 2 on
// a usage or loading error.
#include <dlfcn.h>
#include <stdio.h>

#include <string>

typedef int (*VerifyRelease)(const char16_t* root);

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY ROOT\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    VerifyRelease verify = (VerifyRelease)dlsym(library, "qd_verify_release");
    if (verify == nullptr) {
        fprintf(stderr, "no qd_verify_release in %s\n", argv[1]);
        return 2;
    }
    // The benchmark's roots are temporary directories with ASCII names.
    std::u16string root;
    for (const char* c = argv[2]; *c != 0; c++) {
        if ((unsigned char)*c >= 0x80) {
            fprintf(stderr, "the root must be ASCII\n");
            return 2;
        }
        root += (char16_t)*c;
    }
    return verify(root.c_str()) == 1 ? 0 : 1;
}
