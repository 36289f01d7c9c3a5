// Times nothing itself: calls qd_verify_release of a built qd_verify.dll on
// one installation root, so that hyperfine can time the whole call from
// outside, the library's loading included. Built natively against the POSIX
// build's library, and with mingw-w64 against the Windows build's, which it
// loads with LoadLibraryW under Wine.
//
//   verify_release_bench LIBRARY ROOT
//
// ROOT as the library takes it: a host path for the POSIX build, a Windows
// path (Z:\...) for the Windows build.
//
// Exit status 0 when the installation verified, 1 when it was refused, 2 on
// a usage or loading error.
#include <stdio.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
typedef wchar_t RootUnit;
#else
#include <dlfcn.h>
typedef char16_t RootUnit;
#endif

typedef int (*VerifyRelease)(const RootUnit* root);

namespace {

// The benchmark's roots and library paths are ASCII.
bool widen(const char* text, std::basic_string<RootUnit>* out)
{
    for (const char* c = text; *c != 0; c++) {
        if ((unsigned char)*c >= 0x80)
            return false;
        *out += (RootUnit)*c;
    }
    return true;
}

VerifyRelease load_export(const char* library_path)
{
#ifdef _WIN32
    std::wstring wide;
    HMODULE library = widen(library_path, &wide) ? LoadLibraryW(wide.c_str()) : NULL;
    if (library == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", library_path, GetLastError());
        return nullptr;
    }
    return reinterpret_cast<VerifyRelease>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, "qd_verify_release")));
#else
    void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return nullptr;
    }
    return (VerifyRelease)dlsym(library, "qd_verify_release");
#endif
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY ROOT\n", argv[0]);
        return 2;
    }
    VerifyRelease verify = load_export(argv[1]);
    if (verify == nullptr) {
        fprintf(stderr, "no qd_verify_release in %s\n", argv[1]);
        return 2;
    }
    std::basic_string<RootUnit> root;
    if (!widen(argv[2], &root)) {
        fprintf(stderr, "the root must be ASCII\n");
        return 2;
    }
    return verify(root.c_str()) == 1 ? 0 : 1;
}
